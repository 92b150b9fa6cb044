#include <windows.h>

#include <stdexcept>

#include "platform/event.h"

namespace platform {
namespace {

HANDLE Handle(intptr_t native) { return reinterpret_cast<HANDLE>(native); }

}  // namespace

WakeEvent::WakeEvent() {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!event) throw std::runtime_error("CreateEvent");
  m_native = reinterpret_cast<intptr_t>(event);
}

WakeEvent::~WakeEvent() { CloseHandle(Handle(m_native)); }

void WakeEvent::Set() const noexcept { SetEvent(Handle(m_native)); }

void WakeEvent::Reset() const noexcept { ResetEvent(Handle(m_native)); }

bool WakeEvent::Wait(int milliseconds) const {
  return WaitForSingleObject(Handle(m_native), static_cast<DWORD>(milliseconds)) == WAIT_OBJECT_0;
}

}  // namespace platform
