// Writing a whole buffer to a descriptor that may be non-blocking.
#pragma once

#include <string_view>

namespace platform::posix {

// Writes all of `bytes` to `fd`. Where the descriptor would block (O_NONBLOCK, set perhaps by
// another program that shares it), it waits until the descriptor takes more; an interrupted
// write is retried. Returns 0, or the errno of the write that failed.
int WriteAll(int fd, std::string_view bytes);

}  // namespace platform::posix
