// Stop latency: from RequestStop(), what the Ctrl-C handler calls, to "<STOP>" arriving on
// the converter's command pipe.
//
// Each iteration is one whole session with the real converter thread. The converter is a
// small script that serves the command pipe itself (the front end writes to no one else's),
// records its process id once a client is connected, and records on the monotonic clock when
// "<STOP>" arrives; the status thread is replaced by one that times the stop once the
// converter thread is waiting on the running converter, and then ends the converter.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "common/text.h"
#include "protocol/protocol.h"
#include "session/converter_session.h"

namespace {

using bench::Clock;

constexpr char kPidFile[] = "converter.pid";

constexpr char kStampFile[] = "converter.stop";

// Stands in for the converter: serves the command pipe, records its process id once the
// front end is connected, and the time "<STOP>" arrived; then idles until it is ended. It
// runs in the install folder.
constexpr char kFakeConverter[] =
    "#!/usr/bin/env python3\n"
    "import os, socket, sys, time\n"
    "name = [a for a in sys.argv if a.startswith('/Pipe_Command:')][0].split('\\\\')[-1]\n"
    "folder = os.environ.get('XDG_RUNTIME_DIR', '')\n"
    "path = os.path.join(folder if folder.startswith('/') else '/tmp', name)\n"
    "server = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)\n"
    "server.bind(path)\n"
    "server.listen(1)\n"
    "client, _ = server.accept()\n"
    "os.unlink(path)\n"
    "with open('converter.pid.new', 'w') as f: f.write(str(os.getpid()))\n"
    "os.rename('converter.pid.new', 'converter.pid')\n"
    "client.recv(64)\n"
    "with open('converter.stop.new', 'w') as f: f.write(str(time.monotonic_ns()))\n"
    "os.rename('converter.stop.new', 'converter.stop')\n"
    "time.sleep(30)\n";

// What one session's substitute status thread measured.
struct StopProbe {
  double seconds = 0;
  std::string error;  // empty when the stop was timed
};
StopProbe g_probe;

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
  ::unlink((common::ToUtf8(session->m_strHomeDir) + kStampFile).c_str());
}

// When the converter recorded "<STOP>", or nothing when it has not within 5 s.
std::optional<Clock::time_point> WaitForStopStamp(CConverterSession* session) {
  const std::string file = common::ToUtf8(session->m_strHomeDir) + kStampFile;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < deadline) {
    std::ifstream in(file);
    long long nanoseconds = 0;
    // The steady clock is the monotonic one that the converter reads.
    if (in >> nanoseconds && nanoseconds > 0) {
      return Clock::time_point(
          std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(nanoseconds)));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  return std::nullopt;
}

std::string TimeStop(CConverterSession* session) {
  // A Ctrl-C comes while the converter runs: the converter is up, connected and idle, and the
  // converter thread has settled into waiting on it.
  if (WaitForConverterPid(session) == 0) return "the fake converter did not start";
  std::this_thread::sleep_for(std::chrono::milliseconds(2));

  const auto start = Clock::now();
  session->RequestStop();
  const std::optional<Clock::time_point> end = WaitForStopStamp(session);
  if (!end) return "the command pipe did not receive <STOP>";
  g_probe.seconds = bench::Seconds(start, *end);
  return {};
}

unsigned StopTimingStatusThread(CConverterSession* session) {
  g_probe.error = TimeStop(session);
  EndConverter(session);
  session->m_bFinished.Wait(-1);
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
