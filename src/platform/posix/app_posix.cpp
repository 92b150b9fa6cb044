#include <fstream>
#include <iterator>

#include "platform/app.h"
#include "common/text.h"
#include "string_table.h"

namespace platform {

bool QueryProcessStart(ProcessStart* start) {
  // The command line is for information only: without /proc it is left empty.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!raw.empty() && raw.back() == '\0') raw.pop_back();
  for (char& c : raw) {
    if (c == '\0') c = ' ';
  }
  start->module = 1;
  start->commandLine = FromUtf8(raw);
  return true;
}

std::wstring LoadResourceText(unsigned id) {
  switch (id) {
    case IDS_HEADER:
      return FromUtf8(IDS_HEADER_TEXT);
    case IDS_USAGE:
      return FromUtf8(IDS_USAGE_TEXT);
    default:
      return {};
  }
}

}  // namespace platform
