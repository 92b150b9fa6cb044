// String table shared by the Windows resource script and the Linux build.
#pragma once

#include "version_info.h"

#define IDS_HEADER 103
#define IDS_USAGE 104
#define IDS_HELP 105
#define IDS_VERSION 106

// The front end's program as it is run on each system, from the converter's name.
#ifdef _WIN32
#define PROGRAM_NAME_TEXT "%s_Cons.exe"
#else
#define PROGRAM_NAME_TEXT "%s_Cons"
#endif
#define USAGE_LINES_TEXT "Usage: \r\n  " PROGRAM_NAME_TEXT " /Session:\"Session Name\"\r\n"

#define IDS_HEADER_TEXT "%s command line helper.\r\n"
#define IDS_USAGE_TEXT "Invalid arguments.\r\n\r\n" USAGE_LINES_TEXT
// Asked for (--help): the usage alone.
#define IDS_HELP_TEXT USAGE_LINES_TEXT
#define IDS_VERSION_TEXT PROGRAM_NAME_TEXT " " VERSION_PRODUCT_TEXT "\r\n"
