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
#include "platform/settings.h"
#include "protocol/protocol.h"
#include "session/timings.h"

CConverterSession g_Session;

namespace {

constexpr wchar_t kCommonKeyFormat[] = L"Software\\Quorvane\\%s\\Common\\";
constexpr wchar_t kHomeDirValue[] = L"HomeDir";
// The install folder's buffer: 260 characters with the terminating NUL.
constexpr size_t kHomeDirBufferBytes = 260 * 2;

}  // namespace

CConverterSession::CConverterSession(SessionThreadProc statusThread,
                                     SessionThreadProc converterThread)
    : m_pfnStatusThread(statusThread), m_pfnConverterThread(converterThread) {}

bool CConverterSession::IsValid() const {
  return m_stopEvent.IsValid() && m_finishedEvent.IsValid() && m_stopPassedOnEvent.IsValid() &&
         m_startedEvent.IsValid();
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
  m_pRuntimeFolder = nullptr;
  m_nExitCode = 0;
  m_strHomeDir.clear();
  m_strExePath.clear();
  m_strCommandLine.clear();
  m_strCommandPipeName.clear();
  m_strStatusPipeName.clear();
  m_stopEvent.Reset();
  m_finishedEvent.Reset();
  m_stopPassedOnEvent.Reset();
  m_converterPid = 0;
  m_startedEvent.Reset();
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
  m_strExePath = ConverterPath(m_strHomeDir, exeName);
  m_strCommandLine = BuildCommandLine(m_strHomeDir, exeName, sessionName, m_strCommandPipeName,
                                      m_strStatusPipeName);

  // Outlives both threads: their pipes live in it.
  platform::RuntimeFolder runtimeFolder;
  if (const std::error_code error =
          runtimeFolder.Prepare({m_strCommandPipeName, m_strStatusPipeName})) {
    if (console) console->PrintError(L"Error creating pipe folder: " + platform::ErrorText(error));
    return -1;
  }
  m_pRuntimeFolder = &runtimeFolder;
  struct FolderInUse {
    CConverterSession* session;
    ~FolderInUse() { session->m_pRuntimeFolder = nullptr; }
  } inUse{this};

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
  platform::UserSettingsKey key;
  if (!key.Open(common::FormatText(kCommonKeyFormat, {displayName}))) return {};
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (key.Query(kHomeDirValue, &type, &data, kHomeDirBufferBytes) != platform::QueryResult::kOk) {
    return {};
  }
  if (type != common::kRegSz && type != common::kRegExpandSz) return {};
  if (data.empty()) return {};
  // A stored text must be whole UTF-16 characters ending with its NUL.
  if (data.size() % 2 != 0 || data[data.size() - 2] != 0 || data[data.size() - 1] != 0) return {};
  std::wstring homeDir = common::FromUtf16Le(data.data(), data.size());
  // The program path is quoted on the converter's command line and cannot carry a quote.
  if (homeDir.find(L'"') != std::wstring::npos) return {};
  return homeDir;
}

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
