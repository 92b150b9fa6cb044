#include <gtest/gtest.h>

#include <string>

#include "common/text.h"
#include "platform/app.h"
#include "string_table.h"

// The string table as the program loads it, on every platform: the usage names the front end's
// program as it is run there.
TEST(ResourcesTest, StringTableHoldsTheFixedTexts) {
#ifdef _WIN32
  const std::wstring program = L"%s_Cons.exe";
#else
  const std::wstring program = L"%s_Cons";
#endif
  const std::wstring usage = L"Usage: \r\n  " + program + L" /Session:\"Session Name\"\r\n";
  EXPECT_EQ(platform::LoadResourceText(IDS_HEADER), L"%s command line helper.\r\n");
  EXPECT_EQ(platform::LoadResourceText(IDS_USAGE), L"Invalid arguments.\r\n\r\n" + usage);
  EXPECT_EQ(platform::LoadResourceText(IDS_HELP), usage);
  EXPECT_EQ(platform::LoadResourceText(IDS_VERSION),
            program + L" " + common::FromUtf8(VERSION_PRODUCT_TEXT) + L"\r\n");
  EXPECT_EQ(platform::LoadResourceText(999), L"");
}
