#include "common/text.h"

#include <gtest/gtest.h>

#include <cwchar>

using common::FormatText;
using common::FromUtf16Le;
using common::FromUtf8;
using common::TextToInt;
using common::ToUtf16Le;
using common::ToUtf8;

TEST(TextTest, Utf8RoundTripsEveryPlane) {
  const std::string utf8 = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // A é € 😀
  std::wstring wide = FromUtf8(utf8);
  EXPECT_EQ(ToUtf8(wide), utf8);
  EXPECT_EQ(FromUtf16Le(ToUtf16Le(wide, true).data(), ToUtf16Le(wide, true).size()), wide);
}

TEST(TextTest, InvalidUtf8BecomesReplacement) {
  EXPECT_EQ(FromUtf8("a\xFF"
                     "b"),
            L"a\xFFFD"
            L"b");
  EXPECT_EQ(FromUtf8("\xC3"), L"\xFFFD");            // truncated sequence
  EXPECT_EQ(FromUtf8("\xC0\xAF"), L"\xFFFD\xFFFD");  // overlong
  EXPECT_EQ(FromUtf8("\xED\xA0\x80").size(), 3u);    // encoded surrogate: each byte replaced
}

#if WCHAR_MAX > 0xFFFF
// Arguments that are no UTF-8 keep their bytes: each stray byte is held as a lone surrogate
// and written back as that byte; valid text is decoded as usual.
TEST(TextTest, ArgumentBytesRoundTripWhetherUtf8OrNot) {
  const std::string cases[] = {
      "Nightly copy",
      "Caf\xE9 na\xEFve",                    // Latin-1
      "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80",  // UTF-8
      "\xC3",                                // a cut sequence
      "\xC0\xAF\xED\xA0\x80\xFF\x80",        // overlong, an encoded surrogate, stray bytes
      "a\xC3\xA9\xE9z",                      // both in one
  };
  for (const std::string& bytes : cases) {
    EXPECT_EQ(common::ToUtf8Bytes(common::FromUtf8Bytes(bytes)), bytes) << bytes;
  }
  EXPECT_EQ(common::FromUtf8Bytes("\xC3\xA9"), L"\xE9");
  EXPECT_EQ(common::FromUtf8Bytes("Caf\xE9"), std::wstring(L"Caf") + wchar_t(0xDCE9));
}
#endif

TEST(TextTest, Utf16LeStopsAtNulAndReplacesBrokenUnits) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::wstring text;
  } cases[] = {
      {{'h', 0, 'i', 0, 0, 0, 'x', 0}, L"hi"},  // up to the NUL only
      {{'h', 0, 'i', 0}, L"hi"},                // no NUL: the delivered bytes
      {{'a', 0, 0x00, 0xD8, 'b', 0},
       L"a\xFFFD"
       L"b"},                       // lone high surrogate
      {{0x00, 0xDC}, L"\xFFFD"},    // lone low surrogate
      {{'a', 0, 'b'}, L"a\xFFFD"},  // odd trailing byte
      {{}, L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FromUtf16Le(c.bytes.data(), c.bytes.size()), c.text);
  }
}

// The block-at-a-time scans against a look at each unit, for a unit of each kind at every place
// of texts that end inside a block and on its edge.
TEST(TextTest, ScansFindTheFirstUnitWhereverItFalls) {
  const char16_t others[] = {u'\0',    u'\x1F',   u'\x7F',   u'\x80',
                             u'\x100', u'\xD800', u'\xFFFF', u'<'};
  for (size_t size = 0; size <= 67; ++size) {
    for (size_t at = 0; at <= size; ++at) {
      for (const char16_t other : others) {
        std::u16string text(size, u'~');
        for (size_t k = 0; k < size; k += 3) text[k] = u' ';
        if (at < size) text[at] = other;
        SCOPED_TRACE(testing::Message()
                     << "size " << size << ", unit " << int(other) << " at " << at);
        const size_t found =
            at < size && (other == u'<' || other == u'\0') ? at : std::u16string_view::npos;
        for (const size_t from : {size_t{0}, at / 2, at}) {
          EXPECT_EQ(common::FindEitherUnit(text, u'<', u'\0', from), found);
        }
        const size_t ascii = other == u'<' ? size : at;
        EXPECT_EQ(common::PrintableAsciiRun(text), ascii);
        std::string narrow(size, '?');
        ASSERT_EQ(common::NarrowPrintableAscii(text, narrow.data()), ascii);
        EXPECT_EQ(narrow.substr(0, ascii),
                  ToUtf8(std::wstring(text.begin(), text.begin() + ascii)));
      }
    }
  }
}

TEST(TextTest, StopCommandIsFourteenBytes) {
  std::vector<uint8_t> bytes = ToUtf16Le(L"<STOP>", true);
  ASSERT_EQ(bytes.size(), 14u);
  EXPECT_EQ(bytes[0], '<');
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(bytes[12], 0);
  EXPECT_EQ(bytes[13], 0);
}

TEST(TextTest, FormatFillsTextAndNumbersTheSameOnEveryPlatform) {
  EXPECT_EQ(FormatText(L"%s command line helper.\r\n", {L"Lumaxel"}),
            L"Lumaxel command line helper.\r\n");
  EXPECT_EQ(FormatText(L"%d%%", {42LL}), L"42%");
  EXPECT_EQ(FormatText(L"%d%%", {-5LL}), L"-5%");
  EXPECT_EQ(FormatText(L"\\\\.\\pipe\\%s_Command", {L"{G}"}), L"\\\\.\\pipe\\{G}_Command");
  EXPECT_EQ(FormatText(L"%s", {L""}), L"");
  EXPECT_EQ(FormatText(L"%s-%s", {L"a"}), L"a-%s");  // a missing argument stays visible
}

TEST(TextTest, TextToIntFollowsTheRuntimeRule) {
  struct Case {
    const wchar_t* text;
    int value;
  } cases[] = {
      {L"42", 42},
      {L" 7 and more", 7},
      {L"abc", 0},
      {L"-5", -5},
      {L"+12x", 12},
      {L"\t\n 3", 3},
      {L"", 0},
      {L"- 5", 0},
      {L"99999999999", 2147483647},
      {L"-99999999999", -2147483647 - 1},
  };
  for (const auto& c : cases) EXPECT_EQ(TextToInt(c.text), c.value) << c.text;
}
