// A child process: started from a Windows command line, waited on, terminated. Where the
// system limits the length of the command line and of the program's path (Windows), a start
// beyond them is refused before anything runs. Each call returns the system's error of its
// failure (an empty error on success), beside its value where it has one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "platform/event.h"
#include "platform/runtime_folder.h"

namespace platform {

// A process's number as the system gives it; 0 stands for none.
using ProcessId = uint32_t;

// The characters that separate a path's folders on this platform.
extern const wchar_t kPathSeparators[];

class Process {
 public:
  // A started process finds the pipes in `folder`, which outlives the process object.
  explicit Process(const RuntimeFolder& folder);
  ~Process();  // releases the handles; a running process runs on
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts `exePath` with the command line `commandLine` in `workDir`, inheriting no
  // handles, in a process group of its own: Ctrl-C typed in the console reaches it only
  // through this process. An empty `workDir` is refused, never taken as the current folder.
  // A relative `exePath` or `workDir` names a place in this process's current folder, as
  // CreateProcessW takes them: the program run is the one named, in the folder named.
  // An error when anything of the start fails; then no process runs.
  [[nodiscard]] std::error_code Start(const std::wstring& exePath, const std::wstring& commandLine,
                                      const std::wstring& workDir);

  enum class WaitResult { kEnded, kTimedOut, kWoken, kFailed };
  // Waits up to `milliseconds` (-1: without a limit) for the process to end, or for `wake`
  // to be set. kFailed, with its error, says nothing about the process: it may still run.
  [[nodiscard]] std::pair<WaitResult, std::error_code> Wait(int milliseconds,
                                                            const WakeEvent* wake = nullptr);

  // Forces the process to end with exit code 0, and with it the processes it started that
  // are still kept with it (its process group on Linux, its job on Windows); a Wait() then
  // sees it end. Worth calling after a failed Wait() too: it does not depend on the wait. A
  // process that has already ended by itself counts as terminated and keeps its own exit
  // code.
  [[nodiscard]] std::error_code Terminate();

  // The exit code of an ended process, or an error when the code cannot be read. Ask only
  // once Wait() has seen the end: while the process runs, Linux gives an error (EBUSY), but
  // Windows gives STILL_ACTIVE (259) as if it were the code.
  [[nodiscard]] std::pair<int, std::error_code> ExitCode();

 private:
  const RuntimeFolder& m_folder;
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace platform
