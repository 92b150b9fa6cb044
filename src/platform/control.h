// Console control events: Ctrl-C, Ctrl-Break and closing the console.
#pragma once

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
bool AddConsoleCtrlHandler(ConsoleCtrlHandlerFn handler);

}  // namespace platform
