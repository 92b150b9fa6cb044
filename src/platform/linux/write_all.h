// Writing a whole buffer to a descriptor that may be non-blocking.
#pragma once

#include <string_view>
#include <system_error>

namespace platform::posix {

// Writes all of `bytes` to `fd`. Where the descriptor would block (O_NONBLOCK, set perhaps by
// another program that shares it), it waits until the descriptor takes more; an interrupted
// write is retried. Returns the error of the write that failed.
[[nodiscard]] std::error_code WriteAll(int fd, std::string_view bytes);

}  // namespace platform::posix
