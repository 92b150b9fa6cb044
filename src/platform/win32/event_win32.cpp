#include <windows.h>

#include "platform/error.h"
#include "platform/event.h"

namespace platform {

WakeEvent::WakeEvent() : m_handle(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  if (!m_handle) m_lastError = LastSystemError();
}

WakeEvent::~WakeEvent() = default;

bool WakeEvent::IsValid() const { return m_handle.IsValid(); }

void WakeEvent::Set() const noexcept {
  if (IsValid()) SetEvent(m_handle.Get());
}

void WakeEvent::Reset() const noexcept {
  if (IsValid()) ResetEvent(m_handle.Get());
}

bool WakeEvent::Wait(int milliseconds) const {
  if (!IsValid()) return false;
  return WaitForSingleObject(m_handle.Get(), static_cast<DWORD>(milliseconds)) == WAIT_OBJECT_0;
}

}  // namespace platform
