// Globally unique identifiers.
#pragma once

#include <string>
#include <system_error>
#include <utility>

namespace platform {

// A new random GUID as {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} in upper case, or the error
// that kept the system from making one (the text is then empty).
[[nodiscard]] std::pair<std::wstring, std::error_code> CreateGuidText();

}  // namespace platform
