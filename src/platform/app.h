// What the application object is initialised from, and the string table.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct ProcessStart {
  intptr_t module = 0;       // the program's own module
  std::wstring commandLine;  // the full command line as the platform reports it
};

// Reads how this process was started; false when the platform cannot tell.
bool QueryProcessStart(ProcessStart* start);

// The text of string resource `id`, or an empty text.
std::wstring LoadResourceText(unsigned id);

}  // namespace platform
