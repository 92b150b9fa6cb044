#include <windows.h>

#include <utility>

#include "platform/error.h"
#include "platform/event.h"
#include "platform/wait.h"

namespace platform {

std::error_code WakeEvent::Create() {
  UniqueHandle made(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!made) return LastSystemError();
  m_handle = std::move(made);
  return {};
}

void WakeEvent::Set() const noexcept {
  if (m_handle) SetEvent(m_handle.Get());
}

void WakeEvent::Reset() const noexcept {
  if (m_handle) ResetEvent(m_handle.Get());
}

bool WakeEvent::Wait(int milliseconds) const {
  return m_handle && WaitFor(m_handle.Get(), nullptr, milliseconds).first == Waited::kReady;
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
