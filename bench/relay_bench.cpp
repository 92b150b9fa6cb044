// How close the front end comes to the cost of the status pipe and of writing what it shows.
// For each row (a step size and a sink: a pseudo-terminal of 80 x 24, or a file) and in the
// same run it times:
//   relay:     N step-plus-progress messages from a converter that sends them as fast as
//              the status pipe takes them, through the real front end process, from the
//              converter's first send until the last byte has reached the sink;
//   transport: the same messages through a SEQPACKET socket pair to a reader that only
//              receives them;
//   direct:    the bytes the front end shows for them written straight to the same sink;
//   (transport and direct each the fastest of three tries in every repetition)
//   minimal:   (natural steps) a relay of a few lines in this program: the messages through
//              a socket pair, each step's text and percentage taken out of its record and
//              written, one write whenever nothing more is waiting;
// and prints relay / (transport + direct) and relay / minimal, the medians of the
// repetitions' own ratios. It then counts the front end's allocations per message on each
// sink, from a run of N messages against one of N / 10. With --memory it prints instead the
// front end's peak resident size for N messages and for ten. --only runs the rows whose names
// hold ROW ("64 KiB", "file"), without the allocation count.
//
//   relay_bench [--front-end PATH] [--only ROW] [repetitions=5]
//   relay_bench [--front-end PATH] --memory [N=1000000]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
constexpr char kPlainHeader[] = "Lumaxel command line helper.\n";
constexpr size_t kReadBuffer = 1 << 16;

long long MonotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

std::filesystem::path ExeFolder() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

