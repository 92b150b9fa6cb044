// The application object: what the program is initialised against before anything else.
#pragma once

#include <string>

#include "platform/app.h"
#include "session/user_settings.h"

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

// What the one command-line argument asks for besides a session: the usage (--help, -h, /?),
// the version (--version, -V), or nothing.
enum class InformationRequest { kNone, kHelp, kVersion };
InformationRequest ParseInformationArgument(const std::wstring& argument);

// The per-user setting that hides the console window, of the run's `settings`.
bool IsCommandLineWindowHidden(const UserSettings& settings);
