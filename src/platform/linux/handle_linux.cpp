#include <unistd.h>

#include "platform/handle.h"

namespace platform {

// close() is not retried after EINTR: on Linux the descriptor is released either way.
void CloseNativeHandle(NativeHandle handle) noexcept { ::close(handle); }

}  // namespace platform
