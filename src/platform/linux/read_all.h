// Reading a descriptor to its end.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>

namespace platform::posix {

// Appends to `bytes` what `fd` holds from its position on, until its end or until `bytes`
// holds `limit` bytes. Returns 0, or the errno of a read that failed (an interrupted read is
// retried).
inline int ReadAll(int fd, size_t limit, std::string* bytes) {
  char buffer[64 * 1024];
  while (bytes->size() < limit) {
    const ssize_t count = ::read(fd, buffer, std::min(sizeof buffer, limit - bytes->size()));
    if (count == 0) return 0;
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes->append(buffer, static_cast<size_t>(count));
  }
  return 0;
}

}  // namespace platform::posix
