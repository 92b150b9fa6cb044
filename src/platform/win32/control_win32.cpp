#include <windows.h>

#include "platform/control.h"
#include "platform/error.h"

namespace platform {
namespace {

ConsoleCtrlHandlerFn g_handler = nullptr;

BOOL WINAPI OnControlEvent(DWORD ctrlType) {
  return g_handler && g_handler(ctrlType) ? TRUE : FALSE;
}

}  // namespace

const bool kCloseEventEndsProcess = true;

std::error_code AddConsoleCtrlHandler(ConsoleCtrlHandlerFn handler) {
  g_handler = handler;
  if (!SetConsoleCtrlHandler(OnControlEvent, TRUE)) return LastSystemError();
  return {};
}

void StartThreadsDeafToControlEvents(const std::function<void()>& startThreads) {
  startThreads();  // control events come on a thread of the system's own
}

}  // namespace platform
