#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/error.h"
#include "platform/event.h"
#include "platform/linux/poll_wait.h"

namespace platform {

WakeEvent::WakeEvent() : m_handle(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!m_handle) m_lastError = LastSystemError();
}

WakeEvent::~WakeEvent() = default;

bool WakeEvent::IsValid() const { return m_handle.IsValid(); }

void WakeEvent::Set() const noexcept {
  if (!IsValid()) return;
  // A counter that stays readable until Reset(): the event remains set.
  uint64_t one = 1;
  while (::write(m_handle.Get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void WakeEvent::Reset() const noexcept {
  if (!IsValid()) return;
  uint64_t value;
  while (::read(m_handle.Get(), &value, sizeof value) < 0 && errno == EINTR) {
  }
}

bool WakeEvent::Wait(int milliseconds) const {
  if (!IsValid()) return false;
  pollfd p{m_handle.Get(), POLLIN, 0};
  return posix::PollWithoutInterruption(&p, 1, milliseconds) > 0;
}

}  // namespace platform
