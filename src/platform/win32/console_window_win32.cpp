#include <windows.h>

#include "platform/console_window.h"

namespace platform {

void ShowConsoleWindowIfShared() {
  HWND window = GetConsoleWindow();
  if (window == nullptr) return;
  // The count of attached processes, this one included, even when the list does not fit.
  DWORD processes[2];
  if (GetConsoleProcessList(processes, 2) > 1) ShowWindow(window, SW_SHOW);
}

}  // namespace platform
