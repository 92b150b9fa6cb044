// Stop latency: from RequestStop(), what the Ctrl-C handler calls, to "<STOP>" arriving on
// the converter's command pipe; and the same while the console's output takes nothing (a pipe
// nobody reads, held in a write), as a ratio against the same stop with that output read.
//
// Each iteration is one whole session with the real converter thread. The converter is a
// small script that serves the command pipe itself (the front end writes to no one else's),
// records its process id once a client is connected, and records on the monotonic clock when
// "<STOP>" arrives; the status thread is replaced by one that times the stop once the
// converter thread is waiting on the running converter, and then ends the converter.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "common/terminal_drawing.h"
#include "common/text.h"
#include "console/console_output.h"
#include "platform/console.h"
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

// A terminal of 80 columns on a pipe: read all along, or full and not read until Release().
class PipeTerminal final : public platform::ConsoleDevice {
 public:
  explicit PipeTerminal(bool read) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    m_read = fds[0];
    m_write = fds[1];
    if (read) {
      m_reader = std::thread([this] { Drain(); });
    } else {
      // Full: the next write waits.
      ::fcntl(m_write, F_SETFL, O_NONBLOCK);
      const std::string block(4096, 'x');
      while (::write(m_write, block.data(), block.size()) > 0) {
      }
      ::fcntl(m_write, F_SETFL, 0);
    }
  }
  ~PipeTerminal() override {
    Release();
    ::close(m_write);
    if (m_reader.joinable()) m_reader.join();
    ::close(m_read);
  }
  // Reads the pipe from now on, so that a write held in it goes on.
  void Release() {
    if (!m_reader.joinable()) m_reader = std::thread([this] { Drain(); });
  }
  bool Draws() const override { return true; }
  void WritePlain(std::string_view text) override { WriteAll(text); }
  void WriteDrawing(const common::Drawing& drawing, std::wstring_view control) override {
    std::string bytes;
    common::AppendSequences(drawing, &bytes);
    common::AppendUtf8(control, &bytes);
    WriteAll(bytes);
  }
  int Width() override { return 80; }

 private:
  void WriteAll(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(m_write, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  void Drain() {
    char buffer[65536];
    while (::read(m_read, buffer, sizeof buffer) > 0) {
    }
  }
  int m_read = -1;
  int m_write = -1;
  std::thread m_reader;
};

// The console of the session being timed, and whether its stop has been timed.
CConsoleOutput* g_console = nullptr;
std::atomic<bool> g_timed{false};

// The status thread of a session on a console: a step is being drawn when the stop comes, and
// is held there while the output takes nothing.
unsigned StopWhileDrawingStatusThread(CConverterSession* session) {
  std::thread drawing([] { g_console->PrintOperation(L"Copying table A"); });
  // The drawing has the console by now, or has drawn already where the output is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  StopTimingStatusThread(session);
  g_timed = true;
  drawing.join();
  return 0;
}

// One session's stop on a console whose output is read or not: its time in seconds, or a
// negative number with the error in g_probe.
double TimeStopOnConsole(bool outputRead) {
  PipeTerminal terminal(outputRead);
  CConsoleOutput console(terminal);
  g_console = &console;
  g_timed = false;
  g_probe = StopProbe();
  // Where the output is held, it is read again once the stop has been timed, so that the
  // session can end.
  std::thread release([&terminal] {
    while (!g_timed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    terminal.Release();
  });
  CConverterSession session(StopWhileDrawingStatusThread, ConverterThreadProc);
  bench::RunSession(session, &console);
  g_timed = true;
  release.join();
  g_console = nullptr;
  return g_probe.error.empty() ? g_probe.seconds : -1;
}

// The stop while the output takes nothing; its time as the iteration's, and its ratio to the
// same stop with the output read, the two taken in turn in the same run.
void BM_StopLatencyStalledOutput(benchmark::State& state) {
  bench::InstallFolder folder;
  if (!folder.WriteConverter(kFakeConverter)) {
    state.SkipWithError("cannot write the fake converter");
    return;
  }
  std::vector<double> read;
  std::vector<double> stalled;
  for (auto _ : state) {
    const double withRead = TimeStopOnConsole(true);
    const double withStalled = withRead < 0 ? -1 : TimeStopOnConsole(false);
    if (withRead < 0 || withStalled < 0) {
      state.SkipWithError(g_probe.error.c_str());
      break;
    }
    read.push_back(withRead);
    stalled.push_back(withStalled);
    state.SetIterationTime(withStalled);
  }
  if (read.empty()) return;
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  state.counters["read_us"] = median(read) * 1e6;
  state.counters["ratio_to_read"] = median(stalled) / median(read);
}

}  // namespace

// Every iteration starts and ends a converter: a fixed count keeps the run to a few seconds.
BENCHMARK(BM_StopLatency)->UseManualTime()->Iterations(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StopLatencyStalledOutput)
    ->UseManualTime()
    ->Iterations(50)
    ->Unit(benchmark::kMicrosecond);
