// The one wait of the platform layer: for a system object, or for a wake event.
#pragma once

#include <system_error>
#include <utility>

#include "platform/event.h"
#include "platform/handle.h"

namespace platform {

enum class Waited { kReady, kWoken, kTimedOut, kFailed };

// Waits up to `milliseconds` (no limit when negative) for `object` to be ready (a descriptor
// that turns readable or reports an error, a handle that is signalled), or for `wake` to be set
// (with no wake event, for the object alone). What the object has ready comes before the
// wake-up. A signal does not cut the wait short. The error is set with kFailed only.
std::pair<Waited, std::error_code> WaitFor(NativeHandle object, const WakeEvent* wake,
                                           int milliseconds);

}  // namespace platform
