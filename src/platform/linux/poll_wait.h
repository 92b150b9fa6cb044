// poll() that a signal does not cut short.
#pragma once

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <cstdint>

namespace platform::posix {

// Polls `fds` for up to `milliseconds` (no limit when negative). A signal that interrupts the
// wait does not end it: the wait resumes with the time that is left on the monotonic clock.
// Returns what poll() returns, never with errno EINTR.
inline int PollWithoutInterruption(pollfd* fds, nfds_t count, int milliseconds) {
  auto now = [] {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
  };
  const int64_t deadline = milliseconds < 0 ? 0 : now() + milliseconds;
  int timeout = milliseconds;
  for (;;) {
    int n = ::poll(fds, count, timeout);
    if (n >= 0 || errno != EINTR) return n;
    if (milliseconds >= 0) {
      int64_t left = deadline - now();
      timeout = left > 0 ? static_cast<int>(left) : 0;
    }
  }
}

}  // namespace platform::posix
