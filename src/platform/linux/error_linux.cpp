#include <cerrno>

#include "common/text.h"
#include "platform/error.h"

namespace platform {

std::error_code LastSystemError() noexcept { return SystemError(errno); }

std::error_code SystemError(int code) noexcept {
  return std::error_code(code, std::system_category());
}

// The system category's message is strerror's text.
std::wstring ErrorText(const std::error_code& error) { return common::FromUtf8(error.message()); }

// strerror's texts have no inserts.
std::wstring ErrorText(const std::error_code& error, const std::wstring&) {
  return ErrorText(error);
}

}  // namespace platform
