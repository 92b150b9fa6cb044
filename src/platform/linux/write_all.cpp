#include "platform/linux/write_all.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.h"
#include "platform/linux/poll_wait.h"

namespace platform::posix {

std::error_code WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return SystemError(EIO);  // takes nothing and says no more
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return LastSystemError();
    // Full: wait until it takes more. A descriptor that fails meanwhile fails the next write.
    pollfd out{fd, POLLOUT, 0};
    if (PollWithoutInterruption(&out, 1, -1) < 0) return LastSystemError();
  }
  return {};
}

}  // namespace platform::posix
