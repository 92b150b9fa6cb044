// A child process: started from a Windows command line, waited on, terminated.
#pragma once

#include <string>

#include "platform/event.h"

namespace platform {

class Process {
 public:
  Process() = default;
  ~Process();  // releases the handles; a running process runs on
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts `exePath` with the command line `commandLine` in `workDir` (the current folder
  // when empty), inheriting no handles. On failure `errorText` gets the system's text.
  bool Start(const std::wstring& exePath, const std::wstring& commandLine,
             const std::wstring& workDir, std::wstring* errorText);

  enum class WaitResult { kEnded, kTimedOut, kWoken, kFailed };
  // Waits up to `milliseconds` for the process to end, or for `wake` to be set.
  WaitResult Wait(int milliseconds, const WakeEvent* wake = nullptr);

  // Forces the process to end with exit code 0.
  bool Terminate();

  // The exit code of an ended process.
  bool GetExitCode(int* exitCode);

 private:
  intptr_t m_process = -1;  // process handle, or pidfd
  intptr_t m_thread = -1;   // main-thread handle (Windows)
  int m_pid = 0;
  bool m_bReaped = false;
  bool m_bTerminated = false;
  int m_nStatus = 0;
};

}  // namespace platform
