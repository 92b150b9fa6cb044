#include <gtest/gtest.h>

#include "platform/app.h"
#include "string_table.h"

// The string table as the program loads it, on every platform.
TEST(ResourcesTest, StringTableHoldsTheFixedTexts) {
  EXPECT_EQ(platform::LoadResourceText(IDS_HEADER), L"%s command line helper.\r\n");
  EXPECT_EQ(platform::LoadResourceText(IDS_USAGE),
            L"Invalid arguments.\r\n\r\nUsage: \r\n  %s_Cons.exe /Session:\"Session Name\"\r\n");
  EXPECT_EQ(platform::LoadResourceText(999), L"");
}
