/*
 * Keeps an event in an eventfd counter, set while non-zero. Waits only poll it, so it stays set
 * until Reset() reads the counter back to zero.
 */
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/error.h"
#include "platform/event.h"
#include "platform/linux/poll_wait.h"
#include "platform/wait.h"

namespace platform {

std::error_code WakeEvent::Create() {
  // Held locally first, so a failed call leaves an earlier event in place.
  UniqueHandle made(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!made) return LastSystemError();
  m_handle = std::move(made);
  return {};
}

void WakeEvent::Set() const noexcept {
  if (!m_handle) return;
  // A counter that stays readable until Reset(): the event remains set.
  uint64_t one = 1;
  while (::write(m_handle.Get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void WakeEvent::Reset() const noexcept {
  if (!m_handle) return;
  uint64_t value;
  // One read clears any number of Set() calls: three leave 3, then 0. When unset, EAGAIN ends the
  // loop without blocking.
  while (::read(m_handle.Get(), &value, sizeof value) < 0 && errno == EINTR) {
  }
}

bool WakeEvent::Wait(int milliseconds) const {
  return m_handle && WaitFor(m_handle.Get(), nullptr, milliseconds).first == Waited::kReady;
}

std::pair<Waited, std::error_code> WaitFor(NativeHandle object, const WakeEvent* wake,
                                           int milliseconds) {
  pollfd fds[2] = {{object, POLLIN, 0}, {wake ? wake->Native() : -1, POLLIN, 0}};
  const int n = posix::PollWithoutInterruption(fds, wake ? 2 : 1, milliseconds);
  if (n < 0) return {Waited::kFailed, LastSystemError()};
  if (n == 0) return {Waited::kTimedOut, {}};
  // The object wins when both are ready; POLLHUP or POLLERR on it also counts as ready.
  return {fds[0].revents != 0 ? Waited::kReady : Waited::kWoken, {}};
}

}  // namespace platform
