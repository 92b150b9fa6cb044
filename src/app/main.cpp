// The program's entry point.
#include <chrono>
#include <cstdio>
#include <string>

#include "app/console_app.h"
#include "console/console_output.h"
#include "platform/app.h"
#include "platform/console.h"
#include "platform/console_window.h"
#include "platform/control.h"
#include "platform/error.h"
#include "protocol/names.h"
#include "session/converter_session.h"
#include "session/timings.h"
#include "session/user_settings.h"
#include "string_table.h"

int wmain(int argc, wchar_t* argv[]) {
  if (!theApp.Init()) {
    std::fputs("Fatal Error: MFC initialization failed\n", stdout);
    return 1;
  }
  CConsoleOutput console;
  // The session record's events, made before anything can signal them: with too few
  // descriptors, say, the run ends here.
  if (const std::error_code error = g_Session.Init()) {
    console.PrintResourceString(IDS_HEADER);
    console.PrintError(L"Error creating event: " + platform::ErrorText(error));
    return -1;
  }
  // Without the handler an interrupt ends the front end the system's way; the session is run
  // all the same, as it would be by a console that sends no events.
  (void)platform::AddConsoleCtrlHandler(ConsoleCtrlHandler);
  console.PrintResourceString(IDS_HEADER);
  if (argc != 2) {
    console.PrintResourceString(IDS_USAGE);
    return -1;
  }
  switch (ParseInformationArgument(argv[1])) {
    case InformationRequest::kHelp:
      console.PrintResourceString(IDS_HELP);
      return 0;
    case InformationRequest::kVersion:
      console.PrintResourceString(IDS_VERSION);
      return 0;
    case InformationRequest::kNone:
      break;
  }
  std::wstring sessionName = ParseSessionArgument(argv[1]);
  if (sessionName.empty()) {
    console.PrintResourceString(IDS_USAGE);
    return -1;
  }
  // Read once for the whole run and handed to what needs them; what the settings file holds
  // that is not understood is told here.
  const UserSettings settings = ReadUserSettings(APP_DISPLAY_NAME);
  ReportSkippedLines(settings);
  // Only a window that this run hid is shown again at its end.
  const bool hidVisibleWindow =
      IsCommandLineWindowHidden(settings) && platform::HideConsoleWindow();
  console.EnableTerminalProgress(settings.terminalProgress);
  console.EnableDetailedLog(settings.detailedLog, timing::kLogPercentPoints,
                            timing::kLogPercentEvery);
  const auto started = std::chrono::steady_clock::now();
  const int result = g_Session.Run(settings, APP_EXE_NAME, sessionName, &console);
  console.LogEnd(platform::ExitStatusOf(result), std::chrono::steady_clock::now() - started);
  if (hidVisibleWindow) platform::ShowConsoleWindowIfShared();
  return result;
}
