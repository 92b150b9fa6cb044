/*
 * Checks how status messages from the pipe are taken apart and made fit to print.
 * ParseStatusMessage turns one message into an operation, an error and an optional progress
 * number, and the first two tests compare these with expected values, in wide text and in UTF-16
 * units. ExtractTagValue is then tested alone for its tag search, and AppendSanitized for what it
 * lets through to the console. The tests share no state, so they can run in any order.
 */
#include "session/status_message.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "console/console_output.h"

// Tags are case-sensitive and may come in any order. A value runs from the first opening tag to
// the first closing tag, so a second opening tag in between is kept as text.
TEST(StatusMessageTest, DispatchRules) {
  struct Case {
    const wchar_t* message;
    const wchar_t* operation;
    const wchar_t* error;
    // Empty means there is no progress to show, which differs from zero: "abc" between the tags
    // gives 0, but nothing between them gives no value. Negative numbers come through unclamped,
    // as -5 does.
    std::optional<int> progress;
  } cases[] = {
      {L"<PROGRESS>42</PROGRESS>", L"", L"", 42},
      {L"<OPERATION>Copying table A</OPERATION><PROGRESS>5</PROGRESS>", L"Copying table A", L"", 5},
      {L"<ERROR>Table not found</ERROR>", L"", L"Table not found", {}},
      {L"<OPERATION></OPERATION>", L"", L"", {}},
      {L"</ERROR>x<ERROR>", L"", L"", {}},  // closing tag first
      {L"<OPERATION>a</OPERATION><OPERATION>b</OPERATION>", L"a", L"", {}},
      {L"<OPERATION>a<OPERATION>b</OPERATION>", L"a<OPERATION>b", L"", {}},
      {L"<operation>a</operation><progress>4</progress>", L"", L"", {}},
      {L"<PROGRESS> 7 and more</PROGRESS>", L"", L"", 7},
      {L"<PROGRESS>abc</PROGRESS>", L"", L"", 0},
      {L"<PROGRESS>-5</PROGRESS>", L"", L"", -5},
      {L"<PROGRESS></PROGRESS>", L"", L"", {}},
      {L"just text", L"", L"", {}},
      {L"", L"", L"", {}},
      {L"x<ERROR>e</ERROR>y<OPERATION>o</OPERATION>z<PROGRESS>100</PROGRESS>", L"o", L"e", 100},
      {L"<OPERATION>a</OPERATION", L"", L"", {}},  // unterminated
  };
  for (const auto& c : cases) {
    StatusUpdate update = ParseStatusMessage(c.message);
    EXPECT_EQ(update.operation, c.operation) << common::ToUtf8(c.message);
    EXPECT_EQ(update.error, c.error) << common::ToUtf8(c.message);
    EXPECT_EQ(update.progress, c.progress) << common::ToUtf8(c.message);
  }
}

// A message ends at its first NUL, as the pipe delivers it and as wide text: a tag after it is
// not read, even where the one it closes came before.
TEST(StatusMessageTest, NothingAfterTheFirstNulIsRead) {
  using namespace std::string_view_literals;
  struct Case {
    // The cases need the sv suffix: a view built from a plain literal would end at the first NUL
    // and hide the text behind it from the parser.
    std::u16string_view message;
    std::u16string_view operation;
    std::u16string_view error;
  } cases[] = {
      {u"<OPERATION>a</OPERATION>\0<ERROR>e</ERROR>"sv, u"a", u""},
      {u"<OPERATION>a\0b</OPERATION>"sv, u"", u""},
      {u"<ERROR>e</ERROR><OPERATION>o</OPERATION>\0"sv, u"o", u"e"},
      {u"\0<OPERATION>a</OPERATION>"sv, u"", u""},
  };
  for (const auto& c : cases) {
    // The length is in bytes, two per unit. The decoder stops at the first NUL, so a failure shows
    // only the text before it, and nothing for the last case.
    const std::string shown = common::ToUtf8(common::FromUtf16Le(
        reinterpret_cast<const uint8_t*>(c.message.data()), c.message.size() * 2));
    const StatusUpdateOf<char16_t> units = ParseStatusMessage(c.message);
    EXPECT_EQ(units.operation, c.operation) << shown;
    EXPECT_EQ(units.error, c.error) << shown;
    const std::wstring wide(c.message.begin(), c.message.end());
    // Passing a view keeps the full length, so the parser itself has to stop at the NUL.
    const StatusUpdate update = ParseStatusMessage(std::wstring_view(wide));
    EXPECT_EQ(update.operation, std::wstring(c.operation.begin(), c.operation.end())) << shown;
    EXPECT_EQ(update.error, std::wstring(c.error.begin(), c.error.end())) << shown;
  }
}

TEST(StatusMessageTest, ExtractTagValueSearchesFromTheStartForBoth) {
  EXPECT_EQ(ExtractTagValue(L"<A>x</A>", L"<A>", L"</A>"), L"x");
  // The first closing tag stands at 0, before the opening tag at 4, so the result is empty
  // although a complete pair follows.
  EXPECT_EQ(ExtractTagValue(L"</A><A>x</A>", L"<A>", L"</A>"), L"");
  EXPECT_EQ(ExtractTagValue(L"<A></A>", L"<A>", L"</A>"), L"");
  EXPECT_EQ(ExtractTagValue(L"<A>", L"<A>", L"</A>"), L"");
}

TEST(StatusMessageTest, ControlCharactersCannotReachTheTerminal) {
  const auto SanitizeForConsole = [](std::wstring_view text) {
    std::wstring out;
    AppendSanitized(common::ToUtf16(text), &out);
    return out;
  };
  // Only the escape character is replaced; without it "[2J" is ordinary text.
  EXPECT_EQ(SanitizeForConsole(L"a\x1b[2Jb"), L"a\xFFFD[2Jb");
  // A tab, CR or LF between words becomes a space, while the CR LF at the end leaves nothing.
  EXPECT_EQ(SanitizeForConsole(L"tab\tcr\rlf\ncrlf\r\n"), L"tab cr lf crlf");
  // The replaced range ends at 0x9F; 0xA0 is the first character kept.
  EXPECT_EQ(SanitizeForConsole(L"\x7f\x80\x9b\x9f\xa0"), L"\xFFFD\xFFFD\xFFFD\xFFFD\xA0");
  // The explicit length keeps the NUL in the input, where it must be replaced and not end the
  // text.
  EXPECT_EQ(SanitizeForConsole(std::wstring(L"\x07\x08\x00", 3)),
            std::wstring(L"\xFFFD\xFFFD\xFFFD", 3));
  EXPECT_EQ(SanitizeForConsole(L"caf\xE9 \x20AC"), L"caf\xE9 \x20AC");
  // Wherever it stands in a run of letters, which is taken several characters at a time.
  for (const wchar_t control : {L'\x1b', L'\x1f', L'\x7f', L'\x80', L'\t', L'\0'}) {
    const std::wstring shown = control == L'\t' ? L" " : L"\xFFFD";
    for (size_t at = 0; at < 11; ++at) {
      std::wstring text(11, L'a');
      text[at] = control;
      std::wstring expected(11, L'a');
      // Exactly one character changes: a tab at 3 gives three letters, a space and seven letters.
      expected.replace(at, 1, shown);
      EXPECT_EQ(SanitizeForConsole(text), expected) << at << " " << static_cast<int>(control);
    }
  }
}
