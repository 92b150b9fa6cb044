#include <windows.h>

#include <cwchar>
#include <iterator>

#include "platform/app.h"
#include "platform/error.h"

namespace platform {

std::pair<ProcessStart, std::error_code> QueryProcessStart() {
  HMODULE module = GetModuleHandleW(nullptr);
  if (!module) return {{}, LastSystemError()};
  // GetCommandLineW sets no error: a missing line is the process's own state gone wrong.
  const wchar_t* commandLine = GetCommandLineW();
  if (!commandLine) return {{}, std::make_error_code(std::errc::invalid_argument)};
  return {ProcessStart{module, commandLine}, {}};
}

void EndProcessNow(int exitCode) {
  // Ends every thread where it stands, as a thread blocked in a write is never let go.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode));
  ExitProcess(static_cast<UINT>(exitCode));
}

std::wstring LocalTimeText() {
  SYSTEMTIME local;
  GetLocalTime(&local);
  wchar_t text[32];
  swprintf(text, std::size(text), L"%04u-%02u-%02u %02u:%02u:%02u", local.wYear, local.wMonth,
           local.wDay, local.wHour, local.wMinute, local.wSecond);
  return text;
}

int ExitStatusOf(int result) { return result; }

std::wstring LoadResourceText(unsigned id) {
  // Length 0 asks for a read-only pointer to the resource itself.
  const wchar_t* text = nullptr;
  int length = LoadStringW(GetModuleHandleW(nullptr), id, reinterpret_cast<LPWSTR>(&text), 0);
  if (length <= 0 || !text) return {};
  return std::wstring(text, static_cast<size_t>(length));
}

}  // namespace platform
