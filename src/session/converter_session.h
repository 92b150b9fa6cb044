// One run of the converter: the session record shared by the worker threads, and the
// runner that prepares the session and runs its two threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <system_error>

#include "platform/event.h"
#include "platform/process.h"
#include "platform/runtime_folder.h"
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

  // Makes the record's wake-up events; the record is unusable until it succeeds. Run() calls
  // it too; the entry point calls it first, to tell a failure before anything else.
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
  // texts, events reset. Not while a session's threads run.
  void Clear();

  std::atomic<int32_t> m_bFinished{0};
  std::atomic<int32_t> m_bStopRequested{0};
  // A stop request that came after the converter had ended: nothing is left to wait for.
  std::atomic<int32_t> m_bStopAfterFinish{0};
  // Set by the status thread once the converter has connected to the status pipe.
  std::atomic<int32_t> m_bStatusConnected{0};
  // Set by the converter thread when the converter ended before its command pipe opened;
  // `m_bCommandPipeSeen` when its command pipe was there all the same.
  bool m_bEndedBeforeCommandPipe = false;
  bool m_bCommandPipeSeen = false;
  // The session's own error, shown after everything the converter sent; empty when none.
  std::wstring m_strFailure;
  CConsoleOutput* m_pConsole = nullptr;
  // Where the session's pipes live: set while its threads run.
  const platform::RuntimeFolder* m_pRuntimeFolder = nullptr;
  int32_t m_nExitCode = 0;
  std::wstring m_strHomeDir;
  // The converter's program: the path that also begins its command line.
  std::wstring m_strExePath;
  std::wstring m_strCommandLine;
  std::wstring m_strCommandPipeName;
  std::wstring m_strStatusPipeName;

  // Set together with the flags, so that a waiting reader wakes at once.
  platform::WakeEvent m_stopEvent;
  platform::WakeEvent m_finishedEvent;
  // Set by the converter thread once "<STOP>" is on the command pipe, or once it ends.
  platform::WakeEvent m_stopPassedOnEvent;
  // Set by a stop request after the converter has ended.
  platform::WakeEvent m_stopAfterFinishEvent;
  // Set as the status thread ends.
  platform::WakeEvent m_statusEndedEvent;
  // The converter's process, whose connection alone the status pipe takes: set by the
  // converter thread once it runs (0 when it does not), before m_startedEvent, which is also
  // set when the converter thread ends.
  std::atomic<platform::ProcessId> m_converterPid{0};
  platform::WakeEvent m_startedEvent;

 private:
  SessionThreadProc m_pfnStatusThread;
  SessionThreadProc m_pfnConverterThread;
};

extern CConverterSession g_Session;

// The session's error when the converter ended without showing that it knew its session.
extern const wchar_t kCheckSessionNameError[];

// Turns Ctrl-C, Ctrl-Break and closing the console into a stop request of g_Session.
bool ConsoleCtrlHandler(unsigned long ctrlType);

// A new GUID text, or an empty text with `error` set when none could be made.
std::wstring CreateGuidString(std::error_code* error = nullptr);
// The converter's install folder of the run's `settings`, or an empty text.
std::wstring ReadHomeDir(const UserSettings& settings);
// The converter's program in the install folder `homeDir` (which ends with its separator).
std::wstring ConverterPath(const std::wstring& homeDir, const std::wstring& exeName);
std::wstring BuildCommandLine(const std::wstring& homeDir, const std::wstring& exeName,
                              const std::wstring& sessionName, const std::wstring& commandPipeName,
                              const std::wstring& statusPipeName);
