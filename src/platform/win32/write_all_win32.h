// Writing a whole buffer to a file, a pipe or a console handle.
#pragma once

#include <windows.h>

#include <string_view>
#include <system_error>

namespace platform::win32 {

// Writes all of `bytes` to `output`. A pipe in non-waiting mode (set perhaps by another
// program that shares it) takes nothing while it is full: the write is tried again shortly
// until it takes more. Returns the error of the write that failed.
[[nodiscard]] std::error_code WriteAll(HANDLE output, std::string_view bytes);

}  // namespace platform::win32
