// Console control events: Ctrl-C, Ctrl-Break and closing the console.
#pragma once

#include <functional>
#include <system_error>

namespace platform {

inline constexpr unsigned long kCtrlCEvent = 0;
inline constexpr unsigned long kCtrlBreakEvent = 1;
inline constexpr unsigned long kCtrlCloseEvent = 2;

// Called with the event type, on a thread of the platform's or in a signal handler: it
// may only do async-signal-safe work. Returns true when it handled the event.
using ConsoleCtrlHandlerFn = bool (*)(unsigned long ctrlType);

// True where the system ends the process as soon as the handler returns from a close event.
extern const bool kCloseEventEndsProcess;

// Adds the handler for the process's console control events (one handler per process).
// Returns the error of the first event the handler could not be set up for.
[[nodiscard]] std::error_code AddConsoleCtrlHandler(ConsoleCtrlHandlerFn handler);

// Runs `startThreads` on the calling thread with the signals that stand for control events
// held back, so that the threads it starts never take them: the handler then runs only on
// the threads that were there before. The calling thread's own state is restored afterwards.
// Where control events are no signals, it just runs `startThreads`.
void StartThreadsDeafToControlEvents(const std::function<void()>& startThreads);

}  // namespace platform
