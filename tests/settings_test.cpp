// The two per-user settings, read from the platform's real store.
#include "platform/settings.h"

#include <gtest/gtest.h>

#include <optional>

#include "app/console_app.h"
#include "common/text.h"
#include "session/converter_session.h"
#include "session/user_settings.h"
#include "support/settings_writer.h"

namespace {

#ifdef _WIN32
// Picks the expected result of the one HomeDir case stored without a NUL: an empty text where this
// is false, the full path where it is true.
constexpr bool kImportAddsNul = false;
#else
constexpr bool kImportAddsNul = true;
#endif

const std::wstring kSessionManager = L"Software\\Quorvane\\Brevandor\\SessionManager";
const std::wstring kCommon = L"Software\\Quorvane\\Brevandor\\Common";

std::vector<uint8_t> Dword(uint32_t v) {
  // Low byte first: Dword(1) gives {1, 0, 0, 0} and Dword(0x01000000) gives {0, 0, 0, 1}. The
  // casts keep only the low eight bits of each shifted value.
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// With its NUL, L"1" becomes the four bytes 0x31, 0, 0, 0: as long as a dword and not zero. The
// "text 1" cases can therefore be refused only by their type, not by their size.
std::vector<uint8_t> Utf16(const std::wstring& text, bool withNul = true) {
  return common::ToUtf16Le(text, withNul);
}

}  // namespace

// The window is hidden only for a value of dword type with exactly four bytes that are not all
// zero. The high-byte case fails if only the first byte is looked at; the cases of five and two
// bytes both start with 1, so reading them without a size check would hide the window.
TEST(SettingsTest, HideCommandLineWindow) {
  struct Case {
    const char* what;
    uint32_t type;
    std::vector<uint8_t> data;
    bool hidden;
  } cases[] = {
      {"dword 1", common::kRegDword, Dword(1), true},
      {"dword 0", common::kRegDword, Dword(0), false},
      {"dword high byte", common::kRegDword, Dword(0x01000000), true},
      {"text 1", common::kRegSz, Utf16(L"1"), false},
      {"binary 4 bytes", common::kRegBinary, Dword(1), false},
      {"dword data longer than 4 bytes", common::kRegDword, {1, 0, 0, 0, 0}, false},
      {"dword data of 2 bytes", common::kRegDword, {1, 0}, false},
  };
  for (const auto& c : cases) {
    // Made anew in each pass, so that no case sees the value an earlier one stored.
    TestSettings settings;
    settings.Set(kSessionManager, L"HideCommandLineWindow", c.type, c.data);
    EXPECT_EQ(IsCommandLineWindowHidden(ReadUserSettings(L"Brevandor")), c.hidden) << c.what;
    // The product name selects the key that is read, so a value stored for one product must not
    // hide the window of another.
    EXPECT_FALSE(IsCommandLineWindowHidden(ReadUserSettings(L"Other"))) << c.what;
  }
}

TEST(SettingsTest, HideCommandLineWindowMissing) {
  TestSettings settings;
  EXPECT_FALSE(IsCommandLineWindowHidden(ReadUserSettings(L"Brevandor")));  // no key at all
  settings.CreateKey(kSessionManager);
  EXPECT_FALSE(IsCommandLineWindowHidden(ReadUserSettings(L"Brevandor")));  // key without the value
}

// An unusable HomeDir reads as an empty text, the same as a missing one, and the session runner
// then starts nothing. Type, size, ending and content are each tried by a case of their own; the
// odd size, for example, is three bytes, which is one and a half UTF-16 units.
TEST(SettingsTest, HomeDir) {
  const std::wstring longest(259, L'x');  // with its NUL, exactly the 260-character buffer
  struct Case {
    const char* what;
    uint32_t type;
    std::vector<uint8_t> data;
    std::wstring homeDir;
  } cases[] = {
      {"text", common::kRegSz, Utf16(L"C:\\Lumaxel\\"), L"C:\\Lumaxel\\"},
      {"expandable text, not expanded", common::kRegExpandSz, Utf16(L"%HOME%\\x\\"),
       L"%HOME%\\x\\"},
      {"non-ASCII", common::kRegSz, Utf16(L"C:\\\xC9t\xE9\\"), L"C:\\\xC9t\xE9\\"},
      {"empty data", common::kRegSz, {}, L""},
      {"just the NUL", common::kRegSz, {0, 0}, L""},
      {"259 characters", common::kRegSz, Utf16(longest), longest},
      {"260 characters: too long", common::kRegSz, Utf16(longest + L"y"), L""},
      // The registry keeps a text as it was stored; importing a settings file gives it its NUL.
      {"no terminating NUL", common::kRegSz, Utf16(L"C:\\x\\", false),
       kImportAddsNul ? L"C:\\x\\" : L""},
      {"odd size", common::kRegSz, {'C', 0, 0}, L""},
      {"dword", common::kRegDword, Dword(7), L""},
      {"binary holding a text", common::kRegBinary, Utf16(L"C:\\x\\"), L""},
      {"blanks", common::kRegSz, Utf16(L"C:\\Program Files\\L x\\"), L"C:\\Program Files\\L x\\"},
      // The program path is quoted on the converter's command line: a quote would end it.
      {"a quote", common::kRegSz, Utf16(L"/opt/a\" b/"), L""},
      {"a quote at the end", common::kRegSz, Utf16(L"/opt/a/\""), L""},
  };
  for (const auto& c : cases) {
    TestSettings settings;
    settings.Set(kCommon, L"HomeDir", c.type, c.data);
    EXPECT_EQ(ReadHomeDir(ReadUserSettings(L"Brevandor")), c.homeDir) << c.what;
  }
}

TEST(SettingsTest, HomeDirMissing) {
  TestSettings settings;
  EXPECT_EQ(ReadHomeDir(ReadUserSettings(L"Brevandor")), L"");
  // The key now exists but holds a value of another name, which must not be taken for HomeDir.
  settings.Set(kCommon, L"Other", common::kRegSz, Utf16(L"C:\\x\\"));
  EXPECT_EQ(ReadHomeDir(ReadUserSettings(L"Brevandor")), L"");
}

TEST(SettingsTest, NamesCompareWithoutCase) {
  TestSettings settings;
  // Both the key path and the value name differ in case from the ones that are read.
  settings.Set(L"SOFTWARE\\quorvane\\BREVANDOR\\common", L"homedir", common::kRegSz,
               Utf16(L"D:\\x\\"));
  EXPECT_EQ(ReadHomeDir(ReadUserSettings(L"Brevandor")), L"D:\\x\\");
}

// A missing key or value is told apart from a failure by the system's error, on every platform.
TEST(SettingsTest, MissingKeysAndValuesKeepTheSystemsError) {
  TestSettings settings;
  // Creating this key also brings its parent into being but not its sibling Common, which gives
  // the test one key that is there and one that is not.
  settings.CreateKey(kSessionManager);
  platform::UserSettingsKey key;
  std::error_code error = key.Open(kCommon);
  EXPECT_EQ(error, std::errc::no_such_file_or_directory) << error.message();
  error = key.Open(L"Software\\Quorvane\\Brevandor");
  // The queries below name their subkeys relative to this open key, so the test stops here if it
  // did not open.
  ASSERT_FALSE(error) << error.message();
  uint32_t type = 0;
  std::vector<uint8_t> data;
  // Here the subkey exists and the value does not; in the next query the subkey itself is missing.
  // Both must give the same error.
  error = key.Query(L"SessionManager", L"HideCommandLineWindow", &type, &data, 4);
  EXPECT_EQ(error, std::errc::no_such_file_or_directory) << error.message();
  error = key.Query(L"Common", L"HomeDir", &type, &data, 4);
  EXPECT_EQ(error, std::errc::no_such_file_or_directory) << error.message();
}

// Unlike HideCommandLineWindow, where any dword but zero counts as set, only 0 and 1 mean
// something here: 2 gives no value, just like a wrong type or size.
TEST(SettingsTest, TerminalProgressIsOnOffOrUnset) {
  struct Case {
    const char* what;
    uint32_t type;
    std::vector<uint8_t> data;
    std::optional<bool> progress;
  } cases[] = {
      {"dword 0", common::kRegDword, Dword(0), false},
      {"dword 1", common::kRegDword, Dword(1), true},
      {"dword 2", common::kRegDword, Dword(2), std::nullopt},
      {"text 1", common::kRegSz, Utf16(L"1"), std::nullopt},
      {"dword of 2 bytes", common::kRegDword, {1, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    TestSettings settings;
    settings.Set(kSessionManager, L"TerminalProgress", c.type, c.data);
    EXPECT_EQ(ReadUserSettings(L"Brevandor").terminalProgress, c.progress) << c.what;
  }
  TestSettings settings;
  settings.CreateKey(kSessionManager);
  EXPECT_EQ(ReadUserSettings(L"Brevandor").terminalProgress, std::nullopt);
}

// The run's settings are a value: what the store holds afterwards changes nothing of it.
TEST(SettingsTest, TheRunsSettingsAreAValue) {
  TestSettings settings;
  settings.Set(kCommon, L"HomeDir", common::kRegSz, Utf16(L"/first/"));
  settings.Set(kSessionManager, L"HideCommandLineWindow", common::kRegDword, Dword(1));
  // Taken between the two rounds of writes, so it must go on giving the first values.
  const UserSettings run = ReadUserSettings(L"Brevandor");
  settings.Set(kCommon, L"HomeDir", common::kRegSz, Utf16(L"/second/"));
  settings.Set(kSessionManager, L"HideCommandLineWindow", common::kRegDword, Dword(0));
  EXPECT_EQ(ReadHomeDir(run), L"/first/");
  EXPECT_TRUE(IsCommandLineWindowHidden(run));
  EXPECT_EQ(ReadHomeDir(ReadUserSettings(L"Other")), L"");  // another product's
  // A fresh read shows that the second write did reach the store, so the old path above comes from
  // the value held in the run's settings.
  EXPECT_EQ(ReadHomeDir(ReadUserSettings(L"Brevandor")), L"/second/");
}
