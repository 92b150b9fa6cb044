// The program's entry point.
#include <cstdio>
#include <string>

#include "app/console_app.h"
#include "console/console_output.h"
#include "platform/console.h"
#include "platform/console_window.h"
#include "platform/control.h"
#include "platform/error.h"
#include "protocol/names.h"
#include "session/converter_session.h"
#include "session/user_settings.h"
#include "string_table.h"

int wmain(int argc, wchar_t* argv[]) {
  if (!theApp.Init()) {
    std::fputs("Fatal Error: MFC initialization failed\n", stdout);
    return 1;
  }
  CConsoleOutput console;
  // The session record is built before this point and may have failed to get its events:
  // with too few descriptors, say.
  if (!g_Session.IsValid()) {
    console.PrintResourceString(IDS_HEADER);
    console.PrintError(L"Error creating event: " + platform::ErrorText(g_Session.InitError()));
    return -1;
  }
  platform::AddConsoleCtrlHandler(ConsoleCtrlHandler);
  console.PrintResourceString(IDS_HEADER);
  if (argc != 2) {
    console.PrintResourceString(IDS_USAGE);
    return -1;
  }
  std::wstring sessionName = ParseSessionArgument(argv[1]);
  if (sessionName.empty()) {
    console.PrintResourceString(IDS_USAGE);
    return -1;
  }
  // Read once for the whole run; what the settings file holds that is not understood is told
  // here.
  const RunSettings settings(APP_DISPLAY_NAME);
  // Only a window that this run hid is shown again at its end.
  const bool hidVisibleWindow =
      IsCommandLineWindowHidden(APP_DISPLAY_NAME) && platform::HideConsoleWindow();
  console.EnableTerminalProgress(ReadTerminalProgress(APP_DISPLAY_NAME));
  const int result = g_Session.Run(APP_DISPLAY_NAME, APP_EXE_NAME, sessionName, &console);
  if (hidVisibleWindow) platform::ShowConsoleWindowIfShared();
  return result;
}
