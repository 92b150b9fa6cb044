/*
 * Parses registry-file text held in memory and checks the resulting store through Find, HasKey,
 * Entries and the list of skipped lines. Most tests wrap a body in a header and a key line, parse
 * it once and compare type and raw bytes, so a value counts as right only with its exact UTF-16LE
 * or little-endian data. Each parse yields its own store, so the in-memory tests share nothing but
 * constants and helpers. The cost test measures time and heap against inputs of equal size that
 * are cheap to read. The last test goes through the settings reader instead and puts different
 * kinds of file system object where the settings file belongs.
 */
#include "common/reg_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text.h"
#include "platform/settings.h"
#include "support/settings_writer.h"

namespace common {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr char kKey[] = "[HKEY_CURRENT_USER\\Software\\Test]\n";
// The same key in the form lookups take: no brackets and no root name, since paths are relative to
// HKEY_CURRENT_USER. The root itself is the empty path.
constexpr wchar_t kPath[] = L"Software\\Test";

// The header has to be the very first line, so nothing may be put in front of the result. It takes
// up two lines, the header and a blank one; changing that shifts the line numbers expected further
// down.
std::string WithHeader(const std::string& body) {
  return "Windows Registry Editor Version 5.00\n\n" + body;
}

// A file whose body follows the key Software\Test.
RegFile ParseInKey(const std::string& body) { return RegFile::Parse(WithHeader(kKey + body)); }

// The bytes a REG_SZ holds: UTF-16LE and the terminating NUL.
Bytes Sz(std::u16string_view text) {
  // Sz(u"%A%") gives 25 00 41 00 25 00 00 00, and an empty text gives 00 00. A character beyond
  // U+FFFF is already two units in the argument and comes out as four bytes.
  Bytes out;
  for (char16_t unit : text) {
    // Low byte first: the euro sign U+20AC becomes AC 20.
    out.push_back(static_cast<uint8_t>(unit & 0xFF));
    out.push_back(static_cast<uint8_t>(unit >> 8));
  }
  // The terminator is part of the stored data, so even an empty text has two bytes. That tells it
  // apart from an empty binary value, which has none.
  out.insert(out.end(), {0, 0});
  return out;
}

// Little-endian whatever the host's byte order, because the bytes come from shifts: 0x12345678
// gives 78 56 34 12. Each cast keeps the low eight bits of what the shift leaves.
Bytes Dword(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// Checks one value completely: it is there, has this type and holds exactly these bytes,
// terminator included. An empty name asks for the key's default value.
void ExpectValue(const RegFile& file, const std::wstring& path, const std::wstring& name,
                 uint32_t type, const Bytes& data) {
  const RegValue* value = file.Find(path, name);
  // A fatal check returns from this helper only, which keeps the null pointer from being followed
  // below; the calling test goes on with its next check.
  ASSERT_NE(value, nullptr) << "value missing";
  EXPECT_EQ(value->type, type);
  EXPECT_EQ(value->data, data);
}

// One line per case, each parsed in a file of its own. The number in hex(...) is itself
// hexadecimal, so hex(b) is type 11 and hex(100) is type 256, while plain hex is type 3. For
// hex(7):61,00,62,00,00 in an 8-bit file each of the five bytes is widened to a UTF-16 unit, which
// gives ten bytes.
TEST(RegFileTest, ValueTypes) {
  struct Case {
    // Given mostly as raw strings, so the backslashes are those of the file: a doubled one in a
    // quoted text stands for one in the value. The line end is added when the case is parsed.
    const char* line;
    // The name after unescaping. It is empty for a line that starts with an unquoted @, which sets
    // the default value.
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
      {R"("v"=hex:01,02,ff)", L"v", 3, {0x01, 0x02, 0xFF}},
      {R"("v"=hex:)", L"v", 3, {}},
      {R"("v"=hex:Ab, 0c,7F)", L"v", 3, {0xAB, 0x0C, 0x7F}},
      // In an 8-bit file the bytes of a text type are 8-bit text, stored as UTF-16LE.
      {R"("v"=hex(2):25,41,25,00)", L"v", 2, Sz(u"%A%")},
      {R"("v"=hex(7):61,00,62,00,00)", L"v", 7, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
      {R"("v"=hex(b):01,00,00,00,00,00,00,80)", L"v", 11, {1, 0, 0, 0, 0, 0, 0, 0x80}},
      {R"("v"=hex(4):01,02)", L"v", 4, {1, 2}},  // stored as given, even with a "wrong" size
      {R"("v"=hex(0):)", L"v", 0, {}},
      {R"("v"=hex(100):aa)", L"v", 0x100, {0xAA}},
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

// Unquoted, @ is the key's default value; in quotes it is an ordinary name of one character.
// Setting the second must not make the first appear, or a lookup with an empty name would return
// the wrong value.
TEST(RegFileTest, DefaultValueAndValueNamedAtAreDistinct) {
  const RegFile file = ParseInKey("\"@\"=dword:00000001\n");
  EXPECT_EQ(file.Find(kPath, L""), nullptr);
  EXPECT_NE(file.Find(kPath, L"@"), nullptr);
}

TEST(RegFileTest, NonAsciiTextBecomesUtf16) {
  // e-acute (2 bytes in UTF-8), euro sign (3), grinning face U+1F600 (4, a surrogate pair).
  const RegFile file = ParseInKey("\"v\"=\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"\n");
  // U+00E9 is E9 00 and U+20AC is AC 20. U+1F600 less 0x10000 is 0xF600, whose upper ten bits 0x3D
  // give the unit D83D and whose lower ten bits 0x200 give DE00, so its bytes are 3D D8 00 DE. The
  // terminator follows.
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

// What a CR LF of the literal becomes: every line end the registry editor reads.
enum class LineEnd { kCrLf, kLf, kCr, kCrCrLf };

// The code units of a string literal as little-endian bytes, with its line ends as `lineEnd`.
template <typename Char, size_t N>
std::string RawBytes(const Char (&text)[N], LineEnd lineEnd = LineEnd::kCrLf) {
  // Indexed by the enumerator's value, so the order here must stay that of LineEnd.
  const std::string_view ends[] = {"\r\n", "\n", "\r", "\r\r\n"};
  std::string out;
  const auto put = [&](Char c) {
    // Writes one unit low byte first. A UTF-8 literal has one-byte units and passes through
    // unchanged, while a char16_t unit becomes two bytes.
    for (size_t b = 0; b < sizeof(Char); ++b) out.push_back(static_cast<char>(c >> (8 * b)));
  };
  // Stopping one short of N also keeps the look at text[i + 1] inside the array: for the last
  // character it reads the terminator.
  for (size_t i = 0; i + 1 < N; ++i) {  // without the literal's own terminator
    // Only the pair CR LF is replaced. A lone LF in a literal is copied as it stands, whatever
    // line end is asked for.
    if (text[i] == '\r' && text[i + 1] == '\n') {
      for (char c : ends[static_cast<int>(lineEnd)]) put(static_cast<Char>(c));
      // Steps over the LF of the pair, which would otherwise be written once more after the
      // replacement.
      ++i;
    } else {
      put(text[i]);
    }
  }
  return out;
}

// Four line ends times three encodings make twelve files that must all give the same store. The
// continued "Blob" value depends most on the line end: after its backslash each form has to let
// be,ef join de,ad.
TEST(RegFileTest, EncodingsAndLineEndsGiveTheSameStore) {
  const struct {
    const char* label;
    LineEnd lineEnd;
  } lineEnds[] = {
      {"CR LF", LineEnd::kCrLf},
      {"LF", LineEnd::kLf},
      {"CR", LineEnd::kCr},
      {"CR CR LF", LineEnd::kCrCrLf},
  };
  const std::wstring common = L"Software\\Quorvane\\Brevandor\\Common";
  for (const auto& end : lineEnds) {
    // Built anew for each line end from one sample text. Plain UTF-8 carries no mark, the second
    // input has the UTF-8 byte order mark, and the third is marked as UTF-16LE by the bytes FF FE.
    const struct {
      const char* label;
      std::string bytes;
    } inputs[] = {
        {"UTF-8", RawBytes(SAMPLE(u8), end.lineEnd)},
        {"UTF-8 BOM", "\xEF\xBB\xBF" + RawBytes(SAMPLE(u8), end.lineEnd)},
        {"UTF-16LE", "\xFF\xFE" + RawBytes(SAMPLE(u), end.lineEnd)},
    };
    for (const auto& input : inputs) {
      SCOPED_TRACE(std::string(input.label) + " " + end.label);
      const RegFile file = RegFile::Parse(input.bytes);
      ExpectValue(file, common, L"Title", 1, {'C',  0,    'a', 0, 'f',  0,    0xE9, 0,    ' ', 0,
                                              0xAC, 0x20, ' ', 0, 0x3D, 0xD8, 0x00, 0xDE, 0,   0});
      // The digits after dword: are hexadecimal, so 00000010 is sixteen.
      ExpectValue(file, common, L"Count", 4, Dword(16));
      ExpectValue(file, common, L"Blob", 3, {0xDE, 0xAD, 0xBE, 0xEF});
      ExpectValue(file, common, L"", 1, Sz(u"root"));
      // The path and the name are asked for in the opposite case to the file's, with Cyrillic and
      // accented letters, so folding has to reach beyond ASCII.
      ExpectValue(file, L"Software\\Quorvane\\\u0436\u00c9", L"\u00e5NGSTR\u00d6M", 4, Dword(1));
      EXPECT_FALSE(file.HasKey(L"Software\\Other"));
      EXPECT_EQ(file.Find(L"Software\\Other", L"Ignored"), nullptr);
      // Title, Count, Blob and the default value under the first key and one value under the
      // second make five. The value under HKEY_LOCAL_MACHINE is not among them.
      EXPECT_EQ(file.Entries().size(), 5u);  // the line ends made no value of their own
    }
  }
}

// A CR alone ends a line wherever it stands, also inside a quoted string.
TEST(RegFileTest, ALoneCrEndsALine) {
  // The CR inside "x y" leaves an unterminated text on one line and a stray y" on the next, so "a"
  // is never set. "b" ends at a CR with "c" right behind it, and the value of "c" is continued
  // across one.
  const RegFile file = ParseInKey("\"a\"=\"x\ry\"\n\"b\"=dword:00000002\r\"c\"=hex:01,\\\r02\n");
  EXPECT_EQ(file.Find(kPath, L"a"), nullptr);
  ExpectValue(file, kPath, L"b", 4, Dword(2));
  ExpectValue(file, kPath, L"c", 3, {1, 2});
}

// An 8-bit file that is not UTF-8 throughout is Latin-1 text, every line of it.
TEST(RegFileTest, FileThatIsNotUtf8IsLatin1) {
  // Whether the bytes are UTF-8 is decided for the whole file, not line by line. In the third case
  // C3 A9 would be one accented letter, but the FF in the comment below it makes both bytes
  // Latin-1 characters of their own. Overlong forms and encoded surrogates look like UTF-8 but are
  // not valid, so they have the same effect.
  const struct {
    const char* label;
    std::string line;  // a line, and its line end
    std::u16string v;  // what "v" holds
  } cases[] = {
      {"stray continuation byte", "\"v\"=\"\x80\"\n", u"\u0080"},
      {"Latin-1 byte", "\"v\"=\"Caf\xE9\"\r\n", u"Caf\u00e9"},
      {"UTF-8 beside a Latin-1 byte", "\"v\"=\"\xC3\xA9\"\n; \xFF\n", u"\u00c3\u00a9"},
      {"overlong", "\"v\"=\"\xC0\xAF\"\n", u"\u00c0\u00af"},
      {"encoded surrogate", "\"v\"=\"\xED\xA0\x80\"\n", u"\u00ed\u00a0\u0080"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const RegFile file = ParseInKey("\"a\"=dword:00000001\n" + c.line + "\"b\"=dword:00000002\n");
    // The lines on both sides of the odd one have to survive: bytes that are not UTF-8 change how
    // the text is read and do not make the file unreadable.
    ExpectValue(file, kPath, L"a", 4, Dword(1));
    ExpectValue(file, kPath, L"b", 4, Dword(2));
    ExpectValue(file, kPath, L"v", 1, Sz(c.v));
  }
}

// In UTF-16LE a lone surrogate is read as U+FFFD, and an odd trailing byte is ignored.
TEST(RegFileTest, LoneSurrogatesInUtf16) {
  // The cases are put together from byte pieces so that half a pair or half a unit can be placed
  // exactly. This piece holds the byte order mark, the header, the key and "a"; the pieces below
  // add "b", the opening of "v" and its closing quote.
  const std::string start = "\xFF\xFE" + RawBytes(
                                             u"Windows Registry Editor Version 5.00\r\n"
                                             u"[HKEY_CURRENT_USER\\Software\\Test]\r\n"
                                             u"\"a\"=dword:00000001\r\n");
  const std::string b = RawBytes(u"\"b\"=dword:00000002\r\n");
  const std::string value = RawBytes(u"\"v\"=\"");
  const std::string end = RawBytes(u"\"\r\n");
  // Strings that begin with a zero byte are built with an explicit length, since a plain literal
  // would end at that byte. Where the high surrogate is the file's last unit, "v" has no closing
  // quote and is not set. In the last case the dropped byte is half of a line feed, so the line
  // ends with the file and still counts.
  const struct {
    const char* label;
    std::string bytes;
    bool v;
  } cases[] = {
      {"lone high surrogate", start + value + "\x3D\xD8" + end + b, true},
      {"lone low surrogate", start + value + std::string("\x00\xDE", 2) + end + b, true},
      {"high surrogate at the end", start + b + value + "\x3D\xD8", false},
      {"a pair", start + value + "\x3D\xD8" + std::string("\x00\xDE", 2) + end + b, true},
      {"odd trailing byte", start + value + end + b + "x", true},
      {"odd trailing byte after the line", start + b + value + RawBytes(u"x\"") + "\x0A", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const RegFile file = RegFile::Parse(c.bytes);
    ExpectValue(file, kPath, L"a", 4, Dword(1));
    ExpectValue(file, kPath, L"b", 4, Dword(2));
    EXPECT_EQ(file.Find(kPath, L"v") != nullptr, c.v);
  }
}

// Key lines of a Latin-1 file are Latin-1 too.
TEST(RegFileTest, Latin1KeyLines) {
  // The deletion names Test followed by the character FF, a different key from Test, so "a" has to
  // survive it. The plain key line is then needed to open Test again before "b" can be stored.
  const RegFile file = RegFile::Parse(WithHeader(std::string(kKey) +
                                                 "\"a\"=dword:00000001\n"
                                                 "[HKEY_CURRENT_USER\\Software\\Test\\Caf\xE9]\n"
                                                 "\"v\"=dword:00000001\n"
                                                 "[-HKEY_CURRENT_USER\\Software\\Test\xFF]\n"
                                                 "\"w\"=dword:00000001\n" +
                                                 kKey + "\"b\"=dword:00000002\n"));
  ExpectValue(file, kPath, L"a", 4, Dword(1));
  ExpectValue(file, kPath, L"b", 4, Dword(2));
  ExpectValue(file, L"Software\\Test\\Caf\u00e9", L"v", 4, Dword(1));
  EXPECT_EQ(file.Entries().size(), 3u);  // "w" went nowhere: a deletion leaves no key open
}

// Without a header accepted on the first line, nothing in the file counts, not even correct key
// lines below it. The match is exact: other case, another version, trailing blanks or a comment
// before it all fail.
TEST(RegFileTest, MissingHeaderGivesEmptyStore) {
  const std::string body = std::string(kKey) + "\"v\"=dword:00000001\n";
  // The UTF-16LE case fails because it has no byte order mark. The units of the last case, written
  // low byte first, are the bytes 00 57 00 69 00 6E: the letters "Win" in big-endian order behind
  // the big-endian mark.
  const std::string cases[] = {
      "",
      body,
      "; comment first\nWindows Registry Editor Version 5.00\n" + body,
      "\nWindows Registry Editor Version 5.00\n" + body,
      "Windows Registry Editor Version 5.00 \n" + body,
      "REGEDIT4\t\n" + body,
      "regedit4\n" + body,
      "REGEDIT\n" + body,
      "Windows Registry Editor Version 4.00\n" + body,
      "windows registry editor version 5.00\n" + body,
      "Windows Registry Editor Version 5.00 extra\n" + body,
      body + "Windows Registry Editor Version 5.00\n",
      RawBytes(u"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Software\\Test]\n"),
      "Windows Registry Editor Version 5.00\xA0\n" + body,    // does not decode
      "\xFF\nWindows Registry Editor Version 5.00\n" + body,  // nor a line before it
      "\xFE\xFF" + RawBytes(u"\u5700\u6900\u6e00"),           // UTF-16BE is not accepted
  };
  for (const std::string& input : cases) {
    SCOPED_TRACE(input);
    const RegFile file = RegFile::Parse(input);
    EXPECT_FALSE(file.HasKey(kPath));
    EXPECT_EQ(file.Find(kPath, L"v"), nullptr);
  }
}

// Blanks are accepted on one side only: spaces and tabs before the header are skipped, while a
// blank after it makes the whole file count for nothing.
TEST(RegFileTest, BlanksBeforeTheHeaderAreAllowed) {
  for (const char* header : {" \tWindows Registry Editor Version 5.00\r\n", "  REGEDIT4\n"}) {
    SCOPED_TRACE(header);
    const RegFile file = RegFile::Parse(header + std::string(kKey) + "\"v\"=dword:00000001\n");
    ExpectValue(file, kPath, L"v", 4, Dword(1));
  }
}

// The root key is not there from the start: even the empty path is unknown until a key line has
// been read. Once one has, the root stays, also when that key is deleted again.
TEST(RegFileTest, HeaderOnlyIsAnEmptyStore) {
  const RegFile file = RegFile::Parse("Windows Registry Editor Version 5.00\r\n");
  EXPECT_FALSE(file.HasKey(L""));
  EXPECT_FALSE(file.HasKey(L"Software"));
}

// A semicolon after leading blanks still starts a comment. The comment that ends in a backslash
// must not swallow the line below it, or "c" would be lost.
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

// A hex value is joined before it is interpreted: 22 bytes, then two, then one give the 25 bytes
// 00 to 18, and the two halves of "exp" become one text. For "dw" the backslash makes its line
// malformed, and the digits below it are a line of their own that sets nothing.
TEST(RegFileTest, ContinuationLines) {
  const RegFile file = ParseInKey(
      "\"bin\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\r\n"
      "  16,17,\\\r\n"
      "\t18\r\n"
      "\"exp\"=hex(2):25,41,\\\n"
      "  25,00\n"
      "\"dw\"=dword:\\\n"  // only hex values go on
      "  0000002a\n"
      "\"dir\\\\\"=hex:01,\\\n"  // the name ends in an escaped backslash; the line still goes on
      "  02\n"
      "\"next\"=dword:00000001\n");
  Bytes bin;
  for (uint8_t b = 0; b <= 0x18; ++b) bin.push_back(b);
  ExpectValue(file, kPath, L"bin", 3, bin);
  ExpectValue(file, kPath, L"exp", 2, Sz(u"%A%"));
  EXPECT_EQ(file.Find(kPath, L"dw"), nullptr);
  ExpectValue(file, kPath, L"dir\\", 3, {1, 2});
  ExpectValue(file, kPath, L"next", 4, Dword(1));
}

// Between the lines of a continued value, blank lines and comment lines are skipped, and a
// comment may follow the backslash; none of them is decoded.
TEST(RegFileTest, ContinuationGoesOnPastBlankAndCommentLines) {
  // "after" is continued three times, each time with a comment behind the backslash: after a
  // blank, directly, and after a tab. A backslash or an open quote within such a comment has no
  // effect on what follows.
  const RegFile file = ParseInKey(
      "\"blank\"=hex:01,\\\n"
      "\n"
      "  \t\r\n"
      "  02\n"
      "\"comment\"=hex:01,\\\n"
      "; a comment \xFF that ends in a backslash \\\n"
      "\t;\"quoted\n"
      "  02\n"
      "\"after\"=hex:01,\\ ; comment \xFF\n"
      "  02,\\;\n"
      "  03,\\\t;\"x\\\n"
      "\n"
      "  04\n"
      "\"next\"=dword:00000001\n");
  ExpectValue(file, kPath, L"blank", 3, {1, 2});
  ExpectValue(file, kPath, L"comment", 3, {1, 2});
  ExpectValue(file, kPath, L"after", 3, {1, 2, 3, 4});
  ExpectValue(file, kPath, L"next", 4, Dword(1));
}

// Only blanks and a comment may follow a continuing backslash, and a continuing line begins
// with a hex digit: any other line cuts the value short, which sets nothing, and is dropped
// with it.
TEST(RegFileTest, ContinuationStaysStrict) {
  // Four ways to break off a value: digits behind the backslash, a value line where bytes are due,
  // a line that starts with a comma, and a key line. The offending line is used up along with the
  // value, so it takes no effect of its own.
  const RegFile file =
      RegFile::Parse(WithHeader(std::string(kKey) + "\"junk\"=hex:01,\\ 02\n"
                                                    "  03\n"
                                                    "\"value\"=hex:01,\\\n"
                                                    "\n"
                                                    "; comment\n"
                                                    "\"next\"=dword:00000001\n"
                                                    "\"comma\"=hex:01\\\n"
                                                    "  ,02\n"
                                                    "\"key\"=hex:01,\\\n"
                                                    "[HKEY_CURRENT_USER\\Software\\Other]\n"
                                                    "\"other\"=dword:00000002\n"));
  for (const wchar_t* name : {L"junk", L"value", L"comma", L"key"}) {
    EXPECT_EQ(file.Find(kPath, name), nullptr) << common::ToUtf8(name);
  }
  EXPECT_EQ(file.Find(kPath, L"next"), nullptr);  // it cut "value" short
  EXPECT_FALSE(file.HasKey(L"Software\\Other"));  // it cut "key" short
  // "other" lands in Software\Test because the key line above it was dropped and never opened the
  // other key.
  ExpectValue(file, kPath, L"other", 4, Dword(2));
  EXPECT_EQ(file.Entries().size(), 1u);
}

// The end of the file is no cut: what was read so far is kept, here the single byte 01, although a
// comma and a backslash promised more. Blank lines and comments between the backslash and the end
// make no difference.
TEST(RegFileTest, ContinuationAtEndOfFileEndsTheValue) {
  for (const char* body : {"\"v\"=hex:01,\\\n", "\"v\"=hex:01,\\ ;c\n\n; c\r\n  \r"}) {
    SCOPED_TRACE(body);
    const RegFile file = ParseInKey(body);
    ExpectValue(file, kPath, L"v", 3, {1});
  }
}

// A replacement takes over type and data together: "v" goes from a number to a text to the single
// byte 05. Both the repeated key line and the name "V" differ only in case, so they reach the
// value set first, while the "v" under the other key stays apart.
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

// A bare minus after the equals sign deletes the value, also for the unquoted @. Deleting a name
// that was never set is harmless, and a deleted name can be set again further down, here in the
// other case.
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

// Deleting A\B takes the whole subtree below it and nothing beside it. By code unit "A\B C",
// "A\B-" and "A\BC" sort between A\B and A\B\C, so matching the bare prefix would remove too much,
// and stopping at the first key outside the subtree would remove too little. The deletion is
// written in lower case with a trailing backslash and must still match.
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
  // A value after a deletion line must neither bring the deleted key back nor fall to the parent
  // above it.
  EXPECT_EQ(file.Find(L"A\\B", L"after"), nullptr);
  EXPECT_EQ(file.Find(L"A", L"after"), nullptr);
  EXPECT_TRUE(file.HasKey(L"A"));
  EXPECT_TRUE(file.HasKey(L"A\\BC"));
  EXPECT_TRUE(file.HasKey(L"A\\B C"));
  EXPECT_TRUE(file.HasKey(L"A\\B-"));
  ExpectValue(file, L"A", L"keep", 4, Dword(1));
  // X is named by deletions under HKEY_LOCAL_MACHINE and under the short form HKCU. Neither means
  // the current user's key here, so its value stays.
  ExpectValue(file, L"X", L"x", 4, Dword(1));
  EXPECT_FALSE(file.HasKey(L"Missing"));
  EXPECT_TRUE(file.HasKey(L""));
}

// Deleting a key leaves the keys above it as they were: a parent that existed only through
// the deleted key goes on existing, and deleting a key that is not there creates nothing.
TEST(RegFileTest, DeletingAKeyKeepsItsParents) {
  // X and X\Y exist only because X\Y\Z was listed, and they stay when it goes. P is deleted itself
  // and takes P\Q along. The last two deletions name keys that are not there: they must not create
  // M, nor bring X\Y\Z back.
  const RegFile file =
      RegFile::Parse(WithHeader("[HKEY_CURRENT_USER\\X\\Y\\Z]\n"
                                "[-HKEY_CURRENT_USER\\X\\Y\\Z]\n"
                                "[HKEY_CURRENT_USER\\P\\Q]\n"
                                "[-HKEY_CURRENT_USER\\P]\n"
                                "[-HKEY_CURRENT_USER\\M\\N]\n"
                                "[-HKEY_CURRENT_USER\\X\\Y\\Z\\W]\n"));
  const struct {
    const wchar_t* path;
    bool exists;
  } cases[] = {
      {L"", true},   {L"X", true},     {L"X\\Y", true}, {L"X\\Y\\Z", false},
      {L"P", false}, {L"P\\Q", false}, {L"M", false},   {L"M\\N", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "path length " << std::wcslen(c.path));
    EXPECT_EQ(file.HasKey(c.path), c.exists);
  }
  EXPECT_TRUE(
      RegFile::Parse(WithHeader("[HKEY_CURRENT_USER\\A]\n[-HKEY_CURRENT_USER\\A]\n")).HasKey(L""));
}

// Deleting A removes A\B and its values for good, so a later key line for A\B starts with an empty
// key rather than uncovering the old value.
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

// The order is by folded key and then by folded name, not by position in the file: the root comes
// first as the empty path, and a default value precedes the named ones. "A" and "a" are one key.
// Deleted values and keys without values leave no entry.
TEST(RegFileTest, EntriesListEveryValueInOrder) {
  const RegFile file = RegFile::Parse(
      WithHeader("[HKEY_CURRENT_USER\\Software\\b]\n"
                 "\"Zeta\"=dword:00000001\n"
                 "@=\"default\"\n"
                 "\"alpha\"=hex:02\n"
                 "\"gone\"=dword:00000001\n"
                 "\"gone\"=-\n"
                 "[HKEY_CURRENT_USER\\Software\\A\\Empty]\n"  // a key without values adds none
                 "[HKEY_CURRENT_USER\\Software\\a]\n"
                 "\"x\"=dword:00000003\n"
                 "[HKEY_CURRENT_USER]\n"
                 "\"Top\"=dword:00000004\n"
                 "[HKEY_CURRENT_USER\\Software\\Deleted]\n"
                 "\"x\"=dword:00000005\n"
                 "[-HKEY_CURRENT_USER\\Software\\Deleted]\n"));
  const std::vector<RegEntry> entries = file.Entries();
  const struct {
    std::wstring key;
    std::wstring name;
    uint32_t type;
  } expected[] = {
      {L"", L"TOP", 4},
      {L"SOFTWARE\\A", L"X", 4},
      {L"SOFTWARE\\B", L"", 1},
      {L"SOFTWARE\\B", L"ALPHA", 3},
      {L"SOFTWARE\\B", L"ZETA", 4},
  };
  // Has to be fatal, because the loop runs over the entries and uses the same index for the
  // expected rows.
  ASSERT_EQ(entries.size(), std::size(expected));
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(entries[i].key == expected[i].key);
    EXPECT_TRUE(entries[i].name == expected[i].name);
    EXPECT_EQ(entries[i].value.type, expected[i].type);
  }
  // The fourth entry is ALPHA, set by hex:02. The braces make a list of one byte with the value 2,
  // not two zero bytes.
  EXPECT_EQ(entries[3].value.data, Bytes{2});
}

// Folding covers accented, Cyrillic, Polish and Greek letters, and both forms of small sigma match
// the capital. A path may end in one or two backslashes, in the file as in the lookup.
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
  // The limits of that tolerance: a name is not trimmed, so a trailing blank makes it another
  // name, and folding changes case only, so a plain e does not match an accented one.
  EXPECT_EQ(file.Find(L"Software\\Quorvane\\Brevandor\\Common", L"Width "), nullptr);
  EXPECT_EQ(file.Find(L"Software\\Quorvane\\Brevandor\\Common", L"Height"), nullptr);
  EXPECT_EQ(file.Find(L"Software\\Cafe\\\u0416\u0141\u03a3", L"\u00e9t\u00e9"), nullptr);
}

// One key line brings its whole chain of ancestors into being, up to the root as the empty path.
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
  // None of these is a whole path from the root: part of a name, a key below the last, an empty
  // level in the middle or at the front, and levels taken from the middle. A key line in the file
  // may double a backslash between two levels; a lookup path may not.
  for (const wchar_t* path :
       {L"Soft", L"Software\\Quorvane\\Brevandor\\Common\\Sub", L"Software\\\\Quorvane",
        L"\\Software", L"Quorvane", L"Software\\Brevandor"}) {
    SCOPED_TRACE(testing::Message() << "path length " << std::wcslen(path));
    EXPECT_FALSE(file.HasKey(path));
  }
  // A parent that exists only through its child has no values of its own, and lookups do not
  // search downwards.
  EXPECT_EQ(file.Find(L"Software\\Quorvane", L"v"), nullptr);
}

// Key lines that open no key of the current user: values below them go nowhere, neither into
// the key listed before nor where a lax reader would put them.
TEST(RegFileTest, KeysOutsideTheCurrentUserAreIgnored) {
  // Each line closes the key listed before it without opening another. A doubled backslash
  // directly after the root name belongs here too, unlike one between two later levels.
  const struct {
    const char* line;
    // Where the value would turn up if the line were read too generously, such as by dropping an
    // unknown root or keeping an empty level.
    std::wstring lax_path;
  } cases[] = {
      {"[HKEY_LOCAL_MACHINE\\Software\\Test]", kPath},
      {"[HKCU\\Software\\Test]", kPath},
      {"[HKEY_USERS\\Software\\Test]", kPath},
      {"[HKEY_CURRENT_USERX\\Software\\Test]", kPath},
      {"[Software\\Test]", kPath},
      {"[HKEY_CURRENT_USER\\\\Software\\Test]", L"\\Software\\Test"},
      {"[]", L""},
      {"[-]", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // "v" is set to 0 under Prev and to 1 after the odd line, and "w" only after it. A 1 in "v",
    // or "w" under Prev, would show that the earlier key was still open.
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

// A key line that is not understood at all leaves the key before it open.
TEST(RegFileTest, KeyLineWithoutBracketKeepsTheKeyOpen) {
  // No closing bracket, a bracket alone, and a blank after the bracket. Unlike a key line with a
  // foreign root, these do not close the key before them, so "w" goes to Prev.
  for (const char* line : {"[HKEY_CURRENT_USER\\Software\\Test", "[", "[ HKEY_CURRENT_USER\\X]"}) {
    SCOPED_TRACE(line);
    const RegFile file = RegFile::Parse(WithHeader("[HKEY_CURRENT_USER\\Software\\Prev]\n" +
                                                   std::string(line) + "\n\"w\"=dword:00000001\n"));
    EXPECT_FALSE(file.HasKey(kPath));
    ExpectValue(file, L"Software\\Prev", L"w", 4, Dword(1));
  }
}

// A key line with the root name alone opens the root, and its values are found under the empty
// path. It brings no key below the root into being.
TEST(RegFileTest, RootKeyCanHoldValues) {
  const RegFile file = RegFile::Parse(WithHeader("[HKEY_CURRENT_USER]\n\"v\"=dword:00000001\n"));
  ExpectValue(file, L"", L"v", 4, Dword(1));
  EXPECT_FALSE(file.HasKey(L"Software"));
}

// Compares the data of each entry as well as its type. Under "a" the named value comes before the
// default in the file and after it in the list, and deleting "al", which was never set, adds no
// entry.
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

// The forms the registry editor imports, each as it leaves the value "v" of Software\Test
// (none: unset). Every file begins with the header and the key line unless it has its own.
TEST(RegFileTest, WhatTheRegistryEditorImports) {
  // Each case spells out its whole file, since the header, the encoding or the line ends may be
  // what it is about. Unlike WithHeader, this header has no blank line after it.
  const std::string key(kKey);
  const std::string header = "Windows Registry Editor Version 5.00\n";
  // In "the last ] ends the key" the key opened is named Test]x, so nothing is found under Test.
  // Unknown escapes lose their backslash: a\tb\q is stored as atbq. A text type that lacks its
  // terminator gets one, and one that has it gets no second. In the cases that end the import, "v"
  // keeps the 1 set before that point and never gets the 2.
  const struct {
    const char* label;
    std::string file;
    std::optional<RegValue> v;
  } cases[] = {
      {"REGEDIT4 header", "REGEDIT4\r\n\r\n" + key + "\"v\"=\"x\"\r\n", RegValue{1, Sz(u"x")}},
      {"REGEDIT4 in UTF-16LE",
       "\xFF\xFE" +
           RawBytes(u"REGEDIT4\r\n[HKEY_CURRENT_USER\\Software\\Test]\r\n\"v\"=\"\u00e9\"\r\n"),
       RegValue{1, Sz(u"\u00e9")}},
      {"REGEDIT4 in UTF-8", "REGEDIT4\n" + key + "\"v\"=\"\xC3\xA9\"\n",
       RegValue{1, Sz(u"\u00e9")}},
      {"REGEDIT4 in Latin-1", "REGEDIT4\n" + key + "\"v\"=\"\xE9\"\n", RegValue{1, Sz(u"\u00e9")}},
      {"blanks around =", header + key + "\"v\" = \"x\"\n", RegValue{1, Sz(u"x")}},
      {"a tab around =", header + key + "\"v\"\t=\tdword:1\n", RegValue{4, Dword(1)}},
      {"a comment after a value", header + key + "\"v\"=\"x\" ; note\n", RegValue{1, Sz(u"x")}},
      {"a comment after a key line",
       header + "[HKEY_CURRENT_USER\\Software\\Test] ; note\n\"v\"=\"x\"\n", RegValue{1, Sz(u"x")}},
      {"text after the key's ]", header + "[HKEY_CURRENT_USER\\Software\\Test] junk\n\"v\"=\"x\"\n",
       RegValue{1, Sz(u"x")}},
      {"the last ] ends the key", header + "[HKEY_CURRENT_USER\\Software\\Test]x]\n\"v\"=\"x\"\n",
       std::nullopt},
      {"escapes \\n \\r", header + key + R"("v"="a\nb\rc")" + "\n", RegValue{1, Sz(u"a\nb\rc")}},
      {"unknown escapes", header + key + R"("v"="a\tb\q")" + "\n", RegValue{1, Sz(u"atbq")}},
      {"hex(+2)", header + key + "\"v\"=hex(+2):41,00\n", RegValue{2, Sz(u"A")}},
      {"hex( 2)", header + key + "\"v\"=hex( 2):41,00\n", RegValue{2, Sz(u"A")}},
      {"one-digit bytes", header + key + "\"v\"=hex:1,2\n", RegValue{3, {1, 2}}},
      {"0x bytes", header + key + "\"v\"=hex:0x1,0x02\n", RegValue{3, {1, 2}}},
      {"a trailing comma", header + key + "\"v\"=hex:01,02,\n", RegValue{3, {1, 2}}},
      {"hex(2) without its NUL, UTF-16LE",
       "\xFF\xFE" + RawBytes(u"REGEDIT4\r\n[HKEY_CURRENT_USER\\Software\\Test]\r\n"
                             u"\"v\"=hex(2):41,00\r\n"),
       RegValue{2, Sz(u"A")}},
      {"hex(2) without its NUL, 8-bit", header + key + "\"v\"=hex(2):41\n", RegValue{2, Sz(u"A")}},
      {"dword: with a blank", header + key + "\"v\"=dword: 00000001\n", RegValue{4, Dword(1)}},
      {"dword and a comment", header + key + "\"v\"=dword:00000001 ;c\n", RegValue{4, Dword(1)}},
      {"a doubled backslash in a key",
       header + "[HKEY_CURRENT_USER\\Software\\\\Test]\n\"v\"=dword:1\n", RegValue{4, Dword(1)}},
      {"HEX(2): is not read", header + key + "\"v\"=HEX(2):41,00,00,00\n", std::nullopt},
      {"DWORD: is not read", header + key + "\"v\"=DWORD:00000001\n", std::nullopt},
      {"a blank before a comma", header + key + "\"v\"=hex:2f , 00\n", std::nullopt},
      {"a header with trailing blanks",
       "Windows Registry Editor Version 5.00 \n" + key + "\"v\"=dword:1\n", std::nullopt},
      {"a blank line before the header", "\n" + header + key + "\"v\"=dword:1\n", std::nullopt},
      {"=- deletes", header + key + "\"v\"=dword:1\n\"v\"=-\n", std::nullopt},
      {"= - ;c deletes", header + key + "\"v\"=dword:1\n\"v\" = - ;c\n", std::nullopt},
      {"a hex value cut off by a value line is dropped, and so is that line",
       header + key + "\"v\"=hex:01,\\\n\"v\"=dword:1\n", std::nullopt},
      {"[-key] deletes the key and what is under it",
       header + "[HKEY_CURRENT_USER\\Software\\Test\\Sub]\n\"w\"=dword:1\n" + key +
           "\"v\"=dword:1\n[-HKEY_CURRENT_USER\\Software]\n",
       std::nullopt},
      {"a key repeated: the last value wins",
       header + key + "\"v\"=dword:1\n[HKEY_CURRENT_USER\\Other]\n" + key + "\"v\"=dword:2\n",
       RegValue{4, Dword(2)}},
      {"a \\0 in a text ends the import",
       header + key + "\"v\"=dword:1\n\"w\"=\"a\\0\"\n\"v\"=dword:2\n", RegValue{4, Dword(1)}},
      {"a deletion under no known root ends the import",
       header + key + "\"v\"=dword:1\n[-HKEY_NOWHERE\\x]\n" + key + "\"v\"=dword:2\n",
       RegValue{4, Dword(1)}},
      {"the UTF-8 BOM is read here, not by the registry editor",
       "\xEF\xBB\xBF" + header + key + "\"v\"=dword:1\n", RegValue{4, Dword(1)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const RegFile file = RegFile::Parse(c.file);
    const RegValue* v = file.Find(kPath, L"v");
    // Fatal, so past this line the pointer and the expected value are either both there or both
    // missing. A mismatch therefore also ends the remaining cases.
    ASSERT_EQ(v != nullptr, c.v.has_value());
    if (!v) continue;
    EXPECT_EQ(v->type, c.v->type);
    EXPECT_EQ(v->data, c.v->data);
  }
}

// Lines that set nothing though they were meant to are named by number, for the key watched.
TEST(RegFileTest, SkippedLinesAreNamed) {
  // Line numbers start at 1 and count blank and comment lines, though those are never reported.
  // The numbers beside the lines are what the expectations below refer to.
  const std::string file =
      "REGEDIT4\n"                                  // 1
      "; comment\n"                                 // 2
      "[HKEY_CURRENT_USER\\Software\\Test\\Sub]\n"  // 3
      "\"v\"=DWORD:1\n"                             // 4: upper case
      "\n"                                          // 5
      "garbage\n"                                   // 6
      "[HKEY_CURRENT_USER\\Other]\n"                // 7
      "\"v\"=dword:1 2\n"                           // 8: not under Software\Test
      "[ HKEY_CURRENT_USER\\Software\\Test]\n"      // 9: a blank: Other stays open
      "[HKCU\\Software\\Test\\X]\n"                 // 10: names the key, opens nothing
      "[HKEY_CURRENT_USER\\Software\\Test]\n"       // 11
      "\"v\"=hex:01,\\\n"                           // 12: cut short
      "\"w\"=dword:1\n"                             // 13: the line that cut it
      "\"x\"=dword:1\n";                            // 14
  // Parses the whole text again for each watched key, because the key is an argument of the parse
  // and decides which lines are kept in the list.
  const auto skipped = [&](const std::wstring& watched) {
    return RegFile::Parse(file, watched).SkippedLines();
  };
  EXPECT_EQ(skipped(L"Software\\test\\"), (std::vector<uint32_t>{4, 6, 9, 10, 12, 13}));
  EXPECT_EQ(skipped(L"Other"), (std::vector<uint32_t>{8, 9}));
  // The empty path is the root, which has every key below it, so this is the full list of skipped
  // lines.
  EXPECT_EQ(skipped(L""), (std::vector<uint32_t>{4, 6, 8, 9, 10, 12, 13}));
  ExpectValue(RegFile::Parse(file), kPath, L"x", 4, Dword(1));

  // A header that is not understood, and a line that ends the import, are every key's.
  EXPECT_EQ(RegFile::Parse("REGEDIT 4\n" + std::string(kKey), L"Else").SkippedLines(),
            (std::vector<uint32_t>{1}));
  EXPECT_EQ(
      RegFile::Parse(WithHeader(std::string(kKey) + "\"v\"=\"a\\0\"\n"), L"Else").SkippedLines(),
      (std::vector<uint32_t>{4}));
}

// However many lines set nothing, the first few are named and the rest only counted, so that
// a huge file of them costs no more than reading it.
TEST(RegFileTest, OnlyTheFirstSkippedLinesAreNamed) {
  std::string body = kKey;
  for (int i = 0; i < 1000; ++i) body += "x\n";
  const RegFile file = RegFile::Parse(WithHeader(body));
  std::vector<uint32_t> first;
  for (uint32_t line = 4; first.size() < RegFile::kSkippedLinesKept; ++line) first.push_back(line);
  EXPECT_EQ(file.SkippedLines(), first);
  EXPECT_EQ(file.SkippedLineCount(), 1000u);

  // Below the limit nothing is left out, so the list and the count agree.
  const RegFile few = RegFile::Parse(WithHeader(std::string(kKey) + "x\ny\n"));
  EXPECT_EQ(few.SkippedLines(), (std::vector<uint32_t>{4, 5}));
  EXPECT_EQ(few.SkippedLineCount(), 2u);
}

// With no key open a value has nowhere to go. It must not fall to the root, nor be held back for
// the first key that follows.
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
  // Some lines are only just wrong. dword: takes at most eight digits and neither a sign nor 0x,
  // although the bytes of hex: may carry 0x. hex:100 does not fit in a byte. Blanks are allowed
  // around the equals sign and after a comma, but not before a comma or before the colon.
  const char* const cases[] = {
      R"("v"="unterminated)",
      R"("v"="text" junk)",
      R"("v"="text""")",
      R"("v"=dword:123456789)",
      R"("v"=dword:)",
      R"("v"=dword:12g4)",
      R"("v"=dword:-1)",
      R"("v"=dword:0x10)",
      R"("v"=DWORD:00000001)",
      R"("v"=HEX:01)",
      R"("v"=hex:2f , 00)",
      R"("v"=hex(0x2):01)",
      R"("v"=hex(2) :01)",
      R"("v"=hex:-1)",
      R"("v"=hex:100)",
      R"("v"=hex:1g)",
      R"("v"=hex:01,,02)",
      R"("v"=hex:01 02)",
      R"("v"=hex(:01)",
      R"("v"=hex(2)01)",
      R"("v"=hex(2:01)",
      R"("v"=hex(123456789):01)",
      R"("v"=hex(z):01)",
      R"("v"=qword:01)",
      R"("v"=str:"x")",
      R"("v"=)",
      R"("v"=--)",
      R"("v"=-1)",
      R"("v")",
      R"("v=dword:00000001)",
      R"("v\q"=dword:00000001)",
      R"(v=dword:00000001)",
      R"(@dword:00000001)",
      R"(garbage)",
  };
  for (const char* line : cases) {
    SCOPED_TRACE(line);
    // "v" starts out as a text, so a line that wrongly took effect would show in its type, its
    // data or its absence. "after" shows that the damage ends with the line.
    const RegFile file =
        ParseInKey("\"v\"=\"old\"\n" + std::string(line) + "\n\"after\"=dword:00000001\n");
    ExpectValue(file, kPath, L"v", 1, Sz(u"old"));
    ExpectValue(file, kPath, L"after", 4, Dword(1));
  }
}

// A name with \0 in it is refused as a whole. It is stored neither with the backslash kept, nor as
// v0 with the backslash dropped, nor as "v" cut at the zero.
TEST(RegFileTest, MalformedLineDoesNotCreateOrDeleteOtherValues) {
  const RegFile file = ParseInKey(
      "\"v\\0\"=dword:00000001\n"
      "\"v\"=hex:zz\n");
  EXPECT_EQ(file.Find(kPath, L"v\\0"), nullptr);
  EXPECT_EQ(file.Find(kPath, L"v0"), nullptr);
  EXPECT_EQ(file.Find(kPath, L"v"), nullptr);
}

// ---- Cost ----------------------------------------------------------------------------------

std::string Repeat(std::string_view piece, size_t count) {
  // Reserving the full length first means one allocation and no copying as the text grows, even
  // for the inputs of several hundred thousand pieces.
  std::string out;
  out.reserve(piece.size() * count);
  for (size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// The least time of a few parses, so that a busy moment of the machine does not count.
std::chrono::steady_clock::duration LeastParseTime(const std::string& bytes) {
  // Starts at the largest duration, so the first run always replaces it.
  auto least = std::chrono::steady_clock::duration::max();
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const RegFile file = RegFile::Parse(bytes);
    // The clock is read while the store still exists, so freeing it at the end of the loop body is
    // not part of the time.
    least = std::min(least, std::chrono::steady_clock::now() - start);
  }
  return least;
}

// Heap memory in use, in bytes.
size_t HeapInUse() {
  const struct mallinfo2 info = ::mallinfo2();
  // glibc counts large blocks that it maps directly apart from the ordinary heap. Both figures are
  // needed, because a large input or value may lie in either.
  return info.uordblks + info.hblkhd;
}

// Inputs that cost a reader quadratic time or memory: long logical lines re-scanned as they
// grow, lines whose end is searched for past them, and keys whose every ancestor is stored.
// Each is parsed against a file of the same size and kind in which nothing grows (the same
// lines, not continued or ended by LF; the same keys, one level deep), in the same run: a
// linear reader takes about as long for both and holds a small multiple of the input, while
// a quadratic one takes hundreds of times as long.
TEST(RegFileTest, CostIsLinearInTheFileSize) {
  // Both lists have 20,000 keys with names of equal length. The first repeats a backslash and a
  // letter 64 times below k0, k1 and so on, which makes 65 levels; the second has an underscore in
  // place of each backslash and stays at one level.
  std::string manyKeys;
  std::string manyFlatKeys;
  for (int i = 0; i < 20000; ++i) {
    const std::string head = "[HKEY_CURRENT_USER\\k" + std::to_string(i);
    manyKeys += head + Repeat("\\a", 64) + "]\n\"v\"=dword:00000001\n";
    manyFlatKeys += head + Repeat("_a", 64) + "]\n\"v\"=dword:00000001\n";
  }
  // 160,000 pieces of one byte each, all continued, and a last byte without a backslash: a single
  // value of 160,001 bytes spread over as many lines.
  const std::string continued =
      WithHeader(kKey + ("\"v\"=hex:" + Repeat("00,\\\n", 160000)) + "00\n");
  const struct {
    const char* label;
    std::string input;
    std::string baseline;
    std::wstring key;  // a key the input holds
  } cases[] = {
      {"160,000 continued lines", continued,
       WithHeader(kKey + ("\"v\"=hex:" + Repeat("00, \n", 160000)) + "00\n"), kPath},
      {"80,000 lines ended by CR alone", WithHeader(kKey + Repeat("\"v\"=dword:00000001\r", 80000)),
       WithHeader(kKey + Repeat("\"v\"=dword:00000001\n", 80000)), kPath},
      {"a 512 KiB line of backslashes and blanks",
       WithHeader(kKey + ("\"v\"=hex:" + Repeat("\\ ", 262144)) + "00\n"),
       WithHeader(kKey + ("\"v\"=hex:" + Repeat("x ", 262144)) + "00\n"), kPath},
      {"a 128 KiB key line of 65,536 levels",
       WithHeader("[HKEY_CURRENT_USER" + Repeat("\\a", 65536) + "]\n"),
       WithHeader("[HKEY_CURRENT_USER\\" + Repeat("_a", 65535) + "a]\n"),
       L"A\\A\\A\\A\\A\\A\\A\\A\\A"},
      {"20,000 keys of 65 levels", WithHeader(manyKeys), WithHeader(manyFlatKeys),
       L"k19999\\a\\a\\a"},
      {"200,000 lines not understood under a 64 KiB key",
       WithHeader("[HKEY_CURRENT_USER\\" + Repeat("a", 65536) + "]\n" + Repeat("x\n", 200000)),
       WithHeader("[HKEY_CURRENT_USER\\" + Repeat("a", 65536) + "]\n" + Repeat(";\n", 200000)),
       std::wstring(65536, L'A')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Times are comparable only for equal sizes. For the key line of 65,536 levels both sides have
    // 131,072 characters after the root name: on one side all backslash pairs, on the other a
    // backslash, 65,535 pairs and one more letter.
    ASSERT_EQ(c.input.size(), c.baseline.size());

    const size_t heapBefore = HeapInUse();
    const RegFile file = RegFile::Parse(c.input);
    // Read while the store is alive and the parser's temporaries are gone, so the difference is
    // what the store itself keeps. Nothing else that allocates may come between the two readings.
    const size_t held = HeapInUse() - heapBefore;
    // Guards the measurements: an input refused as a whole would be fast and small, and would pass
    // the limits below without having been read.
    ASSERT_TRUE(file.HasKey(c.key));
    // Eight times the input leaves room for wide characters and bookkeeping. Storing every
    // ancestor of the 65,536-level key in full would take more than four billion characters for a
    // line of 128 KiB.
    EXPECT_LT(held, 8 * c.input.size()) << held << " bytes held";

    const auto baseline = LeastParseTime(c.baseline);
    const auto input = LeastParseTime(c.input);
    EXPECT_LT(input, 10 * baseline)
        << std::chrono::duration<double, std::milli>(input).count() << " ms against "
        << std::chrono::duration<double, std::milli>(baseline).count() << " ms";
  }
  // Being fast is not enough: the longest value must also be complete, with its 160,000 continued
  // bytes and the final one.
  const RegFile file = RegFile::Parse(continued);
  const RegValue* value = file.Find(kPath, L"v");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->data.size(), 160001u);
}

// A file larger than the reader takes counts as not there.
TEST(RegFileTest, SizeIsBounded) {
  const std::string file = WithHeader(std::string(kKey) + "\"v\"=dword:00000001\n");
  const auto padded = [&](size_t size) {
    // The semicolon turns the whole padding into a comment, so the size is all that changes. The
    // requested size has to exceed the text before it, or the resize would cut that text off.
    std::string bytes = file + ";";
    bytes.resize(size, 'x');  // one long comment up to the size
    return bytes;
  };
  // The bound is inclusive. One byte more and nothing is read, although the valid key stands at
  // the very start: an oversized file is refused, not cut to size.
  EXPECT_TRUE(RegFile::Parse(padded(RegFile::kMaxFileSize)).HasKey(kPath));
  EXPECT_FALSE(RegFile::Parse(padded(RegFile::kMaxFileSize + 1)).HasKey(kPath));
}

// ---- The file as the settings reader finds it -------------------------------------------------

// Only a regular file is read, and only when it can be read to its end: anything else in the
// settings file's place counts as no file at once, without blocking, crashing or reading on.
TEST(SettingsFileTest, OnlyARegularFileIsRead) {
  namespace fs = std::filesystem;
  const std::wstring common = L"Software\\Quorvane\\Brevandor\\Common";
  const struct {
    const char* label;
    // Puts the object under test at `file`. `valid` is a readable settings file in the same
    // folder, to be copied or linked to.
    std::function<void(const fs::path& file, const fs::path& valid)> make;
    bool read;
  } cases[] = {
      {"a regular file", [](auto& file, auto& valid) { fs::copy_file(valid, file); }, true},
      {"a link to a regular file", [](auto& file, auto& valid) { fs::create_symlink(valid, file); },
       true},
      {"a directory", [](auto& file, auto&) { fs::create_directory(file); }, false},
      {"a link to a directory",
       [](auto& file, auto& valid) { fs::create_directory_symlink(valid.parent_path(), file); },
       false},
      {"a FIFO", [](auto& file, auto&) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, false},
      {"a link to /dev/zero", [](auto& file, auto&) { fs::create_symlink("/dev/zero", file); },
       false},
      {"a socket",
       [](auto& file, auto&) {
         // Binding creates the socket's entry in the file system, and that entry stays after the
         // descriptor is closed, so the reader meets a socket with nobody listening.
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         ASSERT_GE(fd, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         // Copying at most one byte less than the field leaves its last byte zero from the
         // initialisation, so the path is terminated in any case.
         std::strncpy(address.sun_path, file.c_str(), sizeof address.sun_path - 1);
         EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ::close(fd);
       },
       false},
      {"a link to nothing", [](auto& file, auto&) { fs::create_symlink("missing.reg", file); },
       false},
      {"a file that fails to read (EIO)",
       [](auto& file, auto&) { fs::create_symlink("/proc/self/mem", file); }, false},
      {"a file larger than the bound",
       [](auto& file, auto& valid) {
         // The valid text stays at the start of the file, so reading only the first part would
         // find the value. The case passes only if the size alone rules the file out.
         fs::copy_file(valid, file);
         fs::resize_file(file, RegFile::kMaxFileSize + 1);  // the valid text, then NULs
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TestSettings settings;  // a folder of the test's own as XDG_CONFIG_HOME, and a valid file
    settings.Set(common, L"HomeDir", kRegSz, ToUtf16Le(L"/opt/lumaxel/", true));
    // Has to come after the settings object, which sets the variable. The path must be the one
    // that object writes and the settings reader opens; if no file were there, the rename below
    // would throw.
    const fs::path file = fs::path(std::getenv("XDG_CONFIG_HOME")) / "Quorvane" / "user.reg";
    const fs::path valid = file.parent_path() / "valid.reg";
    // Moving the file away keeps its valid content at hand and frees its name, which the links,
    // the FIFO and the other objects need in order to be created.
    fs::rename(file, valid);
    c.make(file, valid);

    platform::UserSettingsKey key;
    // Open returns an error that is false on success, so its negation says whether the file was
    // read. An open that blocks on the FIFO or never reaches the end of /dev/zero would show as a
    // hang here.
    ASSERT_EQ(!key.Open(common), c.read);
    if (!c.read) continue;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    // A successful open is not enough for the file and the link to it: the value must come back
    // with the same bytes that were written before the move.
    ASSERT_FALSE(key.Query(L"", L"HomeDir", &type, &data, 520));
    EXPECT_EQ(data, ToUtf16Le(L"/opt/lumaxel/", true));
  }
}

}  // namespace
}  // namespace common
