// Globally unique identifiers.
#pragma once

#include <string>

namespace platform {

// A new random GUID as {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} in upper case, or an empty
// text when none could be made.
std::wstring CreateGuidText();

}  // namespace platform
