// The application object: what the program is initialised against before anything else.
#pragma once

#include <optional>
#include <string>

#include "platform/app.h"

class CConsoleApp {
 public:
  CConsoleApp() = default;

  // Takes the program's module and full command line from the platform; false on failure.
  bool Init();

  platform::ModuleHandle m_hInstance = nullptr;
  std::wstring m_strCommandLine;
};

extern CConsoleApp theApp;

// The session name from the one command-line argument, or an empty text.
std::wstring ParseSessionArgument(const std::wstring& argument);

// The per-user setting that hides the console window.
bool IsCommandLineWindowHidden(const std::wstring& displayName);

// The per-user setting that turns the progress in the terminal's tab on (true) or off
// (false); nothing when it is absent or not a DWORD.
std::optional<bool> ReadTerminalProgressSetting(const std::wstring& displayName);
