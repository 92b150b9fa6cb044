// Linux: a signal that lands on a waiting thread neither ends its wait early nor makes it
// start over; the wait resumes with the time that is left.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>

#include "common/text.h"
#include "platform/event.h"
#include "platform/pipe.h"
#include "platform/process.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kWaitMs = 400;

void OnSignal(int) {}

// Interrupts the thread that made it with SIGUSR1 every 10 ms for two seconds at most; the
// handler does not restart system calls, so every interrupted wait sees EINTR.
class Interrupter {
 public:
  Interrupter() : m_target(pthread_self()) {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, &m_saved);
    m_thread = std::thread([this] {
      Clock::time_point end = Clock::now() + milliseconds(2000);
      while (!m_done && Clock::now() < end) {
        pthread_kill(m_target, SIGUSR1);
        std::this_thread::sleep_for(milliseconds(10));
      }
    });
  }
  ~Interrupter() {
    m_done = true;
    m_thread.join();
    sigaction(SIGUSR1, &m_saved, nullptr);
  }

 private:
  pthread_t m_target;
  struct sigaction m_saved {};
  std::atomic<bool> m_done{false};
  std::thread m_thread;
};

}  // namespace

TEST(WaitSignalTest, WaitsLastTheirTimeUnderASignalStorm) {
  platform::WakeEvent wake;
  ASSERT_FALSE(wake.Create());
  platform::RuntimeFolder folder;
  platform::Process sleeper(folder);
  const std::error_code error = sleeper.Start(L"/bin/sleep", L"/bin/sleep 30", L"/");
  ASSERT_FALSE(error) << error.message();
  platform::PipeServer server(folder);
  ASSERT_FALSE(server.Create(L"\\\\.\\pipe\\wait-signal-test-" + std::to_wstring(getpid())));
  ASSERT_EQ(server.StartConnect().first, platform::PipeServer::Io::kPending);

  struct Case {
    const char* name;
    std::function<bool()> waitTimesOut;
  } cases[] = {
      {"wake event", [&] { return !wake.Wait(kWaitMs); }},
      {"process",
       [&] {
         return sleeper.Wait(kWaitMs, &wake).first == platform::Process::WaitResult::kTimedOut;
       }},
      {"process without wake-up",
       [&] { return sleeper.Wait(kWaitMs).first == platform::Process::WaitResult::kTimedOut; }},
      {"pipe server",
       [&] { return server.Wait(kWaitMs, wake) == platform::PipeServer::WaitResult::kTimedOut; }},
  };
  for (const auto& c : cases) {
    Interrupter interrupter;
    Clock::time_point start = Clock::now();
    EXPECT_TRUE(c.waitTimesOut()) << c.name;
    auto waited = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
    // Not cut short by the first signal...
    EXPECT_GE(waited, kWaitMs - 1) << c.name;
    // ...nor begun again after each one, which would last as long as the signals come.
    EXPECT_LT(waited, 4 * kWaitMs) << c.name;
  }
  const std::error_code terminated = sleeper.Terminate();
  EXPECT_FALSE(terminated) << terminated.message();
}
