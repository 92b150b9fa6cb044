#include <windows.h>

#include "platform/control.h"

namespace platform {
namespace {

ConsoleCtrlHandlerFn g_handler = nullptr;

BOOL WINAPI OnControlEvent(DWORD ctrlType) {
  return g_handler && g_handler(ctrlType) ? TRUE : FALSE;
}

}  // namespace

const bool kCloseEventEndsProcess = true;

bool AddConsoleCtrlHandler(ConsoleCtrlHandlerFn handler) {
  g_handler = handler;
  return SetConsoleCtrlHandler(OnControlEvent, TRUE) != FALSE;
}

void StartThreadsDeafToControlEvents(const std::function<void()>& startThreads) {
  startThreads();  // control events come on a thread of the system's own
}

}  // namespace platform
