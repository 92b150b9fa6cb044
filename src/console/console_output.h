// All text the front end shows: fixed texts, step and error lines, and a progress
// percentage at the right end of the current line.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "platform/console.h"

class CConsoleOutput {
 public:
  CConsoleOutput();

  // Each operation goes out whole, even when two threads print at once.
  void Write(std::wstring_view text);
  void WriteAtRightMargin(std::wstring_view text);
  void PrintOperation(std::wstring_view text);
  void PrintError(std::wstring_view text);
  void PrintProgress(int percent);
  void PrintResourceString(unsigned id);

 private:
  void WriteLocked(std::wstring_view text);
  void WriteAtRightMarginLocked(std::wstring_view text);
  void PrintLine(std::wstring_view mark, std::wstring_view text);

  platform::StdOutput m_output;  // borrowed standard output
  std::mutex m_mutex;
};
