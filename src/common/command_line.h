// Windows command lines: quoting a value and splitting a line into arguments by the
// rules of the Windows C runtime.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace common {

// The text to write between two double quotes so that the argument splitter gives back
// `value` exactly: backslashes in front of a quote or of the closing quote are doubled and
// a quote becomes \".
std::wstring EscapeForQuotes(std::wstring_view value);

// Splits a command line as the C runtime does for argv: the program name ends at the first
// blank outside quotes and takes no escapes; the other arguments follow the backslash and
// quote rules (2n backslashes and a quote give n backslashes and toggle quoting, 2n+1 give n
// backslashes and a literal quote, "" inside quotes gives a literal quote).
std::vector<std::wstring> SplitCommandLine(std::wstring_view line);

}  // namespace common
