/*
 * Opens the product's key once and reads each value through a helper that checks its type and
 * size, so a missing or malformed value leaves the others unaffected. ReadUserSettings() collects
 * the values, the location and the skipped lines into one struct and prints nothing.
 * ReportSkippedLines() works later from that struct alone, without opening the key again.
 */
#include "session/user_settings.h"

#include <cstdint>
#include <cstdio>

#include "common/reg_types.h"
#include "common/text.h"
#include "platform/settings.h"
#include "protocol/names.h"

namespace {

constexpr wchar_t kBranchFormat[] = L"Software\\%s\\%s";
constexpr wchar_t kCommonKey[] = L"Common";
constexpr wchar_t kSessionManagerKey[] = L"SessionManager";
constexpr wchar_t kHomeDirValue[] = L"HomeDir";
constexpr wchar_t kHideValue[] = L"HideCommandLineWindow";
constexpr wchar_t kTerminalProgressValue[] = L"TerminalProgress";
constexpr wchar_t kDetailedLogValue[] = L"DetailedLog";
// The install folder's buffer: 260 characters with the terminating NUL.
constexpr size_t kHomeDirBufferBytes = 260 * 2;
constexpr size_t kDwordBytes = 4;

std::wstring HomeDir(const platform::UserSettingsKey& key) {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (key.Query(kCommonKey, kHomeDirValue, &type, &data, kHomeDirBufferBytes)) return {};
  if (type != common::kRegSz && type != common::kRegExpandSz) return {};
  // Must come before the NUL check below: zero is an even size, so data.size() - 2 would wrap
  // around and index far outside the vector.
  if (data.empty()) return {};
  // A stored text must be whole UTF-16 characters ending with its NUL.
  if (data.size() % 2 != 0 || data[data.size() - 2] != 0 || data[data.size() - 1] != 0) return {};
  std::wstring homeDir = common::FromUtf16Le(data.data(), data.size());
  // The program path is quoted on the converter's command line and cannot carry a quote.
  if (homeDir.find(L'"') != std::wstring::npos) return {};
  return homeDir;
}

// A REG_DWORD of exactly four bytes.
std::optional<uint32_t> Dword(const platform::UserSettingsKey& key, const wchar_t* subkey,
                              const wchar_t* name) {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (key.Query(subkey, name, &type, &data, kDwordBytes)) return std::nullopt;
  // The size check also guards the four indexed reads below, as a shorter value would be read past
  // its end.
  if (type != common::kRegDword || data.size() != kDwordBytes) return std::nullopt;
  // The lowest byte comes first: 01 02 00 00 gives 0x0201, or 513. The top byte is cast before its
  // shift because 0x80 or more would not fit in a signed int.
  return data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
}

}  // namespace

std::wstring SettingsBranch(const std::wstring& displayName) {
  return common::FormatText(kBranchFormat, {APP_VENDOR_NAME, displayName});
}

std::wstring SettingsLocation(const std::wstring& displayName) {
  return platform::UserSettingsLocation(SettingsBranch(displayName));
}

UserSettings ReadUserSettings(const std::wstring& displayName) {
  UserSettings settings;
  const std::wstring branch = SettingsBranch(displayName);
  settings.location = SettingsLocation(displayName);
  settings.locationNote = platform::UserSettingsLocationNote();
  platform::UserSettingsKey key;
  const std::error_code error = key.Open(branch);
  // Taken before the error check, so that the early return carries them too.
  settings.skippedLines = key.SkippedLines();
  settings.skippedLineCount = key.SkippedLineCount();
  if (error) {
    if (error != std::errc::no_such_file_or_directory) settings.error = error;
    return settings;
  }
  settings.homeDir = HomeDir(key);
  // A missing or malformed value counts as 0 here, while any other number, 2 as well as 1, turns
  // the setting on.
  settings.hideCommandLineWindow = Dword(key, kSessionManagerKey, kHideValue).value_or(0) != 0;
  const std::optional<uint32_t> progress = Dword(key, kSessionManagerKey, kTerminalProgressValue);
  // An empty optional equals neither number, so the dereference is reached only with a value. A
  // stored 2 leaves the setting unset rather than true.
  if (progress == 0u || progress == 1u) settings.terminalProgress = *progress == 1;
  settings.detailedLog = Dword(key, kSessionManagerKey, kDetailedLogValue).value_or(0) != 0;
  return settings;
}

void ReportSkippedLines(const UserSettings& settings) {
  for (size_t line : settings.skippedLines) {
    const std::wstring text = common::FormatText(L"-- Settings file %s, line %d: not understood\n",
                                                 {settings.location, static_cast<long long>(line)});
    std::fputs(common::ToUtf8(text).c_str(), stderr);
  }
  // With 12 lines skipped and 10 of them listed, this reports 2 more. The comparison also keeps
  // the unsigned subtraction from wrapping.
  if (settings.skippedLineCount > settings.skippedLines.size()) {
    const std::wstring text = common::FormatText(
        L"-- Settings file %s: %d more lines not understood\n",
        {settings.location,
         static_cast<long long>(settings.skippedLineCount - settings.skippedLines.size())});
    std::fputs(common::ToUtf8(text).c_str(), stderr);
  }
  std::fflush(stderr);
}
