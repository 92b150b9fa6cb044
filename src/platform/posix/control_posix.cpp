#include <csignal>
#include <initializer_list>

#include "platform/control.h"

namespace platform {
namespace {

ConsoleCtrlHandlerFn g_handler = nullptr;

}  // namespace

const bool kCloseEventEndsProcess = false;

namespace {

void OnSignal(int signo) {
  // SIGQUIT (Ctrl-\) stands for Ctrl-Break; a terminal that went away, or a termination
  // request, for closing the console.
  unsigned long type = signo == SIGINT    ? kCtrlCEvent
                       : signo == SIGQUIT ? kCtrlBreakEvent
                                          : kCtrlCloseEvent;
  if (g_handler) g_handler(type);
}

}  // namespace

bool AddConsoleCtrlHandler(ConsoleCtrlHandlerFn handler) {
  g_handler = handler;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  bool ok = true;
  for (int signo : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
    ok = sigaction(signo, &action, nullptr) == 0 && ok;
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ok = sigaction(SIGPIPE, &ignore, nullptr) == 0 && ok;
  return ok;
}

}  // namespace platform
