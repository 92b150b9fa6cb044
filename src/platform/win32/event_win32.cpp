/*
 * Wraps a manual-reset event and waits on a handle, alone or with such an event. WakeEvent::Wait
 * goes through WaitFor too. It reduces the outcome to a bool, so a timeout and a failed wait look
 * alike.
 */
#include <windows.h>

#include "platform/error.h"
#include "platform/event.h"
#include "platform/wait.h"

namespace platform {

// Manual reset: once set, it stays signalled for later waits until Reset.
WakeEvent::WakeEvent() : m_handle(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  if (!m_handle) m_creationError = LastSystemError();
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
  return IsValid() && WaitFor(m_handle.Get(), nullptr, milliseconds).first == Waited::kReady;
}

std::pair<Waited, std::error_code> WaitFor(NativeHandle object, const WakeEvent* wake,
                                           int milliseconds) {
  const HANDLE handles[2] = {object, wake ? wake->Native() : nullptr};
  // Any negative value waits without limit; 0 only tests the state.
  const DWORD timeout = milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds);
  // When both are signalled the lower index is reported, so `object` wins over `wake`.
  switch (WaitForMultipleObjects(wake ? 2 : 1, handles, FALSE, timeout)) {
    case WAIT_OBJECT_0:
      return {Waited::kReady, {}};
    case WAIT_OBJECT_0 + 1:
      return {Waited::kWoken, {}};
    case WAIT_TIMEOUT:
      return {Waited::kTimedOut, {}};
    default:
      return {Waited::kFailed, LastSystemError()};
  }
}

}  // namespace platform