// The bytes a terminal's reader gets for these written bytes: the line discipline turns
// each line feed into carriage return and line feed.
size_t TerminalBytes(const std::string& written) {
  return written.size() + static_cast<size_t>(std::count(written.begin(), written.end(), '\n'));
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
  std::vector<char> buffer(kReadBuffer);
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

// Reads the terminal until what came ends with `tail` (or a pause of `idleMs`); the time of
// the last byte.
long long DrainUntilTail(int master, const std::string& tail, int idleMs, size_t* got,
                         bool* ended) {
  std::vector<char> buffer(kReadBuffer);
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

// Waits until the file `fd` has at least `expected` bytes (or its size has not changed for
// `idleMs`); the time it was seen. The size is looked at every 20 µs rather than watched: a watch
// costs each of the front end's writes an event and a wake-up of this thread, which the direct
// write of the limit, made once, does not pay.
long long WatchUntilSize(int fd, size_t expected, int idleMs, size_t* size) {
  long long changed = MonotonicNs();
  for (;;) {
    struct stat status {};
    ::fstat(fd, &status);
    const long long now = MonotonicNs();
    if (static_cast<size_t>(status.st_size) != *size) changed = now;
    *size = static_cast<size_t>(status.st_size);
    if (*size >= expected || now - changed > idleMs * 1000000LL) return now;
    const timespec pause{0, 20000};
    ::nanosleep(&pause, nullptr);
  }
}

// A row of the benchmark: the messages' size (0: natural) and count, and the sink.
struct Row {
  const char* name;
  size_t messageBytes;
  int count;
  bool pty;
};

struct RelayRun {
  double seconds = 0;
  bool complete = false;
  long peakKiB = 0;  // the front end's own peak resident size
  long allocations = -1;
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

struct Setup {
  std::string frontEnd;
  std::string stamp;
  std::string outputFile;
  Pty pty;
};

// One run of the front end on the row's sink, with the flood converter sending its
// messages. With `measurePeak`, the converter holds until the front end's peak has been read;
// with `countAllocations`, the front end counts its allocations.
RelayRun Relay(Setup& setup, const Row& row, bool measurePeak = false,
               bool countAllocations = false) {
  RelayRun run;
  const std::string& stamp = setup.stamp;
  std::filesystem::remove(stamp);
  const std::string hold = stamp + ".hold";
  const std::string allocations = stamp + ".allocations";
  std::filesystem::remove(hold);
  std::filesystem::remove(allocations);
  if (measurePeak) {
    ::setenv("FLOOD_HOLD", hold.c_str(), 1);
  } else {
    ::unsetenv("FLOOD_HOLD");
  }
  ::setenv("FLOOD_COUNT", std::to_string(row.count).c_str(), 1);
  ::setenv("FLOOD_MESSAGE_BYTES", std::to_string(row.messageBytes).c_str(), 1);
  ::setenv("FLOOD_STAMP", stamp.c_str(), 1);
  ::setenv("TERM", "xterm", 1);

  // The terminal: at most the bytes of every message drawn on its own (a batch leaves out
  // the percentages that its next step wipes), ending with the last message's line, its
  // percentage and the last row's end. The file: exactly its lines.
  std::string tail;
  size_t expected = 0;
  int file = -1;
  if (row.pty) {
    const std::string whole = relay_bench::ScreenBytes(row.count, row.messageBytes, kWidth);
    expected = TerminalBytes(kHeader + whole);
    // The end of the last message's line, which no batch leaves out.
    const size_t lastLine = whole.rfind("\r\n", whole.size() - 3);
    tail = OnTheWire(
        whole.substr(std::max(lastLine, whole.size() - std::min<size_t>(whole.size(), 200))));
  } else {
    expected =
        std::strlen(kPlainHeader) + relay_bench::PlainBytes(row.count, row.messageBytes).size();
    file = ::open(setup.outputFile.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }
  pid_t child = ::fork();
  if (child == 0) {
    if (countAllocations) {
      ::setenv("LD_PRELOAD", (ExeFolder() / "liballoc_count.so").c_str(), 1);
      ::setenv("ALLOC_COUNT_FILE", allocations.c_str(), 1);
    }
    if (row.pty) {
      ::dup2(setup.pty.slave, 0);
      ::dup2(setup.pty.slave, 1);
      ::dup2(setup.pty.slave, 2);
    } else {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(file, 1);
      ::dup2(null, 2);
    }
    ::execl(setup.frontEnd.c_str(), setup.frontEnd.c_str(), "/Session:Flood",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  size_t got = 0;
  bool ended = false;
  long long last = 0;
  if (row.pty) {
    last = DrainUntilTail(setup.pty.master, tail, 3000, &got, &ended);
  } else {
    last = WatchUntilSize(file, expected, 3000, &got);
    ended = got == expected;
  }
  if (measurePeak) {
    run.peakKiB = PeakResidentKiB(child);
    std::ofstream{hold};
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  std::filesystem::remove(hold);
  // Anything after the expected bytes is a fault of the run, and must not reach the next.
  size_t extra = 0;
  std::string after;
  if (row.pty) {
    DrainUntil(setup.pty.master, SIZE_MAX, 100, &extra, &after);
    got += extra;
  } else {
    struct stat fileStatus {};
    ::fstat(file, &fileStatus);
    extra = static_cast<size_t>(fileStatus.st_size) - got;
    ::close(file);
  }
  long long first = 0;
  std::ifstream(stamp) >> first;
  std::ifstream(allocations) >> run.allocations;
  run.seconds = (last - first) / 1e9;
  run.complete = ended && extra == 0 && got <= expected && first != 0 && WIFEXITED(status) &&
                 WEXITSTATUS(status) == 0;
  if (!run.complete) {
    std::fprintf(stderr, "relay %s: %zu of %zu bytes, %zu more, exit status %d, then: %.200s\n",
                 row.name, got, expected, extra, status, after.c_str());
  }
  return run;
}

// Sends the messages on `fd` from a thread of its own.
std::thread Sender(int fd, const std::vector<std::vector<uint8_t>>& messages, long long* start) {
  return std::thread([fd, &messages, start] {
    *start = MonotonicNs();
    for (const auto& message : messages) ::send(fd, message.data(), message.size(), 0);
  });
}

double Transport(const std::vector<std::vector<uint8_t>>& messages) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  long long start = 0;
  long long end = 0;
  std::thread reader([&] {
    std::vector<uint8_t> buffer(kReadBuffer);
    for (size_t i = 0; i < messages.size(); ++i) {
      if (::recv(fds[1], buffer.data(), buffer.size(), 0) <= 0) break;
    }
    end = MonotonicNs();
  });
  std::thread sender = Sender(fds[0], messages, &start);
  sender.join();
  reader.join();
  ::close(fds[0]);
  ::close(fds[1]);
  return (end - start) / 1e9;
}

// Writes all of `bytes` to `fd`.
void WriteAll(int fd, const char* bytes, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, bytes + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

// The bytes written straight to the row's sink, until the last has arrived.
double Direct(Setup& setup, const Row& row, const std::string& bytes) {
  if (!row.pty) {
    const int file =
        ::open(setup.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const long long start = MonotonicNs();
    WriteAll(file, bytes.data(), bytes.size());
    const long long end = MonotonicNs();
    ::close(file);
    return (end - start) / 1e9;
  }
  size_t got = 0;
  long long end = 0;
  std::thread reader([&] { end = DrainUntil(setup.pty.master, TerminalBytes(bytes), 3000, &got); });
  const long long start = MonotonicNs();
  WriteAll(setup.pty.slave, bytes.data(), bytes.size());
  reader.join();
  return (end - start) / 1e9;
}

// The relay at its simplest, on the terminal: each step's text and percentage out of its
// record (ASCII, as the benchmark's steps are), the last percentage wiped before the next
// line, and one write whenever nothing more is waiting or 64 KiB are held.
double Minimal(Setup& setup, const std::vector<std::vector<uint8_t>>& messages) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  const std::string whole = relay_bench::ScreenBytes(static_cast<int>(messages.size()), 0, kWidth);
  size_t got = 0;
  long long end = 0;
  std::thread drain([&] { end = DrainUntil(setup.pty.master, TerminalBytes(whole), 3000, &got); });
  std::thread relay([&] {
    std::vector<uint8_t> record(kReadBuffer);
    std::string out;
    out.reserve(2 * kReadBuffer);
    size_t lastPercent = 0;
    // The ASCII text between two tags of a UTF-16LE record.
    auto value = [&](size_t size, const char* open, const char* close, std::string* text) {
      std::string units;
      for (size_t i = 0; i + 1 < size; i += 2) units.push_back(static_cast<char>(record[i]));
      const size_t from = units.find(open);
      const size_t to = units.find(close);
      if (from == std::string::npos || to == std::string::npos) return;
      text->assign(units, from + std::strlen(open), to - from - std::strlen(open));
    };
    std::string step;
    std::string percent;
    for (size_t i = 0; i < messages.size(); ++i) {
      ssize_t n = ::recv(fds[1], record.data(), record.size(), MSG_DONTWAIT);
      if (n < 0) {
        WriteAll(setup.pty.slave, out.data(), out.size());
        out.clear();
        n = ::recv(fds[1], record.data(), record.size(), 0);
      }
      if (n <= 0) break;
      value(static_cast<size_t>(n), "<OPERATION>", "</OPERATION>", &step);
      value(static_cast<size_t>(n), "<PROGRESS>", "</PROGRESS>", &percent);
      if (i > 0) out.append("\x1b[76G").append(lastPercent, ' ');
      out.append("\r\n").append(step).append("\x1b[76G").append(percent).append("%");
      lastPercent = percent.size() + 1;
      if (out.size() >= kReadBuffer) {
        WriteAll(setup.pty.slave, out.data(), out.size());
        out.clear();
      }
    }
    out.append("\r\n");
    WriteAll(setup.pty.slave, out.data(), out.size());
  });
  long long start = 0;
  std::thread sender = Sender(fds[0], messages, &start);
  sender.join();
  relay.join();
  drain.join();
  ::close(fds[0]);
  ::close(fds[1]);
  return (end - start) / 1e9;
}

// The limit's parts are each the fastest of a few tries: the same write of tens of MiB to a file
// took from 14 to 177 ms in one sitting, with the file system's own writing back of an earlier
// run.
constexpr int kLimitTries = 3;

template <typename Timed>
double Fastest(Timed timed) {
  double best = timed();
  for (int t = 1; t < kLimitTries; ++t) best = std::min(best, timed());
  return best;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char* argv[]) {
  Setup setup;
  setup.frontEnd = (ExeFolder().parent_path() / "Lumaxel_Cons").string();
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--front-end") == 0) {
    setup.frontEnd = std::filesystem::absolute(argv[2]).string();
    first = 3;
  }
  const char* only = nullptr;
  if (argc > first + 1 && std::strcmp(argv[first], "--only") == 0) {
    only = argv[first + 1];
    first += 2;
  }
  const bool memory = argc > first && std::strcmp(argv[first], "--memory") == 0;
  if (memory) ++first;
  const int memoryCount = argc > first ? std::atoi(argv[first]) : 1000000;
  const int repetitions = !memory && argc > first ? std::max(1, std::atoi(argv[first])) : 5;
  ::signal(SIGPIPE, SIG_IGN);

  // Sockets in a folder of this run's own, out of the way of anything that tidies /tmp.
  char runtimePattern[] = "/tmp/lumaxel-relay-run-XXXXXX";
  if (::mkdtemp(runtimePattern) == nullptr) return 1;
  const std::string runtimeDir = runtimePattern;
  ::setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
  setup.outputFile = runtimeDir + "/output";

  bench::InstallFolder install;
  if (!install.WriteConverter("#!/bin/sh\nexec '" + (ExeFolder() / "flood_converter").string() +
                              "' \"$@\"\n")) {
    std::fprintf(stderr, "cannot write the converter\n");
    return 1;
  }
  if (setup.pty.master < 0) {
    std::fprintf(stderr, "cannot open a pseudo-terminal\n");
    return 1;
  }
  char stampPattern[] = "/tmp/lumaxel-relay-stamp-XXXXXX";
  int stampFd = ::mkstemp(stampPattern);
  if (stampFd < 0) return 1;
  ::close(stampFd);
  setup.stamp = stampPattern;

  int result = 0;
  if (memory) {
    RelayRun ten = Relay(setup, {"memory", 0, 10, true}, true);
    RelayRun many = Relay(setup, {"memory", 0, memoryCount, true}, true);
    std::printf(
        "front end's peak RSS: %d messages %ld KiB, 10 messages %ld KiB, difference %ld KiB\n",
        memoryCount, many.peakKiB, ten.peakKiB, many.peakKiB - ten.peakKiB);
    result = ten.complete && many.complete ? 0 : 1;
  } else {
    const Row rows[] = {
        {"natural steps, pty", 0, 100000, true},  {"natural steps, file", 0, 100000, false},
        {"256 B steps, pty", 256, 100000, true},  {"256 B steps, file", 256, 100000, false},
        {"4 KiB steps, pty", 4096, 20000, true},  {"4 KiB steps, file", 4096, 20000, false},
        {"64 KiB steps, pty", 65536, 2000, true}, {"64 KiB steps, file", 65536, 2000, false},
    };
    std::printf("front end %s, %d repetitions (medians; ratios: median of the runs' own)\n",
                setup.frontEnd.c_str(), repetitions);
    std::printf("%-22s %8s %8s %8s %8s %8s  %s\n", "row", "relay ms", "transp", "direct", "minimal",
                "relay/", "relay/minimal");
    std::printf("%-22s %8s %8s %8s %8s %8s\n", "", "", "ms", "ms", "ms", "limit");
    for (const Row& row : rows) {
      if (only != nullptr && std::strstr(row.name, only) == nullptr) continue;
      std::vector<std::vector<uint8_t>> messages;
      relay_bench::MakeMessages(row.count, row.messageBytes, &messages);
      const std::string bytes = row.pty
                                    ? relay_bench::ScreenBytes(row.count, row.messageBytes, kWidth)
                                    : relay_bench::PlainBytes(row.count, row.messageBytes);
      const bool minimal = row.pty && row.messageBytes == 0;
      std::vector<double> relay, transport, direct, least, ratio, minimalRatio;
      for (int r = 0; r < repetitions; ++r) {
        RelayRun run = Relay(setup, row);
        if (!run.complete) result = 1;
        relay.push_back(run.seconds);
        transport.push_back(Fastest([&] { return Transport(messages); }));
        direct.push_back(Fastest([&] { return Direct(setup, row, bytes); }));
        ratio.push_back(relay.back() / (transport.back() + direct.back()));
        if (minimal) {
          least.push_back(Minimal(setup, messages));
          minimalRatio.push_back(relay.back() / least.back());
        }
      }
      std::printf("%-22s %8.1f %8.1f %8.1f", row.name, Median(relay) * 1e3, Median(transport) * 1e3,
                  Median(direct) * 1e3);
      if (minimal) {
        std::printf(" %8.1f %8.2f  %.2f\n", Median(least) * 1e3, Median(ratio),
                    Median(minimalRatio));
      } else {
        std::printf(" %8s %8.2f\n", "", Median(ratio));
      }
      std::fflush(stdout);
    }
    // Allocations per message, in the steady state: a run against one a tenth as long.
    struct Count {
      const char* name;
      size_t messageBytes;
      int count;
    };
    for (const Count& c : {Count{"natural steps", 0, 20000}, Count{"64 KiB steps", 65536, 2000}}) {
      for (bool pty : {true, false}) {
        if (only != nullptr) break;
        RelayRun many = Relay(setup, {"allocations", c.messageBytes, c.count, pty}, false, true);
        RelayRun few =
            Relay(setup, {"allocations", c.messageBytes, c.count / 10, pty}, false, true);
        if (!many.complete || !few.complete || many.allocations < 0 || few.allocations < 0) {
          std::printf("allocations, %s, %s: not counted\n", c.name, pty ? "pty" : "file");
          result = 1;
          continue;
        }
        std::printf(
            "allocations per message, %s, %s: %.3f (%ld for %d, %ld for %d)\n", c.name,
            pty ? "pty" : "file",
            static_cast<double>(many.allocations - few.allocations) / (c.count - c.count / 10),
            many.allocations, c.count, few.allocations, c.count / 10);
      }
    }
  }
  std::filesystem::remove(setup.stamp);
  std::filesystem::remove_all(runtimeDir);
  return result;
}
