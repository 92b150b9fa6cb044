// Stop latency: from RequestStop(), what the Ctrl-C handler calls, to "<STOP>" arriving on
// the converter's command pipe.
//
// Each iteration is one whole session with the real converter thread. The converter is a
// shell script that records its process id and idles; the status thread is replaced by one
// that serves the command pipe in the converter's place, times the stop once the converter
// thread is waiting on the running converter, and then ends the converter.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "common/text.h"
#include "platform/linux/pipe_path.h"
#include "protocol/protocol.h"
#include "session/converter_session.h"

namespace {

using bench::Clock;

constexpr char kPidFile[] = "converter.pid";

// Stands in for the converter: records its process id once it is up, then idles until
// it is ended. It runs in the install folder.
constexpr char kFakeConverter[] =
    "#!/bin/sh\n"
    "echo $$ > converter.pid.new && mv converter.pid.new converter.pid\n"
    "exec sleep 30\n";

// What one session's substitute status thread measured.
struct StopProbe {
  double seconds = 0;
  std::string error;  // empty when the stop was timed
};
StopProbe g_probe;

// The listening socket of the command pipe; the socket file goes with it.
class CommandListener {
 public:
  explicit CommandListener(const std::wstring& pipeName) {
    sockaddr_un address;
    if (!platform::posix::PipeSocketAddress(pipeName, &address, &m_path)) return;
    platform::UniqueHandle fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd) return;
    ::unlink(m_path.c_str());
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    m_bound = true;
    if (::listen(fd.Get(), 1) != 0) return;
    m_fd.Reset(fd.Release());
  }
  ~CommandListener() {
    if (m_bound) ::unlink(m_path.c_str());
  }
  CommandListener(const CommandListener&) = delete;
  CommandListener& operator=(const CommandListener&) = delete;

  int Fd() const { return m_fd.Get(); }

 private:
  std::string m_path;
  bool m_bound = false;
  platform::UniqueHandle m_fd;
};

// The converter's process id once it has written it, or 0 when it has not within 5 s or
// the converter thread has already ended.
pid_t WaitForConverterPid(CConverterSession* session) {
  const std::string file = common::ToUtf8(session->m_strHomeDir) + kPidFile;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < deadline && session->m_bFinished == 0) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return 0;
}

void EndConverter(CConverterSession* session) {
  pid_t pid = WaitForConverterPid(session);
  // The converter thread reaps it only after it has ended, so the id is still its own.
  if (pid > 0) ::kill(pid, SIGTERM);
  ::unlink((common::ToUtf8(session->m_strHomeDir) + kPidFile).c_str());
}

std::string TimeStop(CConverterSession* session) {
  CommandListener listener(session->m_strCommandPipeName);
  if (listener.Fd() < 0) return "cannot serve the command pipe";
  pollfd fds[2] = {{listener.Fd(), POLLIN, 0},
                   {static_cast<int>(session->m_finishedEvent.Native()), POLLIN, 0}};
  if (::poll(fds, 2, 5000) <= 0 || fds[0].revents == 0) {
    return "the converter thread did not connect to the command pipe";
  }
  platform::UniqueHandle connection(::accept4(listener.Fd(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!connection) return "accept failed";

  // A Ctrl-C comes while the converter runs: the converter is up and idle, and the converter
  // thread has settled into waiting on it.
  if (WaitForConverterPid(session) == 0) return "the fake converter did not start";
  std::this_thread::sleep_for(std::chrono::milliseconds(2));

  char buffer[64];
  const auto start = Clock::now();
  session->RequestStop();
  ssize_t n = ::recv(connection.Get(), buffer, sizeof buffer, 0);
  const auto end = Clock::now();

  const std::vector<uint8_t> stop = common::ToUtf16Le(protocol::kStopCommand, true);
  if (n != static_cast<ssize_t>(stop.size()) ||
      std::memcmp(buffer, stop.data(), stop.size()) != 0) {
    return "the command pipe did not receive <STOP>";
  }
  g_probe.seconds = bench::Seconds(start, end);
  return {};
}

unsigned StopTimingStatusThread(CConverterSession* session) {
  g_probe.error = TimeStop(session);
  EndConverter(session);
  while (session->m_bFinished == 0) session->m_finishedEvent.Wait(1000);
  return 0;
}

void BM_StopLatency(benchmark::State& state) {
  bench::InstallFolder folder;
  if (!folder.WriteConverter(kFakeConverter)) {
    state.SkipWithError("cannot write the fake converter");
    return;
  }
  CConverterSession session(StopTimingStatusThread, ConverterThreadProc);
  for (auto _ : state) {
    g_probe = StopProbe();
    bench::RunSession(session, nullptr);
    if (!g_probe.error.empty()) {
      state.SkipWithError(g_probe.error.c_str());
      break;
    }
    state.SetIterationTime(g_probe.seconds);
  }
}

}  // namespace

// Every iteration starts and ends a converter: a fixed count keeps the run to a few seconds.
BENCHMARK(BM_StopLatency)->UseManualTime()->Iterations(100)->Unit(benchmark::kMicrosecond);
