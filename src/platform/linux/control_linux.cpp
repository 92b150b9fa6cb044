#include <pthread.h>

#include <csignal>
#include <initializer_list>

#include "platform/control.h"
#include "platform/error.h"

namespace platform {
namespace {

ConsoleCtrlHandlerFn g_handler = nullptr;

}  // namespace

const bool kCloseEventEndsProcess = false;

namespace {

constexpr int kControlSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

void OnSignal(int signo) {
  // SIGQUIT (Ctrl-\) stands for Ctrl-Break; a terminal that went away, or a termination
  // request, for closing the console.
  unsigned long type = signo == SIGINT    ? kCtrlCEvent
                       : signo == SIGQUIT ? kCtrlBreakEvent
                                          : kCtrlCloseEvent;
  if (g_handler) g_handler(type);
}

}  // namespace

std::error_code AddConsoleCtrlHandler(ConsoleCtrlHandlerFn handler) {
  g_handler = handler;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  std::error_code error;
  auto note = [&error](int rc) {
    if (rc != 0 && !error) error = LastSystemError();
  };
  for (int signo : kControlSignals) {
    // A signal ignored by whoever started the program stays ignored: that is how a shell
    // keeps a background job out of the terminal's Ctrl-C, and how nohup keeps it running.
    struct sigaction inherited {};
    if (sigaction(signo, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    note(sigaction(signo, &action, nullptr));
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  note(sigaction(SIGPIPE, &ignore, nullptr));
  return error;
}

void StartThreadsDeafToControlEvents(const std::function<void()>& startThreads) {
  sigset_t control;
  sigemptyset(&control);
  for (int signo : kControlSignals) sigaddset(&control, signo);
  // New threads inherit the mask of the thread that starts them.
  struct MaskRestorer {
    sigset_t saved;
    ~MaskRestorer() { pthread_sigmask(SIG_SETMASK, &saved, nullptr); }
  } restorer;
  pthread_sigmask(SIG_BLOCK, &control, &restorer.saved);
  startThreads();
}

}  // namespace platform
