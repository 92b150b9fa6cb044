/*
 * Wraps errno values in std::system_category, so callers can compare them with std::errc
 * conditions.
 */
#include <cerrno>

#include "platform/error.h"

namespace platform {

std::error_code LastSystemError() noexcept { return SystemError(errno); }

std::error_code SystemError(int code) noexcept {
  return std::error_code(code, std::system_category());
}

}  // namespace platform
