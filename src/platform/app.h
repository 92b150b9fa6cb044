// What the application object is initialised from, and the string table.
#pragma once

#include <span>
#include <string>
#include <system_error>
#include <utility>

namespace platform {

// Names the program's own module (its image in memory); never closed.
using ModuleHandle = const void*;

struct ProcessStart {
  ModuleHandle module = nullptr;  // the program's own module
  std::wstring commandLine;       // the full command line as the platform reports it
};

// Reads how this process was started, or the error when the platform cannot tell.
[[nodiscard]] std::pair<ProcessStart, std::error_code> QueryProcessStart();

// Ends the process at once with `exitCode`, running no destructors and no exit handlers:
// for when a thread that cannot be interrupted still holds on.
[[noreturn]] void EndProcessNow(int exitCode);

// The local time now, as "YYYY-MM-DD HH:MM:SS".
std::wstring LocalTimeText();

// The exit status the system records for the program's `result` (on Linux its low 8 bits).
int ExitStatusOf(int result);

// The text of string resource `id`, or an empty text.
std::wstring LoadResourceText(unsigned id);

// One entry of a string table compiled into the program.
struct CompiledString {
  unsigned id;
  const char* utf8;
};

// Where the system keeps no string resources, LoadResourceText reads this table. The program
// supplies it (its resource folder defines it); the platform layer knows none of its ids.
std::span<const CompiledString> CompiledStringTable();

}  // namespace platform
