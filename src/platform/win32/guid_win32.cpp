#include <objbase.h>
#include <windows.h>

#include "platform/guid.h"

namespace platform {

std::wstring CreateGuidText() {
  GUID guid;
  if (FAILED(CoCreateGuid(&guid))) return {};
  wchar_t text[256];
  if (StringFromGUID2(guid, text, 256) == 0) return {};
  return text;
}

}  // namespace platform
