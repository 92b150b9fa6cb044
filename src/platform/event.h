// A manual-reset event that wakes a waiting thread; Set() is async-signal-safe.
//
// Calling cycle: construct, Create() once (it returns why the system could not make the
// event), then Set(), Reset() and Wait() from any thread. Before a successful Create() the
// event is empty: Set() and Reset() do nothing and Wait() returns false at once.
#pragma once

#include <system_error>

#include "platform/handle.h"

namespace platform {

class WakeEvent {
 public:
  WakeEvent() = default;
  ~WakeEvent() = default;
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  // Makes the system's event, not set.
  [[nodiscard]] std::error_code Create();

  void Set() const noexcept;
  void Reset() const noexcept;
  // Waits up to `milliseconds` for the event; true when it is set.
  bool Wait(int milliseconds) const;

  // The object that platform waits use: an event handle on Windows, a descriptor that is
  // readable while the event is set elsewhere.
  NativeHandle Native() const { return m_handle.Get(); }

 private:
  UniqueHandle m_handle;
};

}  // namespace platform
