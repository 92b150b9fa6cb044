#include <windows.h>

#include "platform/app.h"

namespace platform {

bool QueryProcessStart(ProcessStart* start) {
  HMODULE module = GetModuleHandleW(nullptr);
  const wchar_t* commandLine = GetCommandLineW();
  if (!module || !commandLine) return false;
  start->module = module;
  start->commandLine = commandLine;
  return true;
}

void EndProcessNow(int exitCode) {
  // Ends every thread where it stands, as a thread blocked in a write is never let go.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode));
  ExitProcess(static_cast<UINT>(exitCode));
}

std::wstring LoadResourceText(unsigned id) {
  // Length 0 asks for a read-only pointer to the resource itself.
  const wchar_t* text = nullptr;
  int length = LoadStringW(GetModuleHandleW(nullptr), id, reinterpret_cast<LPWSTR>(&text), 0);
  if (length <= 0 || !text) return {};
  return std::wstring(text, static_cast<size_t>(length));
}

}  // namespace platform
