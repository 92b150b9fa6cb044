#include "platform/posix/reg_file.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

namespace platform::posix {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr char kKey[] = "[HKEY_CURRENT_USER\\Software\\Test]\n";
constexpr wchar_t kPath[] = L"Software\\Test";

std::string WithHeader(const std::string& body) {
  return "Windows Registry Editor Version 5.00\n\n" + body;
}

// A file whose body follows the key Software\Test.
RegFile ParseInKey(const std::string& body) { return RegFile::Parse(WithHeader(kKey + body)); }

// The bytes a REG_SZ holds: UTF-16LE and the terminating NUL.
Bytes Sz(std::u16string_view text) {
  Bytes out;
  for (char16_t unit : text) {
    out.push_back(static_cast<uint8_t>(unit & 0xFF));
    out.push_back(static_cast<uint8_t>(unit >> 8));
  }
  out.insert(out.end(), {0, 0});
  return out;
}

Bytes Dword(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

void ExpectValue(const RegFile& file, const std::wstring& path, const std::wstring& name,
                 uint32_t type, const Bytes& data) {
  const RegValue* value = file.Find(path, name);
  ASSERT_NE(value, nullptr) << "value missing";
  EXPECT_EQ(value->type, type);
  EXPECT_EQ(value->data, data);
}

TEST(RegFileTest, ValueTypes) {
  struct Case {
    const char* line;
    std::wstring name;
    uint32_t type;
    Bytes data;
  };
  const Case cases[] = {
      {R"("v"="text")", L"v", 1, Sz(u"text")},
      {R"("v"="")", L"v", 1, {0, 0}},
      {R"("v"="C:\\Dir\\")", L"v", 1, Sz(u"C:\\Dir\\")},
      {R"("v"="say \"hi\" = ok")", L"v", 1, Sz(u"say \"hi\" = ok")},
      {R"("v"="semi;colon [x] @")", L"v", 1, Sz(u"semi;colon [x] @")},
      {R"("v"=dword:0000002a)", L"v", 4, Dword(42)},
      {R"("v"=dword:1)", L"v", 4, Dword(1)},
      {R"("v"=dword:FFFFFFFF)", L"v", 4, Dword(0xFFFFFFFF)},
      {R"("v"=dword:12345678)", L"v", 4, {0x78, 0x56, 0x34, 0x12}},
      {R"("v"=DWORD:0000000a)", L"v", 4, Dword(10)},
      {R"("v"=hex:01,02,ff)", L"v", 3, {0x01, 0x02, 0xFF}},
      {R"("v"=hex:)", L"v", 3, {}},
      {R"("v"=hex:Ab, 0c ,7F)", L"v", 3, {0xAB, 0x0C, 0x7F}},
      {R"("v"=hex(2):25,00,41,00,25,00,00,00)", L"v", 2, Sz(u"%A%")},
      {R"("v"=hex(7):61,00,00,00,62,00,00,00,00,00)", L"v", 7, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
      {R"("v"=hex(b):01,00,00,00,00,00,00,80)", L"v", 11, {1, 0, 0, 0, 0, 0, 0, 0x80}},
      {R"("v"=hex(4):01,02)", L"v", 4, {1, 2}},  // stored as given, even with a "wrong" size
      {R"("v"=hex(0):)", L"v", 0, {}},
      {R"("v"=HEX(100):aa)", L"v", 0x100, {0xAA}},
      {R"(@="default")", L"", 1, Sz(u"default")},
      {R"(@=dword:00000007)", L"", 4, Dword(7)},
      {R"("@"=dword:00000002)", L"@", 4, Dword(2)},
      {R"("q\"uo\\te"=dword:00000003)", L"q\"uo\\te", 4, Dword(3)},
      {R"("sp ace"=dword:00000004)", L"sp ace", 4, Dword(4)},
      {"\t  \"v\"=dword:00000005  \t", L"v", 4, Dword(5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const RegFile file = ParseInKey(std::string(c.line) + "\n");
    ExpectValue(file, kPath, c.name, c.type, c.data);
  }
}

TEST(RegFileTest, DefaultValueAndValueNamedAtAreDistinct) {
  const RegFile file = ParseInKey("\"@\"=dword:00000001\n");
  EXPECT_EQ(file.Find(kPath, L""), nullptr);
  EXPECT_NE(file.Find(kPath, L"@"), nullptr);
}

TEST(RegFileTest, NonAsciiTextBecomesUtf16) {
  // e-acute (2 bytes in UTF-8), euro sign (3), grinning face U+1F600 (4, a surrogate pair).
  const RegFile file = ParseInKey("\"v\"=\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"\n");
  ExpectValue(file, kPath, L"v", 1, {0xE9, 0x00, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0x00});
}

// The same file in every accepted encoding and line end.
// clang-format off
#define SAMPLE(P)                                                       \
  P##"Windows Registry Editor Version 5.00\r\n"                         \
  P##"; exported settings\r\n"                                          \
  P##"\r\n"                                                             \
  P##"[HKEY_CURRENT_USER\\Software\\Quorvane\\Brevandor\\Common]\r\n"   \
  P##"\"Title\"=\"Caf\u00e9 \u20ac \U0001F600\"\r\n"                    \
  P##"\"Count\"=dword:00000010\r\n"                                     \
  P##"\"Blob\"=hex:de,ad,\\\r\n"                                        \
  P##"  be,ef\r\n"                                                      \
  P##"@=\"root\"\r\n"                                                   \
  P##"\r\n"                                                             \
  P##"[HKEY_CURRENT_USER\\Software\\Quorvane\\\u0416\u00e9]\r\n"        \
  P##"\"\u00c5ngstr\u00f6m\"=dword:00000001\r\n"                        \
  P##"\r\n"                                                             \
  P##"[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n"                        \
  P##"\"Ignored\"=dword:00000001\r\n"
// clang-format on

// The code units of a string literal as little-endian bytes; `crlf` false turns CR LF into LF.
template <typename Char, size_t N>
std::string RawBytes(const Char (&text)[N], bool crlf = true) {
  std::string out;
  for (size_t i = 0; i + 1 < N; ++i) {  // without the literal's own terminator
    if (!crlf && text[i] == '\r') continue;
    for (size_t b = 0; b < sizeof(Char); ++b) out.push_back(static_cast<char>(text[i] >> (8 * b)));
  }
  return out;
}

TEST(RegFileTest, EncodingsAndLineEndsGiveTheSameStore) {
  const struct {
    const char* label;
    std::string bytes;
  } inputs[] = {
      {"UTF-8 CRLF", RawBytes(SAMPLE(u8))},
      {"UTF-8 LF", RawBytes(SAMPLE(u8), false)},
      {"UTF-8 BOM CRLF", "\xEF\xBB\xBF" + RawBytes(SAMPLE(u8))},
      {"UTF-8 BOM LF", "\xEF\xBB\xBF" + RawBytes(SAMPLE(u8), false)},
      {"UTF-16LE CRLF", "\xFF\xFE" + RawBytes(SAMPLE(u))},
      {"UTF-16LE LF", "\xFF\xFE" + RawBytes(SAMPLE(u), false)},
  };
  const std::wstring common = L"Software\\Quorvane\\Brevandor\\Common";
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.label);
    const RegFile file = RegFile::Parse(input.bytes);
    ExpectValue(file, common, L"Title", 1, {'C',  0,    'a', 0, 'f',  0,    0xE9, 0,    ' ', 0,
                                            0xAC, 0x20, ' ', 0, 0x3D, 0xD8, 0x00, 0xDE, 0,   0});
    ExpectValue(file, common, L"Count", 4, Dword(16));
    ExpectValue(file, common, L"Blob", 3, {0xDE, 0xAD, 0xBE, 0xEF});
    ExpectValue(file, common, L"", 1, Sz(u"root"));
    ExpectValue(file, L"Software\\Quorvane\\\u0436\u00c9", L"\u00e5NGSTR\u00d6M", 4, Dword(1));
    EXPECT_FALSE(file.HasKey(L"Software\\Other"));
    EXPECT_EQ(file.Find(L"Software\\Other", L"Ignored"), nullptr);
  }
}

TEST(RegFileTest, UnusableEncodingGivesEmptyStore) {
  const std::string good = WithHeader(std::string(kKey) + "\"v\"=\"x\"\n");
  ASSERT_TRUE(RegFile::Parse(good).HasKey(kPath));  // the baseline the cases below corrupt

  const std::string utf16 = "\xFF\xFE" + RawBytes(
                                             u"Windows Registry Editor Version 5.00\n"
                                             u"[HKEY_CURRENT_USER\\Software\\Test]\n");
  const std::string cases[] = {
      WithHeader(std::string(kKey) + "\"v\"=\"\x80\"\n"),              // stray continuation byte
      WithHeader(std::string(kKey) + "\"v\"=\"\xC3\"\n"),              // cut two-byte sequence
      WithHeader(std::string(kKey) + "\"v\"=\"\xC0\xAF\"\n"),          // overlong
      WithHeader(std::string(kKey) + "\"v\"=\"\xED\xA0\x80\"\n"),      // encoded surrogate
      WithHeader(std::string(kKey) + "\"v\"=\"\xF4\x90\x80\x80\"\n"),  // above U+10FFFF
      WithHeader(std::string(kKey) + "; \xFF in a comment\n"),         // never valid in UTF-8
      good + "\xE2\x82",                                               // cut at the end
      utf16 + "x",                                                     // odd byte count
      utf16 + RawBytes(u"\"v\"=\"") + "\x3D\xD8" + RawBytes(u"\"\n"),  // lone high surrogate
      utf16 + "\x3D\xD8",                                              // high surrogate at the end
      utf16 + RawBytes(u"\"v\"=\"") + std::string("\x00\xDE", 2) +
          RawBytes(u"\"\n"),                         // lone low surrogate
      "\xFE\xFF" + RawBytes(u"\u5700\u6900\u6e00"),  // UTF-16BE is not accepted
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const RegFile file = RegFile::Parse(cases[i]);
    EXPECT_FALSE(file.HasKey(kPath));
    EXPECT_FALSE(file.HasKey(L""));
  }
}

TEST(RegFileTest, MissingHeaderGivesEmptyStore) {
  const std::string body = std::string(kKey) + "\"v\"=dword:00000001\n";
  const std::string cases[] = {
      "",
      body,
      "; comment first\nWindows Registry Editor Version 5.00\n" + body,
      "REGEDIT4\n" + body,
      "Windows Registry Editor Version 4.00\n" + body,
      "windows registry editor version 5.00\n" + body,
      "Windows Registry Editor Version 5.00 extra\n" + body,
      body + "Windows Registry Editor Version 5.00\n",
      RawBytes(u"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Software\\Test]\n"),
  };
  for (const std::string& input : cases) {
    SCOPED_TRACE(input);
    const RegFile file = RegFile::Parse(input);
    EXPECT_FALSE(file.HasKey(kPath));
    EXPECT_EQ(file.Find(kPath, L"v"), nullptr);
  }
}

TEST(RegFileTest, BlankLinesBeforeHeaderAreAllowed) {
  const RegFile file = RegFile::Parse("\n \t\r\n\r\n  Windows Registry Editor Version 5.00 \r\n" +
                                      std::string(kKey) + "\"v\"=dword:00000001\n");
  ExpectValue(file, kPath, L"v", 4, Dword(1));
}

TEST(RegFileTest, HeaderOnlyIsAnEmptyStore) {
  const RegFile file = RegFile::Parse("Windows Registry Editor Version 5.00\r\n");
  EXPECT_FALSE(file.HasKey(L""));
  EXPECT_FALSE(file.HasKey(L"Software"));
}

TEST(RegFileTest, CommentsSetNothing) {
  const RegFile file = ParseInKey(
      "; a comment\n"
      "\"a\"=dword:00000001\n"
      "  ;\"a\"=dword:00000002\n"
      ";\"b\"=dword:00000003\n"
      ";[HKEY_CURRENT_USER\\Software\\Commented]\n"
      "; trailing backslash does not join \\\n"
      "\"c\"=dword:00000004\n");
  ExpectValue(file, kPath, L"a", 4, Dword(1));
  EXPECT_EQ(file.Find(kPath, L"b"), nullptr);
  EXPECT_FALSE(file.HasKey(L"Software\\Commented"));
  ExpectValue(file, kPath, L"c", 4, Dword(4));
}

TEST(RegFileTest, ContinuationLines) {
  const RegFile file = ParseInKey(
      "\"bin\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\r\n"
      "  16,17,\\\r\n"
      "\t18\r\n"
      "\"exp\"=hex(2):25,00,41,00,\\\n"
      "  25,00,00,00\n"
      "\"dw\"=dword:\\\n"
      "  0000002a\n"
      "\"dir\\\\\"=hex:01,\\\n"  // the name ends in an escaped backslash; the line still goes on
      "  02\n"
      "\"next\"=dword:00000001\n");
  Bytes bin;
  for (uint8_t b = 0; b <= 0x18; ++b) bin.push_back(b);
  ExpectValue(file, kPath, L"bin", 3, bin);
  ExpectValue(file, kPath, L"exp", 2, Sz(u"%A%"));
  ExpectValue(file, kPath, L"dw", 4, Dword(42));
  ExpectValue(file, kPath, L"dir\\", 3, {1, 2});
  ExpectValue(file, kPath, L"next", 4, Dword(1));
}

TEST(RegFileTest, ContinuationAtEndOfFileLeavesValueUnset) {
  const RegFile file = ParseInKey("\"v\"=hex:01,\\\n");
  EXPECT_TRUE(file.HasKey(kPath));
  EXPECT_EQ(file.Find(kPath, L"v"), nullptr);
}

TEST(RegFileTest, LaterLineReplacesEarlierOne) {
  const RegFile file = RegFile::Parse(
      WithHeader("[HKEY_CURRENT_USER\\Software\\Test]\n"
                 "\"v\"=dword:00000001\n"
                 "\"w\"=dword:00000001\n"
                 "\"v\"=\"text\"\n"
                 "[HKEY_CURRENT_USER\\Software\\Elsewhere]\n"
                 "\"v\"=dword:00000009\n"
                 "[HKEY_CURRENT_USER\\SOFTWARE\\test]\n"  // the same key again, other case
                 "\"V\"=hex:05\n"));
  ExpectValue(file, kPath, L"v", 3, {5});
  ExpectValue(file, kPath, L"w", 4, Dword(1));
  ExpectValue(file, L"Software\\Elsewhere", L"v", 4, Dword(9));
}

TEST(RegFileTest, DeletingValues) {
  const RegFile file = ParseInKey(
      "\"a\"=dword:00000001\n"
      "\"b\"=dword:00000002\n"
      "@=\"default\"\n"
      "\"a\"=-\n"
      "@=-\n"
      "\"never\"=-\n"
      "\"b\"=-\n"
      "\"B\"=dword:00000003\n");
  EXPECT_EQ(file.Find(kPath, L"a"), nullptr);
  EXPECT_EQ(file.Find(kPath, L""), nullptr);
  EXPECT_EQ(file.Find(kPath, L"never"), nullptr);
  ExpectValue(file, kPath, L"b", 4, Dword(3));
  EXPECT_TRUE(file.HasKey(kPath));
}

TEST(RegFileTest, DeletingKeys) {
  const RegFile file =
      RegFile::Parse(WithHeader("[HKEY_CURRENT_USER\\A]\n"
                                "\"keep\"=dword:00000001\n"
                                "[HKEY_CURRENT_USER\\A\\B]\n"
                                "\"gone\"=dword:00000001\n"
                                "[HKEY_CURRENT_USER\\A\\B\\C\\D]\n"
                                "[HKEY_CURRENT_USER\\A\\BC]\n"
                                "[HKEY_CURRENT_USER\\A\\B C]\n"
                                "[HKEY_CURRENT_USER\\A\\B-]\n"
                                "[HKEY_CURRENT_USER\\X]\n"
                                "\"x\"=dword:00000001\n"
                                "[-hkey_current_user\\a\\b\\]\n"
                                "\"after\"=dword:00000001\n"  // belongs to no key
                                "[-HKEY_CURRENT_USER\\Missing]\n"
                                "[-HKEY_LOCAL_MACHINE\\X]\n"
                                "[-HKCU\\X]\n"
                                "[-HKEY_CURRENT_USER]\n"));  // the root stays
  EXPECT_FALSE(file.HasKey(L"A\\B"));
  EXPECT_FALSE(file.HasKey(L"A\\B\\C"));
  EXPECT_FALSE(file.HasKey(L"A\\B\\C\\D"));
  EXPECT_EQ(file.Find(L"A\\B", L"gone"), nullptr);
  EXPECT_EQ(file.Find(L"A\\B", L"after"), nullptr);
  EXPECT_EQ(file.Find(L"A", L"after"), nullptr);
  EXPECT_TRUE(file.HasKey(L"A"));
  EXPECT_TRUE(file.HasKey(L"A\\BC"));
  EXPECT_TRUE(file.HasKey(L"A\\B C"));
  EXPECT_TRUE(file.HasKey(L"A\\B-"));
  ExpectValue(file, L"A", L"keep", 4, Dword(1));
  ExpectValue(file, L"X", L"x", 4, Dword(1));
  EXPECT_FALSE(file.HasKey(L"Missing"));
  EXPECT_TRUE(file.HasKey(L""));
}

TEST(RegFileTest, DeletedKeyCanBeListedAgain) {
  const RegFile file =
      RegFile::Parse(WithHeader("[HKEY_CURRENT_USER\\A\\B]\n"
                                "\"old\"=dword:00000001\n"
                                "[-HKEY_CURRENT_USER\\A]\n"
                                "[HKEY_CURRENT_USER\\A\\B]\n"
                                "\"new\"=dword:00000002\n"));
  EXPECT_TRUE(file.HasKey(L"A\\B"));
  EXPECT_EQ(file.Find(L"A\\B", L"old"), nullptr);
  ExpectValue(file, L"A\\B", L"new", 4, Dword(2));
}

TEST(RegFileTest, LookupsIgnoreCaseAndTrailingBackslash) {
  const RegFile file = RegFile::Parse(WithHeader(
      "[HKEY_CURRENT_USER\\Software\\Quorvane\\Brevandor\\Common\\]\n"
      "\"Width\"=dword:00000050\n"
      "[hkey_current_user\\Software\\Caf\xC3\xA9\\\xD0\x96\xC5\x81\xCE\xA3]\n"  // Café\ЖŁΣ
      "\"\xC3\xA9t\xC3\xA9\"=dword:00000001\n"));                               // été
  const struct {
    std::wstring path;
    std::wstring name;
  } found[] = {
      {L"Software\\Quorvane\\Brevandor\\Common", L"Width"},
      {L"SOFTWARE\\quorvane\\BREVANDOR\\common\\", L"wIDTH"},
      {L"software\\quorvane\\brevandor\\common\\\\", L"WIDTH"},
      {L"Software\\Caf\u00e9\\\u0416\u0141\u03a3", L"\u00e9t\u00e9"},
      {L"SOFTWARE\\CAF\u00c9\\\u0436\u0142\u03c3", L"\u00c9T\u00c9"},
      {L"software\\caf\u00e9\\\u0436\u0142\u03c2\\", L"\u00c9t\u00e9"},  // final sigma
  };
  for (const auto& c : found) {
    SCOPED_TRACE(testing::Message() << c.path.size() << " chars of path");
    EXPECT_TRUE(file.HasKey(c.path));
    EXPECT_NE(file.Find(c.path, c.name), nullptr);
  }
  EXPECT_EQ(file.Find(L"Software\\Quorvane\\Brevandor\\Common", L"Width "), nullptr);
  EXPECT_EQ(file.Find(L"Software\\Quorvane\\Brevandor\\Common", L"Height"), nullptr);
  EXPECT_EQ(file.Find(L"Software\\Cafe\\\u0416\u0141\u03a3", L"\u00e9t\u00e9"), nullptr);
}

TEST(RegFileTest, ParentKeysExist) {
  const RegFile file =
      RegFile::Parse(WithHeader("[HKEY_CURRENT_USER\\Software\\Quorvane\\Brevandor\\Common]\n"
                                "\"v\"=dword:00000001\n"));
  for (const wchar_t* path :
       {L"", L"Software", L"software\\", L"Software\\Quorvane", L"Software\\Quorvane\\Brevandor",
        L"Software\\Quorvane\\Brevandor\\Common"}) {
    SCOPED_TRACE(testing::Message() << "path length " << std::wcslen(path));
    EXPECT_TRUE(file.HasKey(path));
  }
  for (const wchar_t* path :
       {L"Soft", L"Software\\Quorvane\\Brevandor\\Common\\Sub", L"Software\\\\Quorvane",
        L"\\Software", L"Quorvane", L"Software\\Brevandor"}) {
    SCOPED_TRACE(testing::Message() << "path length " << std::wcslen(path));
    EXPECT_FALSE(file.HasKey(path));
  }
  EXPECT_EQ(file.Find(L"Software\\Quorvane", L"v"), nullptr);
}

// Key lines that open no key of the current user: values below them go nowhere, neither into
// the key listed before nor where a lax reader would put them.
TEST(RegFileTest, KeysOutsideTheCurrentUserAreIgnored) {
  const struct {
    const char* line;
    std::wstring lax_path;
  } cases[] = {
      {"[HKEY_LOCAL_MACHINE\\Software\\Test]", kPath},
      {"[HKCU\\Software\\Test]", kPath},
      {"[HKEY_USERS\\Software\\Test]", kPath},
      {"[HKEY_CURRENT_USERX\\Software\\Test]", kPath},
      {"[Software\\Test]", kPath},
      {"[HKEY_CURRENT_USER\\Software\\Test", kPath},  // no closing bracket
      {"[HKEY_CURRENT_USER\\\\Software\\Test]", L"\\Software\\Test"},
      {"[HKEY_CURRENT_USER\\Software\\\\Test]", L"Software\\\\Test"},
      {"[]", L""},
      {"[-]", L""},
      {"[", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const RegFile file = RegFile::Parse(
        WithHeader("[HKEY_CURRENT_USER\\Software\\Prev]\n"
                   "\"v\"=dword:00000000\n" +
                   std::string(c.line) + "\n\"v\"=dword:00000001\n\"w\"=dword:00000001\n"));
    EXPECT_FALSE(file.HasKey(kPath));
    EXPECT_EQ(file.Find(c.lax_path, L"w"), nullptr);
    ExpectValue(file, L"Software\\Prev", L"v", 4, Dword(0));
    EXPECT_EQ(file.Find(L"Software\\Prev", L"w"), nullptr);
  }
}

TEST(RegFileTest, RootKeyCanHoldValues) {
  const RegFile file = RegFile::Parse(WithHeader("[HKEY_CURRENT_USER]\n\"v\"=dword:00000001\n"));
  ExpectValue(file, L"", L"v", 4, Dword(1));
  EXPECT_FALSE(file.HasKey(L"Software"));
}

TEST(RegFileTest, EntriesListEveryValueFoldedAndInOrder) {
  const RegFile file = RegFile::Parse(
      WithHeader("[HKEY_CURRENT_USER\\Software\\b]\n\"Zed\"=dword:00000002\n\"al\"=-\n"
                 "[HKEY_CURRENT_USER\\Software\\A\\Empty]\n"
                 "[HKEY_CURRENT_USER\\Software\\a]\n\"y\"=hex:01\n@=\"d\"\n"
                 "[HKEY_CURRENT_USER]\n\"r\"=dword:00000001\n"));
  const std::vector<RegEntry> entries = file.Entries();
  ASSERT_EQ(entries.size(), 4u);
  const struct {
    const wchar_t* key;
    const wchar_t* name;
    uint32_t type;
    Bytes data;
  } expected[] = {
      {L"", L"R", 4, Dword(1)},
      {L"SOFTWARE\\A", L"", 1, Sz(u"d")},
      {L"SOFTWARE\\A", L"Y", 3, {1}},
      {L"SOFTWARE\\B", L"ZED", 4, Dword(2)},
  };
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].key, expected[i].key) << i;
    EXPECT_EQ(entries[i].name, expected[i].name) << i;
    EXPECT_EQ(entries[i].value.type, expected[i].type) << i;
    EXPECT_EQ(entries[i].value.data, expected[i].data) << i;
  }
}

