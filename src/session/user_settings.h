// Every per-user setting of the product, read through this one place on every platform.
//
// The settings live below HKEY_CURRENT_USER\Software\<maker>\<product> (the names of
// protocol/names.h): in the registry on Windows, in a settings file in the registry editor's
// export format on Linux (its grammar is in common/reg_file.h).
#pragma once

#include <optional>
#include <string>
#include <system_error>
#include <vector>

struct UserSettings {
  // Common\HomeDir: the converter's install folder; empty when not set or not usable (not
  // text, longer than 259 characters, or holding a '"').
  std::wstring homeDir;
  // SessionManager\HideCommandLineWindow: a REG_DWORD, not 0 hides the console window.
  bool hideCommandLineWindow = false;
  // SessionManager\TerminalProgress: a REG_DWORD, 0 never, 1 always; none when missing or
  // anything else.
  std::optional<bool> terminalProgress;
  // SessionManager\DetailedLog: a REG_DWORD, not 0 writes plain output as a log (times,
  // percentage lines, an end line).
  bool detailedLog = false;
  // Where the settings were looked for, as the user finds them, and why there rather than
  // where the environment points (empty when nothing was passed over).
  std::wstring location;
  std::wstring locationNote;
  // Why they could not be read, when they are there (not for a missing file or key).
  std::error_code error;
  // The first lines of the settings file under the product's keys that set nothing, and how
  // many set nothing in all.
  std::vector<size_t> skippedLines;
  size_t skippedLineCount = 0;
};

// Reads the settings of product `displayName`, telling nothing. The program reads them once,
// at its start, and hands the value to whatever needs it.
UserSettings ReadUserSettings(const std::wstring& displayName);

// Tells the first lines of the settings file that were not understood, on standard error,
// then how many more there were.
void ReportSkippedLines(const UserSettings& settings);

// The key path of the product's settings, relative to the current user's root.
std::wstring SettingsBranch(const std::wstring& displayName);

// Where the settings of product `displayName` are looked for, as the user finds them: the
// settings file on Linux, the registry key on Windows.
std::wstring SettingsLocation(const std::wstring& displayName);
