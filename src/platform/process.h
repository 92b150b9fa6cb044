// A child process: started from a Windows command line, waited on, terminated. Where the
// system limits the length of the command line and of the program's path (Windows), a start
// beyond them is refused before anything runs.
#pragma once

#include <memory>
#include <string>
#include <system_error>

#include "platform/event.h"

namespace platform {

class Process {
 public:
  Process();
  ~Process();  // releases the handles; a running process runs on
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts `exePath` with the command line `commandLine` in `workDir`, inheriting no
  // handles. An empty `workDir` is refused, never taken as the current folder. On failure
  // `errorText` gets the system's text.
  bool Start(const std::wstring& exePath, const std::wstring& commandLine,
             const std::wstring& workDir, std::wstring* errorText);

  enum class WaitResult { kEnded, kTimedOut, kWoken, kFailed };
  // Waits up to `milliseconds` for the process to end, or for `wake` to be set.
  WaitResult Wait(int milliseconds, const WakeEvent* wake = nullptr);

  // Forces the process to end with exit code 0.
  bool Terminate();

  // The exit code of an ended process.
  bool GetExitCode(int* exitCode);

  // The system's error behind the last failure (false, kFailed).
  std::error_code LastError() const { return m_lastError; }

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
  std::error_code m_lastError;
};

}  // namespace platform
