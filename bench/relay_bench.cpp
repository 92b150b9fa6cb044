// How close the front end comes to the speed of the status pipe. On one pseudo-terminal
// (80 x 24) and in the same run it times:
//   relay:     N step-plus-progress messages from a converter that sends them as fast as
//              the status pipe takes them, through the real front end process, from the
//              converter's first send until the last screen byte has reached the terminal;
//   transport: the same messages through a SEQPACKET socket pair to a reader that only
//              receives them;
//   direct:    the same screen bytes written straight to the terminal;
// and prints relay / (transport + direct), the median of each over the repetitions. With
// --memory it prints instead the front end's peak resident size for N messages and for ten.
//
//   relay_bench [N=100000] [repetitions=5]
//   relay_bench --memory [N=1000000]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "relay_messages.h"

namespace {

constexpr int kWidth = 80;
constexpr int kHeight = 24;
constexpr char kHeader[] = "Lumaxel command line helper.\r\n";

long long MonotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// The bytes a terminal's reader gets for these written bytes: the line discipline turns
// each line feed into carriage return and line feed.
size_t TerminalBytes(const std::string& written) {
  return written.size() + static_cast<size_t>(std::count(written.begin(), written.end(), '\n'));
}

// The pseudo-terminal, both ends held for the whole run.
struct Pty {
  int master = -1;
  int slave = -1;
  Pty() {
    winsize size{};
    size.ws_col = kWidth;
    size.ws_row = kHeight;
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) master = slave = -1;
  }
  ~Pty() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
};

// Reads the terminal until `expected` bytes have come (or a pause of `idleMs`); the time of
// the last byte.
long long DrainUntil(int master, size_t expected, int idleMs, size_t* got,
                     std::string* keep = nullptr) {
  std::vector<char> buffer(1 << 16);
  long long last = MonotonicNs();
  *got = 0;
  while (*got < expected) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, idleMs) <= 0) break;
    ssize_t n = ::read(master, buffer.data(), buffer.size());
    if (n <= 0) break;
    *got += static_cast<size_t>(n);
    if (keep) keep->append(buffer.data(), static_cast<size_t>(n));
    last = MonotonicNs();
  }
  return last;
}

// `written` as it comes out of the terminal, each line feed preceded by a carriage return.
std::string OnTheWire(const std::string& written) {
  std::string out;
  for (char c : written) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Reads the terminal until what came ends with `tail` (or a pause of `idleMs`); the time of
// the last byte.
long long DrainUntilTail(int master, const std::string& tail, int idleMs, size_t* got,
                         bool* ended) {
  std::vector<char> buffer(1 << 16);
  std::string recent;
  long long last = MonotonicNs();
  *got = 0;
  *ended = false;
  while (!*ended) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, idleMs) <= 0) break;
    ssize_t n = ::read(master, buffer.data(), buffer.size());
    if (n <= 0) break;
    *got += static_cast<size_t>(n);
    recent.append(buffer.data(), static_cast<size_t>(n));
    if (recent.size() > tail.size()) recent.erase(0, recent.size() - tail.size());
    *ended = recent == tail;
    last = MonotonicNs();
  }
  return last;
}

std::string FloodConverterPath() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "flood_converter")
      .string();
}

struct RelayRun {
  double seconds = 0;
  bool complete = false;
  long peakKiB = 0;  // the front end's own peak resident size
};

// The peak resident size of a running process, in KiB.
long PeakResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "VmHWM:") == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// One run of the front end on the terminal, with the flood converter sending `count`.
// With `measurePeak`, the converter holds until the front end's peak has been read.
RelayRun Relay(Pty& pty, const std::string& stamp, int count, bool measurePeak = false) {
  RelayRun run;
  // At most the bytes of every message drawn on its own (a batch leaves out the percentages
  // that its next step wipes), ending with the last message's line, its percentage and the
  // last row's end.
  const size_t expected = TerminalBytes(kHeader + relay_bench::ScreenBytes(count, kWidth));
  const std::string whole = relay_bench::ScreenBytes(count, kWidth);
  const std::string lastLine = OnTheWire(whole.substr(whole.rfind("\r\n", whole.size() - 3)));
  std::filesystem::remove(stamp);
  const std::string hold = stamp + ".hold";
  std::filesystem::remove(hold);
  if (measurePeak) {
    ::setenv("FLOOD_HOLD", hold.c_str(), 1);
  } else {
    ::unsetenv("FLOOD_HOLD");
  }
  std::string countText = std::to_string(count);
  ::setenv("FLOOD_COUNT", countText.c_str(), 1);
  ::setenv("FLOOD_STAMP", stamp.c_str(), 1);
  ::setenv("TERM", "xterm", 1);
  std::string exe =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "Lumaxel_Cons")
          .string();
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pty.slave, 0);
    ::dup2(pty.slave, 1);
    ::dup2(pty.slave, 2);
    ::execl(exe.c_str(), exe.c_str(), "/Session:Flood", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  size_t got = 0;
  bool ended = false;
  long long last = DrainUntilTail(pty.master, lastLine, 3000, &got, &ended);
  if (measurePeak) {
    run.peakKiB = PeakResidentKiB(child);
    std::ofstream{hold};
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  std::filesystem::remove(hold);
  // Anything after the expected bytes is a fault of the run, and must not reach the next.
  size_t extra = 0;
  std::string tail;
  DrainUntil(pty.master, SIZE_MAX, 100, &extra, &tail);
  got += extra;
  long long first = 0;
  std::ifstream(stamp) >> first;
  run.seconds = (last - first) / 1e9;
  run.complete = ended && extra == 0 && got <= expected && first != 0 && WIFEXITED(status) &&
                 WEXITSTATUS(status) == 0;
  if (!run.complete) {
    std::fprintf(stderr, "relay: %zu of %zu bytes, exit status %d, then: %s\n", got, expected,
                 status, tail.c_str());
  }
  return run;
}

double Transport(const std::vector<std::vector<uint8_t>>& messages) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  long long start = 0;
  long long end = 0;
  std::thread reader([&] {
    uint8_t buffer[4096];
    for (size_t i = 0; i < messages.size(); ++i) {
      if (::recv(fds[1], buffer, sizeof buffer, 0) <= 0) break;
    }
    end = MonotonicNs();
  });
  start = MonotonicNs();
  for (const auto& message : messages) ::send(fds[0], message.data(), message.size(), 0);
  reader.join();
  ::close(fds[0]);
  ::close(fds[1]);
  return (end - start) / 1e9;
}

