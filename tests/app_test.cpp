/*
 * Checks two argument parsers against tables of accepted and near-miss spellings, then checks that
 * Init() fills the app's fields from the running process.
 */
#include <gtest/gtest.h>

#include "app/console_app.h"

// A missing option and an option with no name both give an empty text, so the result alone cannot
// tell them apart. With the option given twice, the first one counts and the second stays in the
// name.
TEST(AppTest, ParseSessionArgument) {
  struct Case {
    const wchar_t* argument;
    const wchar_t* name;
  } cases[] = {
      {L"/Session:Nightly copy", L"Nightly copy"},
      {L"/Session:\"quoted\"", L"\"quoted\""},  // nothing is stripped
      {L"/Session:", L""},
      {L"/session:abc", L""},  // case-sensitive
      {L"Session:abc", L""},
      {L"", L""},
      {L"xyz/Session:abc", L"abc"},  // the text after the option, wherever it stands
      {L"/Session:a/Session:b", L"a/Session:b"},
      {L"/Session: lead", L" lead"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseSessionArgument(c.argument), c.name) << c.argument;
}

// The whole argument has to match, case included: a trailing space, or the same word inside a
// session name, asks for nothing.
TEST(AppTest, ParseInformationArgument) {
  struct Case {
    const wchar_t* argument;
    InformationRequest request;
  } cases[] = {
      {L"--help", InformationRequest::kHelp},
      {L"-h", InformationRequest::kHelp},
      {L"/?", InformationRequest::kHelp},
      {L"--version", InformationRequest::kVersion},
      {L"-V", InformationRequest::kVersion},
      // Only these spellings.
      {L"-H", InformationRequest::kNone},
      {L"-v", InformationRequest::kNone},
      {L"--Help", InformationRequest::kNone},
      {L"--help ", InformationRequest::kNone},
      {L"/h", InformationRequest::kNone},
      {L"-?", InformationRequest::kNone},
      {L"/Session:--help", InformationRequest::kNone},
      {L"", InformationRequest::kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseInformationArgument(c.argument), c.request) << c.argument;
  }
}

TEST(AppTest, InitTakesTheProcessStart) {
  CConsoleApp app;
  ASSERT_TRUE(app.Init());
  EXPECT_NE(app.m_hInstance, nullptr);
  // Ties the test to how it is started: the command line has to contain "unit_tests", so renaming
  // the test program can break it.
  EXPECT_NE(app.m_strCommandLine.find(L"unit_tests"), std::wstring::npos);
}
