#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <random>

#include "session/converter_session.h"

using platform::SplitCommandLine;

TEST(CommandLineTest, BuildsTheConverterLineForPlainNames) {
  EXPECT_EQ(BuildCommandLine(L"C:\\Program Files\\Lumaxel\\", L"Lumaxel", L"Nightly copy",
                             L"\\\\.\\pipe\\{G}_Command", L"\\\\.\\pipe\\{G}_Status"),
            L"C:\\Program Files\\Lumaxel\\Lumaxel.exe /Session:\"Nightly copy\" "
            L"/Pipe_Command:\"\\\\.\\pipe\\{G}_Command\" /Pipe_Status:\"\\\\.\\pipe\\{G}_Status\"");
  // No install folder: the executable's name alone.
  EXPECT_EQ(BuildCommandLine(L"", L"Lumaxel", L"a", L"c", L"s"),
            L"Lumaxel.exe /Session:\"a\" /Pipe_Command:\"c\" /Pipe_Status:\"s\"");
}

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

// Whatever the session name, the converter's argument splitter gives it back exactly and no
// argument is added or changed.
TEST(CommandLineTest, EverySessionNameSurvivesTheSplit) {
  std::vector<std::wstring> names = {L"Nightly copy", L"a\"b",       L"\"",
                                     L"\\",           L"ends\\",     L"ends\\\\",
                                     L"\\\"",         L"a\\\\\"b",   L"x\" /Pipe_Command:\"evil",
                                     L"tab\there",    L"  spaces  ", L"\"\"",
                                     L"\xE9t\xE9"};
  std::mt19937 random(12345);
  const wchar_t alphabet[] = L"ab \\\"\t/:";
  for (int i = 0; i < 2000; ++i) {
    std::wstring name;
    int length = 1 + static_cast<int>(random() % 12);
    for (int k = 0; k < length; ++k) name.push_back(alphabet[random() % (std::size(alphabet) - 1)]);
    names.push_back(name);
  }
  for (const auto& name : names) {
    for (const std::wstring home : {L"", L"C:\\Program Files\\Lumaxel\\"}) {
      std::wstring line = BuildCommandLine(home, L"Lumaxel", name, L"\\\\.\\pipe\\{G}_Command",
                                           L"\\\\.\\pipe\\{G}_Status");
      std::vector<std::wstring> args = SplitCommandLine(line);
      ASSERT_GE(args.size(), 4u) << line;
      EXPECT_EQ(args[args.size() - 3], L"/Session:" + name) << line;
      EXPECT_EQ(args[args.size() - 2], L"/Pipe_Command:\\\\.\\pipe\\{G}_Command") << line;
      EXPECT_EQ(args[args.size() - 1], L"/Pipe_Status:\\\\.\\pipe\\{G}_Status") << line;
    }
  }
}
