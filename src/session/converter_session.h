// One run of the converter: the session record shared by the worker threads, and the
// runner that prepares the session and runs its two threads.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include "platform/runtime_folder.h"
#include "session/run_state.h"
#include "session/user_settings.h"

class CConsoleOutput;
class CConverterSession;

using SessionThreadProc = unsigned (*)(CConverterSession* session);

unsigned StatusThreadProc(CConverterSession* session);
unsigned ConverterThreadProc(CConverterSession* session);

class CConverterSession {
 public:
  CConverterSession(SessionThreadProc statusThread = StatusThreadProc,
                    SessionThreadProc converterThread = ConverterThreadProc);

  // Makes the events of the flags and of the run state; the record is unusable until it
  // succeeds. Run() calls it too; the entry point calls it first, to tell a failure before
  // anything else.
  [[nodiscard]] std::error_code Init();

  // Prepares the session from the run's `settings`, runs the status thread and then the
  // converter thread, and returns the converter's exit code, or -1 on failure.
  int32_t Run(const UserSettings& settings, const std::wstring& exeName,
              const std::wstring& sessionName, CConsoleOutput* console);

  // Records a stop request and wakes the converter thread; once the converter has ended, it
  // ends the session at once. Async-signal-safe.
  void RequestStop() noexcept;

  // Set once the converter thread has ended; wakes the status thread.
  void SetFinished() noexcept;

  // Puts the record back as construction leaves it: flags and result 0, no console, empty
  // texts, the run state cleared. Not while a session's threads run.
  void Clear();

  // Each flag with the event that wakes its reader.
  RunFlag m_bFinished;
  RunFlag m_bStopRequested;
  CConsoleOutput* m_pConsole = nullptr;
  int32_t m_nExitCode = 0;
  std::wstring m_strHomeDir;
  std::wstring m_strCommandLine;
  std::wstring m_strCommandPipeName;
  std::wstring m_strStatusPipeName;

  // How the run is going beyond the two flags, and what its threads wait on.
  RunState m_run;
  // Where the session's pipes live: set while its threads run.
  const platform::RuntimeFolder* m_pRuntimeFolder = nullptr;

 private:
  SessionThreadProc m_pfnStatusThread;
  SessionThreadProc m_pfnConverterThread;
};

extern CConverterSession g_Session;

// The session's error when the converter ended without showing that it knew its session.
extern const wchar_t kCheckSessionNameError[];

// Turns Ctrl-C, Ctrl-Break and closing the console into a stop request of g_Session.
bool ConsoleCtrlHandler(unsigned long ctrlType);

// A new GUID text, for names that must be fresh; empty when none could be made (the session
// itself asks platform::CreateGuidText() for the reason).
std::wstring CreateGuidString();
// The converter's install folder of the run's `settings`, or an empty text.
std::wstring ReadHomeDir(const UserSettings& settings);
// The converter's program in the install folder `homeDir` (which ends with its separator).
std::wstring ConverterPath(const std::wstring& homeDir, const std::wstring& exeName);
std::wstring BuildCommandLine(const std::wstring& homeDir, const std::wstring& exeName,
                              const std::wstring& sessionName, const std::wstring& commandPipeName,
                              const std::wstring& statusPipeName);
