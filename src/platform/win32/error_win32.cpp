#include <windows.h>

#include <string>

#include "common/text.h"
#include "platform/error.h"

namespace platform {
namespace {

// The system message table's text for `code` in the default language, as one line without
// the line break that the table's texts end with; an empty text when the table has none.
// With a `subject`, the text's inserts are filled: %1 with it, any other with an empty text;
// without, they are left as they stand.
std::wstring SystemMessage(DWORD code, const std::wstring* subject = nullptr) {
  // One argument for each insert a text can have (%1 to %99), every one a text, so that no
  // insert reads past them or through anything but a text, whatever its format.
  constexpr size_t kMaxInserts = 99;
  static const wchar_t kEmpty[] = L"";
  DWORD_PTR arguments[kMaxInserts];
  for (DWORD_PTR& argument : arguments) argument = reinterpret_cast<DWORD_PTR>(kEmpty);
  if (subject) arguments[0] = reinterpret_cast<DWORD_PTR>(subject->c_str());
  wchar_t* buffer = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                      (subject ? FORMAT_MESSAGE_ARGUMENT_ARRAY : FORMAT_MESSAGE_IGNORE_INSERTS);
  DWORD length = FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0,
                                reinterpret_cast<va_list*>(subject ? arguments : nullptr));
  std::wstring text = length && buffer ? std::wstring(buffer, length) : std::wstring();
  if (buffer) LocalFree(buffer);
  // A text of several lines (rare) is joined into one.
  for (wchar_t& c : text) {
    if (c == L'\r' || c == L'\n') c = L' ';
  }
  text.erase(text.find_last_not_of(L' ') + 1);
  return text;
}

// Windows error codes, with their text from the system and the portable condition each one
// stands for (where there is one).
class WindowsErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "windows"; }

  std::string message(int code) const override {
    const std::wstring text = SystemMessage(static_cast<DWORD>(code));
    return text.empty() ? "Windows error " + std::to_string(code) : common::ToUtf8(text);
  }

  std::error_condition default_error_condition(int code) const noexcept override {
    switch (static_cast<DWORD>(code)) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
        return std::errc::no_such_file_or_directory;
      case ERROR_ACCESS_DENIED:
        return std::errc::permission_denied;
      case ERROR_INVALID_HANDLE:
        return std::errc::bad_file_descriptor;
      case ERROR_NOT_ENOUGH_MEMORY:
      case ERROR_OUTOFMEMORY:
        return std::errc::not_enough_memory;
      case ERROR_TOO_MANY_OPEN_FILES:
        return std::errc::too_many_files_open;
      case ERROR_INVALID_PARAMETER:
      case ERROR_INVALID_NAME:
      case ERROR_BAD_PATHNAME:
        return std::errc::invalid_argument;
      case ERROR_FILE_EXISTS:
      case ERROR_ALREADY_EXISTS:
        return std::errc::file_exists;
      case ERROR_DIRECTORY:
        return std::errc::not_a_directory;
      case ERROR_FILENAME_EXCED_RANGE:
        return std::errc::filename_too_long;
      case ERROR_BAD_EXE_FORMAT:
        return std::errc::executable_format_error;
      case ERROR_BROKEN_PIPE:
      case ERROR_NO_DATA:
      case ERROR_PIPE_NOT_CONNECTED:
        return std::errc::broken_pipe;
      case ERROR_PIPE_BUSY:
        return std::errc::device_or_resource_busy;
      case ERROR_MORE_DATA:
        return std::errc::message_size;
      case ERROR_OPERATION_ABORTED:
        return std::errc::operation_canceled;
      case ERROR_SEM_TIMEOUT:
      case ERROR_TIMEOUT:
      case WAIT_TIMEOUT:
        return std::errc::timed_out;
      case ERROR_NOT_SUPPORTED:
        return std::errc::not_supported;
      default:
        return std::error_condition(code, *this);
    }
  }
};

const std::error_category& WindowsErrors() noexcept {
  static const WindowsErrorCategory category;
  return category;
}

}  // namespace

std::error_code LastSystemError() noexcept { return SystemError(static_cast<int>(GetLastError())); }

std::error_code SystemError(int code) noexcept { return std::error_code(code, WindowsErrors()); }

std::wstring ErrorText(const std::error_code& error) {
  if (error.category() == WindowsErrors()) return SystemMessage(static_cast<DWORD>(error.value()));
  return common::FromUtf8(error.message());
}

std::wstring ErrorText(const std::error_code& error, const std::wstring& subject) {
  if (error.category() == WindowsErrors()) {
    return SystemMessage(static_cast<DWORD>(error.value()), &subject);
  }
  return ErrorText(error);
}

}  // namespace platform
