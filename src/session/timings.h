// How long the session's threads wait, and how much they take in at once: each figure once.
// The README and the manual page state the stop grace in seconds; a test compares them.
#pragma once

#include <chrono>
#include <cstddef>

namespace timing {

// How often the converter thread tries the command pipe while the converter has not made it.
inline constexpr int kConnectRetryMs = 50;
// Where closing the console ends the process once the handler returns, the handler holds on
// this long for the stop to reach the converter (the system allows a close handler 5 s).
inline constexpr int kCloseHoldMs = 3000;

// A wait without a limit.
inline constexpr int kInfinite = -1;

// The stop of a converter that runs, as the converter thread carries it out: each step in
// turn, each followed by a wait of its time for the converter to end; the next step comes
// only when it has not. A converter that has not made its command pipe yet spends the first
// step's time without "<STOP>", while the pipe is still tried.
enum class StopAction {
  kSendStop,   // "<STOP>" on the command pipe
  kTerminate,  // the converter is ended (its exit code is then 0)
};
struct StopStep {
  StopAction action;
  int milliseconds;
};
// How long the converter has to end after "<STOP>" before it is terminated.
inline constexpr int kStopGraceMs = 20000;
inline constexpr StopStep kStopSteps[] = {
    {StopAction::kSendStop, kStopGraceMs},
    {StopAction::kTerminate, kInfinite},
};

// The end of a run, once the converter thread has ended.
struct EndSteps {
  // What the converter left in the status pipe is read however long that takes; what is
  // queued behind it (from a process it left running) is read for this long at most, counted
  // from when the status thread sees the end, and only while something is queued.
  std::chrono::milliseconds readAfterFinish;
  // After a stop request, how long the status thread has to end before the process ends
  // without it.
  int stuckEndWaitMs;
};
inline constexpr std::chrono::seconds kReadAfterFinish{2};
inline constexpr EndSteps kEnd = {kReadAfterFinish, 200};

// The log form of plain output (DetailedLog) writes a percentage as a line of its own once it
// has moved this many points, or has changed and this long has passed, since the last one.
inline constexpr int kLogPercentPoints = 10;
inline constexpr std::chrono::seconds kLogPercentEvery{30};

// Messages already waiting are drawn together, in batches of at most this many characters to
// draw or bytes held (texts and operations; while the converter runs, plain output's text
// counts by its bytes alone), so that a flood is written in few large writes and never grows
// the memory held.
inline constexpr size_t kMaxBatchChars = 32 * 1024;
inline constexpr size_t kMaxBatchBytes = 256 * 1024;

}  // namespace timing
