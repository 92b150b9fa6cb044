#include "session/converter_session.h"

#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "common/command_line.h"
#include "common/text.h"
#include "console/console_output.h"
#include "platform/app.h"
#include "platform/control.h"
#include "platform/error.h"
#include "platform/guid.h"
#include "platform/runtime_folder.h"
#include "protocol/protocol.h"
#include "session/timings.h"
#include "session/user_settings.h"

CConverterSession g_Session;

const wchar_t kCheckSessionNameError[] = L"Error connecting to converter. Check session name.";

CConverterSession::CConverterSession(SessionThreadProc statusThread,
                                     SessionThreadProc converterThread)
    : m_pfnStatusThread(statusThread), m_pfnConverterThread(converterThread) {}

std::error_code CConverterSession::Init() {
  for (RunFlag* flag : {&m_bFinished, &m_bStopRequested}) {
    if (const std::error_code error = flag->Init()) return error;
  }
  return m_run.Init();
}

void CConverterSession::RequestStop() noexcept {
  const bool finished = m_bFinished != 0;
  m_bStopRequested.Set();
  m_run.StopRequested(finished);
}

void CConverterSession::SetFinished() noexcept { m_bFinished.Set(); }

void CConverterSession::Clear() {
  m_bFinished.Clear();
  m_bStopRequested.Clear();
  m_pConsole = nullptr;
  m_nExitCode = 0;
  m_strHomeDir.clear();
  m_strCommandLine.clear();
  m_strCommandPipeName.clear();
  m_strStatusPipeName.clear();
  m_run.Clear();
  m_pRuntimeFolder = nullptr;
}

int32_t CConverterSession::Run(const UserSettings& settings, const std::wstring& exeName,
                               const std::wstring& sessionName, CConsoleOutput* console) {
  // A stop requested before this point is discarded.
  Clear();
  m_pConsole = console;
  auto fail = [console](const std::wstring& message) {
    if (console) console->PrintError(message);
    return -1;
  };
  if (const std::error_code error = Init()) {
    return fail(L"Error creating event: " + platform::ErrorText(error));
  }

  const auto [guid, guidError] = platform::CreateGuidText();
  // Without a fresh name two sessions could meet on one pipe.
  if (guidError) return fail(L"Error creating pipe names: " + platform::ErrorText(guidError));
  m_strCommandPipeName = common::FormatText(protocol::kCommandPipeFormat, {guid});
  m_strStatusPipeName = common::FormatText(protocol::kStatusPipeFormat, {guid});
  m_strHomeDir = ReadHomeDir(settings);
  if (m_strHomeDir.empty()) {
    // Nothing is started from wherever the front end happens to be.
    const std::wstring note =
        settings.locationNote.empty() ? L"" : L" (" + settings.locationNote + L")";
    return fail(settings.error ? L"Error reading the settings in " + settings.location + L": " +
                                     platform::ErrorText(settings.error) + note
                               : L"HomeDir is not set; the settings are looked for in " +
                                     settings.location + note);
  }
  m_run.SetExePath(ConverterPath(m_strHomeDir, exeName));
  m_strCommandLine = BuildCommandLine(m_strHomeDir, exeName, sessionName, m_strCommandPipeName,
                                      m_strStatusPipeName);

  // Outlives both threads: their pipes live in it.
  std::optional<platform::RuntimeFolder> runtimeFolder(std::in_place);
  if (const std::error_code error =
          runtimeFolder->Prepare({m_strCommandPipeName, m_strStatusPipeName})) {
    return fail(L"Error creating pipe folder: " + platform::ErrorText(error));
  }
  m_pRuntimeFolder = &*runtimeFolder;
  struct FolderInUse {
    CConverterSession* session;
    ~FolderInUse() { session->m_pRuntimeFolder = nullptr; }
  } inUse{this};

  std::thread statusThread;
  std::thread converterThread;
  std::error_code threadError;
  // Stop signals are taken by the calling thread only: a worker's wait is never cut short.
  platform::StartThreadsDeafToControlEvents([&] {
    try {
      statusThread = std::thread([this] {
        m_pfnStatusThread(this);
        m_run.StatusThreadEnded();
      });
      converterThread = std::thread(m_pfnConverterThread, this);
    } catch (const std::system_error& error) {
      threadError = error.code();
    }
  });
  const std::wstring threadFailure = L"Error creating thread: " + platform::ErrorText(threadError);
  if (!statusThread.joinable()) return fail(threadFailure);
  if (!converterThread.joinable()) {
    // The status thread is told to end and waited for: it uses this record and the console.
    SetFinished();
    statusThread.join();
    return fail(threadFailure);
  }
  converterThread.join();
  SetFinished();
  // A stop request now has nothing left to wait for. The status thread ends at once then,
  // unless an output that takes nothing holds it: the process then ends without it, with the
  // converter's code, leaving nothing of the run behind.
  if (!m_run.WaitForStatusEndOrStop() && !m_run.StatusEnded().Wait(timing::kEnd.stuckEndWaitMs)) {
    // A status thread that has its connection is done with the folder; one that has not
    // might still make its pipe there.
    if (m_run.IsStatusConnected()) runtimeFolder.reset();
    platform::EndProcessNow(m_nExitCode);
  }
  statusThread.join();

  // A converter that ended before its command pipe could be opened, but had made that pipe or
  // connected to the status pipe, knew its session: its own exit code is the result.
  std::wstring failure = m_run.Failure();
  if (!m_run.KnewItsSession()) {
    failure = kCheckSessionNameError;
    m_nExitCode = -1;
  }
  // The session's own error comes after everything the converter sent.
  if (!failure.empty() && console) console->PrintError(failure);
  return m_nExitCode;
}

bool ConsoleCtrlHandler(unsigned long ctrlType) {
  switch (ctrlType) {
    case platform::kCtrlCEvent:
    case platform::kCtrlBreakEvent:
      g_Session.RequestStop();
      return true;
    case platform::kCtrlCloseEvent:
      g_Session.RequestStop();
      if (platform::kCloseEventEndsProcess) {
        g_Session.m_run.StopPassedOnFlag().Wait(timing::kCloseHoldMs);
      }
      return true;
    default:
      return false;  // log-off and shut-down are passed on
  }
}

std::wstring CreateGuidString() { return platform::CreateGuidText().first; }

std::wstring ReadHomeDir(const UserSettings& settings) { return settings.homeDir; }

std::wstring ConverterPath(const std::wstring& homeDir, const std::wstring& exeName) {
  return homeDir + exeName + protocol::kExeSuffix;
}

std::wstring BuildCommandLine(const std::wstring& homeDir, const std::wstring& exeName,
                              const std::wstring& sessionName, const std::wstring& commandPipeName,
                              const std::wstring& statusPipeName) {
  return common::FormatText(
      protocol::kCommandLineFormat,
      {ConverterPath(homeDir, exeName), common::EscapeForQuotes(sessionName),
       common::EscapeForQuotes(commandPipeName), common::EscapeForQuotes(statusPipeName)});
}
