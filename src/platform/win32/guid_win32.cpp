#include <objbase.h>
#include <windows.h>

#include "platform/error.h"
#include "platform/guid.h"

namespace platform {

std::pair<std::wstring, std::error_code> CreateGuidText() {
  GUID guid;
  const HRESULT result = CoCreateGuid(&guid);
  if (FAILED(result)) {
    return {std::wstring(), SystemError(static_cast<int>(result))};
  }
  wchar_t text[256];
  if (StringFromGUID2(guid, text, 256) == 0) {
    return {std::wstring(), SystemError(ERROR_INSUFFICIENT_BUFFER)};
  }
  return {text, {}};
}

}  // namespace platform