double Direct(Pty& pty, const std::string& bytes) {
  size_t got = 0;
  long long end = 0;
  std::thread reader([&] { end = DrainUntil(pty.master, TerminalBytes(bytes), 3000, &got); });
  long long start = MonotonicNs();
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(pty.slave, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  reader.join();
  return (end - start) / 1e9;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char* argv[]) {
  bool memory = argc > 1 && std::strcmp(argv[1], "--memory") == 0;
  int first = memory ? 2 : 1;
  int count = argc > first ? std::atoi(argv[first]) : (memory ? 1000000 : 100000);
  int repetitions = argc > first + 1 ? std::atoi(argv[first + 1]) : 5;
  ::signal(SIGPIPE, SIG_IGN);

  // Sockets in a folder of this run's own, out of the way of anything that tidies /tmp.
  char runtimePattern[] = "/tmp/lumaxel-relay-run-XXXXXX";
  if (::mkdtemp(runtimePattern) == nullptr) return 1;
  const std::string runtimeDir = runtimePattern;
  ::setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);

  bench::InstallFolder install;
  if (!install.WriteConverter("#!/bin/sh\nexec '" + FloodConverterPath() + "' \"$@\"\n")) {
    std::fprintf(stderr, "cannot write the converter\n");
    return 1;
  }
  Pty pty;
  if (pty.master < 0) {
    std::fprintf(stderr, "cannot open a pseudo-terminal\n");
    return 1;
  }
  char stampPattern[] = "/tmp/lumaxel-relay-stamp-XXXXXX";
  int stampFd = ::mkstemp(stampPattern);
  if (stampFd < 0) return 1;
  ::close(stampFd);
  const std::string stamp = stampPattern;

  int result = 0;
  if (memory) {
    RelayRun ten = Relay(pty, stamp, 10, true);
    RelayRun many = Relay(pty, stamp, count, true);
    std::printf(
        "front end's peak RSS: %d messages %ld KiB, 10 messages %ld KiB, difference %ld KiB\n",
        count, many.peakKiB, ten.peakKiB, many.peakKiB - ten.peakKiB);
    result = ten.complete && many.complete ? 0 : 1;
  } else {
    std::vector<std::vector<uint8_t>> messages;
    relay_bench::MakeMessages(count, &messages);
    const std::string screen = relay_bench::ScreenBytes(count, kWidth);
    std::vector<double> relay, transport, direct, ratio;
    for (int r = 0; r < repetitions; ++r) {
      RelayRun run = Relay(pty, stamp, count);
      if (!run.complete) result = 1;
      relay.push_back(run.seconds);
      transport.push_back(Transport(messages));
      direct.push_back(Direct(pty, screen));
      ratio.push_back(relay.back() / (transport.back() + direct.back()));
    }
    std::printf("%d messages, %d repetitions (medians)\n", count, repetitions);
    std::printf("relay      %8.1f ms  (%.0f messages/s)\n", Median(relay) * 1e3,
                count / Median(relay));
    std::printf("transport  %8.1f ms\n", Median(transport) * 1e3);
    std::printf("direct     %8.1f ms\n", Median(direct) * 1e3);
    std::printf("ratio relay / (transport + direct): %.2f (median of the runs' ratios)\n",
                Median(ratio));
  }
  std::filesystem::remove(stamp);
  std::filesystem::remove_all(runtimeDir);
  return result;
}
