#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include "platform/event.h"

namespace platform {

WakeEvent::WakeEvent() : m_native(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (m_native < 0) throw std::runtime_error("eventfd");
}

WakeEvent::~WakeEvent() { ::close(static_cast<int>(m_native)); }

void WakeEvent::Set() const noexcept {
  // A counter that stays readable until Reset(): the event remains set.
  uint64_t one = 1;
  while (::write(static_cast<int>(m_native), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void WakeEvent::Reset() const noexcept {
  uint64_t value;
  while (::read(static_cast<int>(m_native), &value, sizeof value) < 0 && errno == EINTR) {
  }
}

bool WakeEvent::Wait(int milliseconds) const {
  pollfd p{static_cast<int>(m_native), POLLIN, 0};
  int n;
  while ((n = ::poll(&p, 1, milliseconds)) < 0 && errno == EINTR) {
  }
  return n > 0;
}

}  // namespace platform
