#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <future>
#include <system_error>
#include <thread>

#include "platform/handle.h"
#include "platform/linux/process_tree.h"

namespace platform::posix {
namespace {

// pidfd_open's flag for a pidfd of a thread rather than of a whole process (Linux 6.9).
constexpr unsigned kPidfdThread = O_EXCL;

// The pidfs number of a thread made while the calling thread runs on `cpu` alone, or 0.
uint64_t NumberOfAThreadMadeOn(int cpu) {
  cpu_set_t only;
  CPU_ZERO(&only);
  CPU_SET(cpu, &only);
  if (::sched_setaffinity(0, sizeof only, &only) != 0) return 0;
  std::promise<pid_t> made;
  std::promise<void> read;
  std::future<pid_t> madeAs = made.get_future();
  std::thread thread;
  try {
    thread = std::thread([&made, done = read.get_future()] {
      made.set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
      done.wait();
    });
  } catch (const std::system_error&) {
    return 0;  // no thread to be had: no number
  }
  const UniqueHandle pidfd(static_cast<int>(::syscall(SYS_pidfd_open, madeAs.get(), kPidfdThread)));
  const uint64_t number = CreationOrder(pidfd.Get());
  read.set_value();
  thread.join();
  return number;
}

}  // namespace

bool CreationOrderIsSystemWide() {
  static const bool holds = [] {
    if (::sysconf(_SC_NPROCESSORS_CONF) == 1) return true;
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
    int cpus[2] = {-1, -1};
    for (int cpu = 0, found = 0; cpu < CPU_SETSIZE && found < 2; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) cpus[found++] = cpu;
    }
    // Confined to one CPU of several, the others' numbering cannot be seen.
    if (cpus[1] < 0) return false;
    bool inOrder = false;
    try {
      // On a thread of its own, so that no caller's CPUs change.
      std::thread probe([&] {
        const uint64_t first = NumberOfAThreadMadeOn(cpus[0]);
        const uint64_t second = NumberOfAThreadMadeOn(cpus[1]);
        const uint64_t third = NumberOfAThreadMadeOn(cpus[0]);
        inOrder = first != 0 && first < second && second < third;
      });
      probe.join();
    } catch (const std::system_error&) {
      // No thread to be had: the order is not known.
    }
    return inOrder;
  }();
  return holds;
}

}  // namespace platform::posix
