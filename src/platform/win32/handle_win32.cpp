/*
 * Closes a native handle; the result of CloseHandle is dropped.
 */
#include <windows.h>

#include "platform/handle.h"

namespace platform {

void CloseNativeHandle(NativeHandle handle) noexcept { CloseHandle(handle); }

}  // namespace platform
