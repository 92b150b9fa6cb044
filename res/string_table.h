// String table shared by the Windows resource script and the Linux build.
#pragma once

#define IDS_HEADER 103
#define IDS_USAGE 104

#define IDS_HEADER_TEXT "%s command line helper.\r\n"
#define IDS_USAGE_TEXT \
  "Invalid arguments.\r\n\r\nUsage: \r\n  %s_Cons.exe /Session:\"Session Name\"\r\n"
