// A manual-reset event that wakes a waiting thread; Set() is async-signal-safe.
// Construction never throws: when the system cannot make the event, IsValid() is false, Set()
// and Reset() do nothing and Wait() returns false at once. Check IsValid() before relying on it.
#pragma once

#include <system_error>

#include "platform/handle.h"

namespace platform {

class WakeEvent {
 public:
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  bool IsValid() const;
  // Why the event could not be made.
  std::error_code CreationError() const { return m_creationError; }

  void Set() const noexcept;
  void Reset() const noexcept;
  // Waits up to `milliseconds` for the event; true when it is set.
  bool Wait(int milliseconds) const;

  // The object that platform waits use: an event handle on Windows, a descriptor that is
  // readable while the event is set elsewhere.
  NativeHandle Native() const { return m_handle.Get(); }

 private:
  UniqueHandle m_handle;
  std::error_code m_creationError;
};

}  // namespace platform
