// Runs a program in the console this one was started in, then reads that console back, so
// that a test can look at a console window's screen buffer:
//   console_window_probe [/hidden] REPORT PROGRAM [ARGUMENT...]
// With /hidden, the console's window is hidden before the program starts, as a hidden script
// or a scheduled task has it.
// REPORT gets, in UTF-8, the output mode before and after the program ran, its exit code, the
// buffer's width and cursor, then every row from the top to the cursor's:
//   mode_before=7
//   mode_after=7
//   exit=0
//   visible_after=1
//   width=80
//   cursor=78,3
//   row=Lumaxel command line helper.
//   ...
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/text.h"

int wmain(int argc, wchar_t* argv[]) {
  if (argc > 1 && std::wstring(argv[1]) == L"/hidden") {
    ShowWindow(GetConsoleWindow(), SW_HIDE);
    --argc;
    ++argv;
  }
  if (argc < 3) return 2;
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD modeBefore = 0;
  DWORD modeAfter = 0;
  GetConsoleMode(output, &modeBefore);

  std::wstring commandLine;
  for (int i = 2; i < argc; ++i)
    commandLine += (i > 2 ? L" \"" : L"\"") + std::wstring(argv[i]) + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  DWORD exitCode = 0xFFFFFFFF;
  if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                     &startup, &process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  GetConsoleMode(output, &modeAfter);

  CONSOLE_SCREEN_BUFFER_INFO info = {};
  GetConsoleScreenBufferInfo(output, &info);
  std::string report = "mode_before=" + std::to_string(modeBefore) +
                       "\nmode_after=" + std::to_string(modeAfter) +
                       "\nexit=" + std::to_string(static_cast<int>(exitCode)) +
                       "\nvisible_after=" + (IsWindowVisible(GetConsoleWindow()) ? "1" : "0") +
                       "\nwidth=" + std::to_string(info.dwSize.X) +
                       "\ncursor=" + std::to_string(info.dwCursorPosition.X) + "," +
                       std::to_string(info.dwCursorPosition.Y) + "\n";
  std::vector<wchar_t> row(static_cast<size_t>(info.dwSize.X));
  for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
    DWORD read = 0;
    ReadConsoleOutputCharacterW(output, row.data(), static_cast<DWORD>(row.size()), {0, y}, &read);
    std::wstring text(row.data(), read);
    text.erase(text.find_last_not_of(L' ') + 1);
    report += "row=" + common::ToUtf8(text) + "\n";
  }
  FILE* file = _wfopen(argv[1], L"wb");
  if (!file) return 3;
  std::fwrite(report.data(), 1, report.size(), file);
  std::fclose(file);
  return 0;
}
