// The system's own error of a failing call, kept beside the result the caller acts on, so that
// tests and a debugger can see the cause. Compare it with std::errc values: each platform's
// codes are equivalent to the portable conditions they stand for.
#pragma once

#include <string>
#include <system_error>

namespace platform {

// The error of the call that just failed (errno, or GetLastError()); read it at once, before
// anything else can change it.
std::error_code LastSystemError() noexcept;

// An error code that a call returned itself (posix_spawn, the registry calls).
std::error_code SystemError(int code) noexcept;

// The system's text for `error`, as the user is shown it: one line without a line break at
// its end. strerror's text on POSIX systems, the system message table's on Windows (empty
// when the table has none).
std::wstring ErrorText(const std::error_code& error);

// The same, with the text's inserts filled where the system's texts have them (Windows: "%1 is
// not a valid Win32 application."): the first with `subject`, such as the path of a program
// that could not be started, any other with an empty text. Never a bare "%1".
std::wstring ErrorText(const std::error_code& error, const std::wstring& subject);

}  // namespace platform
