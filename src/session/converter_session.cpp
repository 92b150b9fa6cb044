#include "session/converter_session.h"

#include <system_error>
#include <thread>
#include <vector>

#include "common/command_line.h"
#include "common/text.h"
#include "console/console_output.h"
#include "platform/control.h"
#include "platform/error.h"
#include "platform/guid.h"
#include "platform/runtime_folder.h"
#include "protocol/protocol.h"
#include "session/timings.h"
#include "session/user_settings.h"

CConverterSession g_Session;

namespace {}  // namespace

CConverterSession::CConverterSession(SessionThreadProc statusThread,
                                     SessionThreadProc converterThread)
    : m_pfnStatusThread(statusThread), m_pfnConverterThread(converterThread) {}

bool CConverterSession::IsValid() const {
  return m_stopEvent.IsValid() && m_finishedEvent.IsValid() && m_stopPassedOnEvent.IsValid();
}

void CConverterSession::RequestStop() noexcept {
  m_bStopRequested = 1;
  m_stopEvent.Set();
}

void CConverterSession::SetFinished() noexcept {
  m_bFinished = 1;
  m_finishedEvent.Set();
}

void CConverterSession::Clear() {
  m_bFinished = 0;
  m_bStopRequested = 0;
  m_pConsole = nullptr;
  m_nExitCode = 0;
  m_strHomeDir.clear();
  m_strCommandLine.clear();
  m_strCommandPipeName.clear();
  m_strStatusPipeName.clear();
  m_stopEvent.Reset();
  m_finishedEvent.Reset();
  m_stopPassedOnEvent.Reset();
}

int32_t CConverterSession::Run(const std::wstring& displayName, const std::wstring& exeName,
                               const std::wstring& sessionName, CConsoleOutput* console) {
  // A stop requested before this point is discarded.
  Clear();
  m_pConsole = console;

  std::wstring guid = CreateGuidString();
  m_strCommandPipeName = common::FormatText(protocol::kCommandPipeFormat, {guid});
  m_strStatusPipeName = common::FormatText(protocol::kStatusPipeFormat, {guid});
  m_strHomeDir = ReadHomeDir(displayName);
  if (m_strHomeDir.empty()) {
    // Nothing is started from wherever the front end happens to be.
    if (console) {
      const UserSettings settings = CurrentUserSettings(displayName);
      console->PrintError(settings.error ? L"Error reading the settings in " + settings.location +
                                               L": " + platform::ErrorText(settings.error)
                                         : L"HomeDir is not set; the settings are looked for in " +
                                               settings.location);
    }
    return -1;
  }
  m_strCommandLine = BuildCommandLine(m_strHomeDir, exeName, sessionName, m_strCommandPipeName,
                                      m_strStatusPipeName);

  // Outlives both threads: their pipes live in it.
  platform::RuntimeFolder runtimeFolder;
  if (!runtimeFolder.Prepare({m_strCommandPipeName, m_strStatusPipeName})) {
    if (console) {
      console->PrintError(L"Error creating pipe folder: " +
                          platform::ErrorText(runtimeFolder.LastError()));
    }
    return -1;
  }

  std::thread statusThread;
  std::thread converterThread;
  // Stop signals are taken by the calling thread only: a worker's wait is never cut short.
  platform::StartThreadsDeafToControlEvents([&] {
    try {
      statusThread = std::thread(m_pfnStatusThread, this);
      converterThread = std::thread(m_pfnConverterThread, this);
    } catch (const std::system_error&) {
    }
  });
  if (!statusThread.joinable()) return -1;
  if (!converterThread.joinable()) {
    // The status thread is told to end and waited for: it uses this record and the console.
    SetFinished();
    statusThread.join();
    return -1;
  }
  converterThread.join();
  SetFinished();
  statusThread.join();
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
        g_Session.m_stopPassedOnEvent.Wait(timing::kCloseHoldMs);
      }
      return true;
    default:
      return false;  // log-off and shut-down are passed on
  }
}

std::wstring CreateGuidString() { return platform::CreateGuidText(); }

std::wstring ReadHomeDir(const std::wstring& displayName) {
  return CurrentUserSettings(displayName).homeDir;
}

std::wstring BuildCommandLine(const std::wstring& homeDir, const std::wstring& exeName,
                              const std::wstring& sessionName, const std::wstring& commandPipeName,
                              const std::wstring& statusPipeName) {
  return common::FormatText(
      protocol::kCommandLineFormat,
      {homeDir, exeName, common::EscapeForQuotes(sessionName),
       common::EscapeForQuotes(commandPipeName), common::EscapeForQuotes(statusPipeName)});
}
