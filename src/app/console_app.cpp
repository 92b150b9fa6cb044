/*
 * Fills theApp from the platform, cuts the session name out of an argument and reads two per-user
 * DWORD settings. Each reader opens the settings key anew and keeps nothing. They differ on
 * failure: the window setting falls back to false, the progress setting to no value, so a caller
 * can tell unset from off.
 */
#include "app/console_app.h"

#include <vector>

#include "common/text.h"
#include "platform/app.h"
#include "platform/settings.h"

CConsoleApp theApp;

namespace {

constexpr wchar_t kSessionOption[] = L"/Session:";
constexpr wchar_t kSessionManagerKeyFormat[] = L"Software\\Quorvane\\%s\\SessionManager\\";
constexpr wchar_t kHideValue[] = L"HideCommandLineWindow";
constexpr wchar_t kTerminalProgressValue[] = L"TerminalProgress";
constexpr size_t kDwordBytes = 4;

}  // namespace

bool CConsoleApp::Init() {
  platform::ProcessStart start;
  // Both members are set only after this check, so a failed call leaves them unchanged.
  if (!platform::QueryProcessStart(&start) || start.module == nullptr) return false;
  m_hInstance = start.module;
  m_strCommandLine = std::move(start.commandLine);
  return true;
}

std::wstring ParseSessionArgument(const std::wstring& argument) {
  // The name is whatever follows the first "/Session:", as it stands.
  size_t found = argument.find(kSessionOption);
  // A missing option and one with nothing after it both give an empty text. The match is
  // case-sensitive, and text before it is dropped: "x/Session:ab" gives "ab".
  if (found == std::wstring::npos) return {};
  return argument.substr(found + std::char_traits<wchar_t>::length(kSessionOption));
}

bool IsCommandLineWindowHidden(const std::wstring& displayName) {
  platform::UserSettingsKey key;
  if (!key.Open(common::FormatText(kSessionManagerKeyFormat, {displayName}))) return false;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (key.Query(kHideValue, &type, &data, kDwordBytes) != platform::QueryResult::kOk) return false;
  // The size must be checked before the four bytes are indexed below.
  if (type != common::kRegDword || data.size() != kDwordBytes) return false;
  return (data[0] | data[1] | data[2] | data[3]) != 0;
}

std::optional<bool> ReadTerminalProgressSetting(const std::wstring& displayName) {
  platform::UserSettingsKey key;
  if (!key.Open(common::FormatText(kSessionManagerKeyFormat, {displayName}))) return {};
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (key.Query(kTerminalProgressValue, &type, &data, kDwordBytes) != platform::QueryResult::kOk) {
    return {};
  }
  if (type != common::kRegDword || data.size() != kDwordBytes) return {};
  // A stored zero gives false, not an empty optional.
  return (data[0] | data[1] | data[2] | data[3]) != 0;
}
