// How long the session's threads wait, and how much they take in at once: each figure once.
// The README and the manual page state the stop grace in seconds; a test compares them.
#pragma once

#include <chrono>
#include <cstddef>

namespace timing {

// How often the converter thread tries the command pipe while the converter has not made it.
inline constexpr int kConnectRetryMs = 50;
// The longest a worker thread waits before it looks at its flag again.
inline constexpr int kPollSliceMs = 250;
// How long the converter has to end after "<STOP>" before it is terminated.
inline constexpr int kStopGraceMs = 20000;
// How often the calling thread looks for a stop request while the status thread ends.
inline constexpr int kStopCheckMs = 50;
// After a stop request once the converter has ended, how long the status thread has to end
// before the process ends without it.
inline constexpr int kStatusEndGraceMs = 200;
// Where closing the console ends the process once the handler returns, the handler holds on
// this long for the stop to reach the converter (the system allows a close handler 5 s).
inline constexpr int kCloseHoldMs = 3000;

// Once the converter has ended, what it left in the status pipe is read however long that
// takes; what is queued behind it (from a process it left running) is read for this long at
// most, counted from when the status thread sees the end, and only while something is queued.
inline constexpr std::chrono::seconds kReadAfterFinish{2};
// Messages already waiting are drawn together, in batches of at most this many messages or
// characters, so that a flood never grows the memory held.
inline constexpr int kMaxBatchMessages = 64;
inline constexpr size_t kMaxBatchChars = 32 * 1024;

}  // namespace timing