TEST(RegFileTest, ValueBeforeAnyKeyIsSkipped) {
  const RegFile file =
      RegFile::Parse(WithHeader("\"v\"=dword:00000001\n"
                                "[HKEY_CURRENT_USER\\Software\\Test]\n"
                                "\"w\"=dword:00000002\n"));
  EXPECT_EQ(file.Find(kPath, L"v"), nullptr);
  EXPECT_EQ(file.Find(L"", L"v"), nullptr);
  ExpectValue(file, kPath, L"w", 4, Dword(2));
}

// Each line below is malformed: the value keeps what the line before set, and the line
// after it is still read.
TEST(RegFileTest, MalformedLinesChangeNothing) {
  const char* const cases[] = {
      R"("v"="bad \q escape")",
      R"("v"="bad \n escape")",
      R"("v"="unterminated)",
      R"("v"="ends in backslash\)",
      R"("v"="text" junk)",
      R"("v"="text""")",
      R"("v"=dword:123456789)",
      R"("v"=dword:)",
      R"("v"=dword:12g4)",
      R"("v"=dword:-1)",
      R"("v"=dword:0x10)",
      R"("v"=dword: 10)",
      R"("v"=dword:1 ; note)",
      R"("v"=hex:1g)",
      R"("v"=hex:1)",
      R"("v"=hex:012)",
      R"("v"=hex:01,,02)",
      R"("v"=hex:01,02,)",
      R"("v"=hex:01 02)",
      R"("v"=hex(:01)",
      R"("v"=hex():01)",
      R"("v"=hex(2)01)",
      R"("v"=hex(2:01)",
      R"("v"=hex(123456789):01)",
      R"("v"=hex(z):01)",
      R"("v"=qword:01)",
      R"("v"=str:"x")",
      R"("v"=)",
      R"("v"=--)",
      R"("v"=-1)",
      R"("v"= dword:00000001)",
      R"("v" =dword:00000001)",
      R"("v")",
      R"("v=dword:00000001)",
      R"("v\q"=dword:00000001)",
      R"(v=dword:00000001)",
      R"(@dword:00000001)",
      R"(garbage)",
  };
  for (const char* line : cases) {
    SCOPED_TRACE(line);
    const RegFile file =
        ParseInKey("\"v\"=\"old\"\n" + std::string(line) + "\n\"after\"=dword:00000001\n");
    ExpectValue(file, kPath, L"v", 1, Sz(u"old"));
    ExpectValue(file, kPath, L"after", 4, Dword(1));
  }
}

TEST(RegFileTest, MalformedLineDoesNotCreateOrDeleteOtherValues) {
  const RegFile file = ParseInKey(
      "\"v\\q\"=dword:00000001\n"
      "\"v\"=hex:zz\n");
  EXPECT_EQ(file.Find(kPath, L"v\\q"), nullptr);
  EXPECT_EQ(file.Find(kPath, L"vq"), nullptr);
  EXPECT_EQ(file.Find(kPath, L"v"), nullptr);
}

}  // namespace
}  // namespace platform::posix
