// The process's wait in terms of the platform layer's one wait, for both systems' halves.
#pragma once

#include <system_error>
#include <utility>

#include "platform/process.h"
#include "platform/wait.h"

namespace platform {

// What a wait for the process's own object (`waited`, from WaitFor()) tells Process::Wait():
// the object turns ready as the process ends.
inline std::pair<Process::WaitResult, std::error_code> ProcessWaitResult(
    const std::pair<Waited, std::error_code>& waited) {
  switch (waited.first) {
    case Waited::kReady:
      return {Process::WaitResult::kEnded, {}};
    case Waited::kWoken:
      return {Process::WaitResult::kWoken, {}};
    case Waited::kTimedOut:
      return {Process::WaitResult::kTimedOut, {}};
    case Waited::kFailed:
      break;
  }
  return {Process::WaitResult::kFailed, waited.second};
}

}  // namespace platform
