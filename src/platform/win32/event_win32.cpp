#include <windows.h>

#include "platform/event.h"

namespace platform {
namespace {

HANDLE Handle(intptr_t native) { return reinterpret_cast<HANDLE>(native); }

}  // namespace

WakeEvent::WakeEvent()
    : m_native(reinterpret_cast<intptr_t>(CreateEventW(nullptr, TRUE, FALSE, nullptr))) {}

WakeEvent::~WakeEvent() {
  if (IsValid()) CloseHandle(Handle(m_native));
}

bool WakeEvent::IsValid() const { return m_native != 0; }

void WakeEvent::Set() const noexcept { SetEvent(Handle(m_native)); }

void WakeEvent::Reset() const noexcept { ResetEvent(Handle(m_native)); }

bool WakeEvent::Wait(int milliseconds) const {
  if (!IsValid()) return false;
  return WaitForSingleObject(Handle(m_native), static_cast<DWORD>(milliseconds)) == WAIT_OBJECT_0;
}

}  // namespace platform
