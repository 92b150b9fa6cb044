/*
 * Makes a new GUID as text; an empty result means failure, explained in `error` if given.
 */
#include <objbase.h>
#include <windows.h>

#include "platform/error.h"
#include "platform/guid.h"

namespace platform {

std::wstring CreateGuidText(std::error_code* error) {
  GUID guid;
  const HRESULT result = CoCreateGuid(&guid);
  if (FAILED(result)) {
    if (error) *error = SystemError(static_cast<int>(result));
    return {};
  }
  // Ample: the braced form takes 38 characters and a NUL.
  wchar_t text[256];
  if (StringFromGUID2(guid, text, 256) == 0) {
    if (error) *error = SystemError(ERROR_INSUFFICIENT_BUFFER);
    return {};
  }
  return text;
}

}  // namespace platform
