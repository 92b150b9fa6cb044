/*
 * Keeps a wake-up flag in a non-blocking eventfd: a nonzero counter means set, and waiting polls
 * it without consuming it, so several waiters can see one Set().
 */
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/event.h"
#include "platform/posix/poll_wait.h"

namespace platform {

WakeEvent::WakeEvent() : m_native(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (m_native < 0) m_native = -1;
}

WakeEvent::~WakeEvent() {
  if (IsValid()) ::close(static_cast<int>(m_native));
}

bool WakeEvent::IsValid() const { return m_native >= 0; }

void WakeEvent::Set() const noexcept {
  // A counter that stays readable until Reset(): the event remains set.
  uint64_t one = 1;
  while (::write(static_cast<int>(m_native), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void WakeEvent::Reset() const noexcept {
  uint64_t value;
  // One read takes the whole count, so a single Reset() undoes several Set() calls; at zero it
  // fails with EAGAIN, which ends the loop.
  while (::read(static_cast<int>(m_native), &value, sizeof value) < 0 && errno == EINTR) {
  }
}

bool WakeEvent::Wait(int milliseconds) const {
  if (!IsValid()) return false;
  pollfd p{static_cast<int>(m_native), POLLIN, 0};
  return posix::PollWithoutInterruption(&p, 1, milliseconds) > 0;
}

}  // namespace platform
