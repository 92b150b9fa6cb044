/*
 * Checks the line built for the converter against the splitter that takes it apart. Fixed examples
 * pin down the exact text of the line and the splitting rules; a round trip over many folders and
 * names then shows that the two agree. A change to the quoting on one side has to be matched on
 * the other, or the round trip fails.
 */
#include "common/command_line.h"

#include <gtest/gtest.h>

#include <random>

#include "session/converter_session.h"

using common::SplitCommandLine;

// The backslashes in the pipe names are expected undoubled: under the splitting rules a backslash
// has a special meaning only when a run of them ends at a quote.
TEST(CommandLineTest, BuildsTheConverterLineWithTheProgramPathQuoted) {
  const std::wstring line =
      BuildCommandLine(L"C:\\Program Files\\Lumaxel\\", L"Lumaxel", L"Nightly copy",
                       L"\\\\.\\pipe\\{G}_Command", L"\\\\.\\pipe\\{G}_Status");
  EXPECT_EQ(line,
            L"\"C:\\Program Files\\Lumaxel\\Lumaxel.exe\" /Session:\"Nightly copy\" "
            L"/Pipe_Command:\"\\\\.\\pipe\\{G}_Command\" /Pipe_Status:\"\\\\.\\pipe\\{G}_Status\"");
  // The folder's blank and its closing backslash stay in the program name.
  EXPECT_EQ(
      SplitCommandLine(line),
      (std::vector<std::wstring>{
          L"C:\\Program Files\\Lumaxel\\Lumaxel.exe", L"/Session:Nightly copy",
          L"/Pipe_Command:\\\\.\\pipe\\{G}_Command", L"/Pipe_Status:\\\\.\\pipe\\{G}_Status"}));
  // No install folder: the executable's name alone.
  EXPECT_EQ(BuildCommandLine(L"", L"Lumaxel", L"a", L"c", L"s"),
            L"\"Lumaxel.exe\" /Session:\"a\" /Pipe_Command:\"c\" /Pipe_Status:\"s\"");
}

// The first word follows its own rules. In the last case its backslash is kept, the quote after it
// opens a quoted part and the blank stays inside, giving `a\b c`; in a later argument the same
// backslash and quote would give a literal quote.
TEST(CommandLineTest, SplitsByTheRuntimeRules) {
  struct Case {
    const wchar_t* line;
    std::vector<std::wstring> args;
  } cases[] = {
      {L"prog a b", {L"prog", L"a", L"b"}},
      {L"\"C:\\Program Files\\x.exe\" a", {L"C:\\Program Files\\x.exe", L"a"}},
      {L"C:\\Program Files\\x.exe a", {L"C:\\Program", L"Files\\x.exe", L"a"}},
      {L"p \"a b\"c", {L"p", L"a bc"}},
      {L"p a\\\\b", {L"p", L"a\\\\b"}},        // backslashes not before a quote
      {L"p a\\\\\"b c\"", {L"p", L"a\\b c"}},  // 2n + quote: n, quoting toggles
      {L"p a\\\"b", {L"p", L"a\"b"}},          // 2n+1 + quote: literal quote
      {L"p \"a\"\"b\"", {L"p", L"a\"b"}},      // "" inside quotes
      {L"p \"\"", {L"p", L""}},
      {L"p   \t a  ", {L"p", L"a"}},
      {L"a\\\"b c\" d", {L"a\\b c", L"d"}},  // program name: quotes toggle, no escapes
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

// Whatever the install folder (it holds no quote) and the session name, the converter's
// argument splitter gives back the program path and every argument exactly, in position.
TEST(CommandLineTest, EveryFolderAndSessionNameSurvivesTheSplit) {
  // Names that plain quoting would damage. With `ends\`, an unescaped `/Session:"ends\"` would
  // make the closing quote a literal one and draw the next options into the name; an unescaped
  // quote inside a name would end it early and let its remainder pass for another option.
  std::vector<std::wstring> names = {L"Nightly copy", L"a\"b",       L"\"",
                                     L"\\",           L"ends\\",     L"ends\\\\",
                                     L"\\\"",         L"a\\\\\"b",   L"x\" /Pipe_Command:\"evil",
                                     L"tab\there",    L"  spaces  ", L"\"\"",
                                     L"\xE9t\xE9"};
  std::vector<std::wstring> homes = {L"",
                                     L"C:\\Program Files\\Lumaxel\\",
                                     L"C:\\Program Files (x86)\\Lumaxel 2\\",
                                     L"/opt/my lumaxel/",
                                     L"\\\\server\\share\\",
                                     L"tab\tfolder\\",
                                     L"  /lead and trail  /"};
  // The seed is fixed and the numbers are reduced with `%`, so each run tries the same texts and a
  // failure can be repeated.
  std::mt19937 random(12345);
  auto randomText = [&random](std::wstring_view alphabet) {
    std::wstring text;
    int length = 1 + static_cast<int>(random() % 12);
    for (int k = 0; k < length; ++k) text.push_back(alphabet[random() % alphabet.size()]);
    return text;
  };
  for (int i = 0; i < 2000; ++i) {
    names.push_back(randomText(L"ab \\\"\t/:"));
    homes.push_back(randomText(L"ab \\\t/:.()"));  // anything but a quote
  }
  for (size_t i = 0; i < names.size(); ++i) {
    // There are more names than folders, so the first index alone reaches every folder; the second
    // pairs each name with another place in the list, such as 0 and 3 for the first name, 1 and 10
    // for the second.
    for (const std::wstring& home : {homes[i % homes.size()], homes[(i * 7 + 3) % homes.size()]}) {
      std::wstring line = BuildCommandLine(home, L"Lumaxel", names[i], L"\\\\.\\pipe\\{G}_Command",
                                           L"\\\\.\\pipe\\{G}_Status");
      std::vector<std::wstring> args = SplitCommandLine(line);
      // The program and three options. This has to stop the test, since the checks below index all
      // four entries.
      ASSERT_EQ(args.size(), 4u) << line;
      EXPECT_EQ(args[0], home + L"Lumaxel.exe") << line;
      EXPECT_EQ(args[1], L"/Session:" + names[i]) << line;
      EXPECT_EQ(args[2], L"/Pipe_Command:\\\\.\\pipe\\{G}_Command") << line;
      EXPECT_EQ(args[3], L"/Pipe_Status:\\\\.\\pipe\\{G}_Status") << line;
    }
  }
}
