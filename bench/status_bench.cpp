// The status side of a session: the real status thread and console output, with the
// converter thread replaced by one that plays the converter's end of the status pipe.
//
// - BM_MessageToScreen: one step message sent on the status pipe until its line has been
//   written to standard output (a pipe here, so the console writes plain text).
// - BM_MessageThroughput: bursts of step messages through the status thread and the
//   console; items_per_second is messages shown per second.
// - BM_FinishToReturn: from the converter thread's end to Run() returning, that is how soon
//   the status thread ends once the session has finished.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "common/text.h"
#include "console/console_output.h"
#include "platform/pipe.h"
#include "session/converter_session.h"

namespace {

using bench::Clock;

constexpr int kTimeoutMs = 5000;
constexpr wchar_t kStepMessage[] = L"<OPERATION>Copying volume C:</OPERATION>";
constexpr char kStepLine[] = "Copying volume C:\n";

// The converter's end of the status pipe, reached by the converter thread's stand-in.
struct StatusLink {
  std::unique_ptr<platform::PipeClient> client;
  std::promise<bool> connected;
};
StatusLink* g_link = nullptr;

// Connects to the status pipe as the converter does, then waits for the session's stop.
unsigned ConnectingConverterThread(CConverterSession* session) {
  bool connected =
      (g_link->client = std::make_unique<platform::PipeClient>(*session->m_pRuntimeFolder),
       bench::OpenWithRetry(*g_link->client, session->m_strStatusPipeName));
  g_link->connected.set_value(connected);
  if (connected) {
    session->m_bStopRequested.Wait(-1);
  }
  return 0;
}

// A session running on a thread of its own, with the real status thread showing messages
// on a console output made here: make the StdoutCapture first.
class StatusSession {
 public:
  StatusSession() {
    g_link = &m_link;
    std::future<bool> connected = m_link.connected.get_future();
    m_runner = std::thread([this] { bench::RunSession(m_session, &m_console); });
    m_bConnected = connected.get();
  }
  ~StatusSession() {
    m_session.RequestStop();
    m_runner.join();
    g_link = nullptr;
  }
  StatusSession(const StatusSession&) = delete;
  StatusSession& operator=(const StatusSession&) = delete;

  bool Connected() const { return m_bConnected; }
  bool Send(const std::vector<uint8_t>& message) {
    return !m_link.client->Write(message.data(), message.size());
  }

 private:
  StatusLink m_link;
  CConverterSession m_session{StatusThreadProc, ConnectingConverterThread};
  CConsoleOutput m_console;
  std::thread m_runner;
  bool m_bConnected = false;
};

// Reads the captured standard output on a thread of its own, as a terminal would, and
// counts the lines.
class LineCounter {
 public:
  explicit LineCounter(bench::StdoutCapture& capture)
      : m_reader([this, &capture] { Read(capture); }) {}
  ~LineCounter() {
    m_bStop = true;
    m_reader.join();
  }
  LineCounter(const LineCounter&) = delete;
  LineCounter& operator=(const LineCounter&) = delete;

  // Waits until `lines` lines in all have been read; false after a pause of `timeoutMs`.
  bool WaitFor(uint64_t lines, int timeoutMs) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_lines >= lines; });
  }

 private:
  void Read(bench::StdoutCapture& capture) {
    char buffer[64 * 1024];
    while (!m_bStop) {
      size_t n = capture.ReadSome(buffer, sizeof buffer, 20);
      uint64_t found = 0;
      for (size_t i = 0; i < n; ++i) found += buffer[i] == '\n';
      if (found == 0) continue;
      {
        std::lock_guard lock(m_mutex);
        m_lines += found;
      }
      m_changed.notify_one();
    }
  }

  std::atomic<bool> m_bStop{false};
  std::mutex m_mutex;
  std::condition_variable m_changed;
  uint64_t m_lines = 0;
  std::thread m_reader;
};

void BM_MessageToScreen(benchmark::State& state) {
  bench::StdoutCapture capture;
  if (!capture.Active()) {
    state.SkipWithError("cannot capture standard output");
    return;
  }
  StatusSession session;
  if (!session.Connected()) {
    state.SkipWithError("cannot connect to the status pipe");
    return;
  }
  const std::vector<uint8_t> message = common::ToUtf16Le(kStepMessage, true);
  std::string line;
  for (auto _ : state) {
    if (!session.Send(message)) {
      state.SkipWithError("cannot send on the status pipe");
      break;
    }
    if (!capture.ReadLine(&line, kTimeoutMs) || line != kStepLine) {
      state.SkipWithError("the step line did not reach standard output");
      break;
    }
  }
}

void BM_MessageThroughput(benchmark::State& state) {
  const int64_t burst = state.range(0);
  bench::StdoutCapture capture;
  if (!capture.Active()) {
    state.SkipWithError("cannot capture standard output");
    return;
  }
  LineCounter counter(capture);
  StatusSession session;
  if (!session.Connected()) {
    state.SkipWithError("cannot connect to the status pipe");
    return;
  }
  const std::vector<uint8_t> message = common::ToUtf16Le(kStepMessage, true);
  uint64_t shown = 0;
  for (auto _ : state) {
    for (int64_t i = 0; i < burst; ++i) {
      if (!session.Send(message)) {
        state.SkipWithError("cannot send on the status pipe");
        break;
      }
    }
    shown += static_cast<uint64_t>(burst);
    if (!counter.WaitFor(shown, kTimeoutMs)) {
      state.SkipWithError("the step lines did not all reach standard output");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * burst);
}

// What the converter thread's stand-in of BM_FinishToReturn leaves behind.
struct FinishProbe {
  bool connect = false;
  std::unique_ptr<platform::PipeClient> client;  // open until Run() has returned
  bool connected = false;
  Clock::time_point end;
};
FinishProbe g_finish;

// Ends after the status thread has settled into waiting: for a connection, or, once this
// thread has connected, for a message.
unsigned EndingConverterThread(CConverterSession* session) {
  if (g_finish.connect) {
    g_finish.client = std::make_unique<platform::PipeClient>(*session->m_pRuntimeFolder);
    g_finish.connected = bench::OpenWithRetry(*g_finish.client, session->m_strStatusPipeName);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  g_finish.end = Clock::now();
  return 0;
}

void BM_FinishToReturn(benchmark::State& state, bool connect) {
  g_finish.connect = connect;
  CConverterSession session(StatusThreadProc, EndingConverterThread);
  for (auto _ : state) {
    g_finish.connected = false;
    bench::RunSession(session, nullptr);
    const auto returned = Clock::now();
    g_finish.client.reset();
    if (connect && !g_finish.connected) {
      state.SkipWithError("cannot connect to the status pipe");
      break;
    }
    state.SetIterationTime(bench::Seconds(g_finish.end, returned));
  }
}

}  // namespace

BENCHMARK(BM_MessageToScreen)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MessageThroughput)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);
// A whole session per iteration: a fixed count keeps the run short.
BENCHMARK_CAPTURE(BM_FinishToReturn, awaiting_connection, false)
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FinishToReturn, awaiting_message, true)
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);
