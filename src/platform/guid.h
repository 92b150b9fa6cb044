// Globally unique identifiers.
#pragma once

#include <string>
#include <system_error>

namespace platform {

// A new random GUID as {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} in upper case, or an empty
// text when none could be made; `error`, when given, then tells why.
std::wstring CreateGuidText(std::error_code* error = nullptr);

}  // namespace platform
