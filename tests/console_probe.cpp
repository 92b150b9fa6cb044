// Drives the console output from the command line, one operation per argument, so that
// screen tests can look at the layout in a real terminal:
//   op:TEXT  err:TEXT  pct:N  write:TEXT  res:ID  sleep:MS
#include <chrono>
#include <string>
#include <thread>

#include "common/text.h"
#include "console/console_output.h"

int wmain(int argc, wchar_t* argv[]) {
  CConsoleOutput console;
  for (int i = 1; i < argc; ++i) {
    std::wstring arg = argv[i];
    size_t colon = arg.find(L':');
    std::wstring verb = arg.substr(0, colon);
    std::wstring value = colon == std::wstring::npos ? L"" : arg.substr(colon + 1);
    if (verb == L"op") {
      console.PrintOperation(value);
    } else if (verb == L"err") {
      console.PrintError(value);
    } else if (verb == L"pct") {
      console.PrintProgress(common::TextToInt(value));
    } else if (verb == L"write") {
      console.Write(value);
    } else if (verb == L"res") {
      console.PrintResourceString(static_cast<unsigned>(common::TextToInt(value)));
    } else if (verb == L"sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(common::TextToInt(value)));
    } else {
      return 2;
    }
  }
  return 0;
}
