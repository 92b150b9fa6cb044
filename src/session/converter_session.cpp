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

namespace {

// What the console says once the converter thread acts on a stop request.
std::wstring StopNotice() {
  return common::FormatText(
      L"Converter asked to stop: terminated in %d seconds if it has not ended",
      {static_cast<long long>(timing::kStopGraceMs / 1000)});
}

// `text` in double quotes with what does not show made visible: control characters as C
// escapes (\r, \n, \t, \xHH), and a quote or a backslash escaped; blanks at the ends then
// show within the quotes.
std::wstring Visible(std::wstring_view text) {
  std::wstring shown = L"\"";
  for (const wchar_t c : text) {
    switch (c) {
      case L'\r':
        shown += L"\\r";
        break;
      case L'\n':
        shown += L"\\n";
        break;
      case L'\t':
        shown += L"\\t";
        break;
      case L'"':
      case L'\\':
        shown += L'\\';
        shown += c;
        break;
      default:
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
          shown += common::FormatText(
              L"\\x%s", {std::wstring{L"0123456789ABCDEF"[c >> 4], L"0123456789ABCDEF"[c & 15]}});
        } else {
          shown += c;
        }
    }
  }
  return shown + L"\"";
}

// Draws what the converter thread noted on the console (the converter's start, the stop it
// acts on) when nothing else draws it first, so that the converter thread itself never waits
// on the output: this thread may wait on it for as long as the output takes nothing.
void DrawRunNotes(CConverterSession* session) {
  const RunState& run = session->m_run;
  for (;;) {
    (void)run.NotesEvent().Wait(timing::kInfinite);
    run.NotesEvent().Reset();
    // Read before drawing: what the converter thread noted before it ended is drawn below.
    const bool ended = run.IsConverterThreadEnded();
    session->m_pConsole->DrawNoted();
    if (ended) return;
  }
}

}  // namespace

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
  // Only output is left: it is not waited for.
  if (m_run.EndsOnStop()) platform::EndProcessNow(m_run.EndCode());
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
  if (console) console->SetStopNotice(StopNotice());
  auto fail = [this, console](const std::wstring& message) {
    // Nothing runs: a stop request from here on ends the process at once.
    m_run.EndOnStop(-1);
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
    const std::string& tried = runtimeFolder->Tried();
    return fail(L"Error creating pipe folder: " + platform::ErrorText(error) +
                (tried.empty() ? L"" : L" (tried " + common::FromUtf8(tried) + L")"));
  }
  m_pRuntimeFolder = &*runtimeFolder;
  struct FolderInUse {
    CConverterSession* session;
    ~FolderInUse() { session->m_pRuntimeFolder = nullptr; }
  } inUse{this};

  std::thread statusThread;
  std::thread converterThread;
  std::thread notesThread;
  std::error_code threadError;
  // Stop signals are taken by the calling thread only: a worker's wait is never cut short.
  platform::StartThreadsDeafToControlEvents([&] {
    try {
      statusThread = std::thread([this] {
        m_pfnStatusThread(this);
        m_run.StatusThreadEnded();
      });
      converterThread = std::thread(m_pfnConverterThread, this);
      if (console)
        notesThread = std::thread([this] {
          DrawRunNotes(this);
          m_run.NotesEnded();
        });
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
  // Without a console, or without a thread for its notes, nothing is drawn of them.
  if (!notesThread.joinable()) m_run.NotesEnded();
  converterThread.join();
  SetFinished();
  // The session's own error, and its result: a converter that ended before its command pipe
  // could be opened, but had made that pipe or connected to the status pipe, knew its session:
  // its own exit code is the result.
  auto sessionFailure = [this, &sessionName]() {
    std::wstring failure = m_run.Failure();
    if (!m_run.KnewItsSession()) {
      // The name as it was given, and the converter's own answer.
      failure = common::FormatText(
          L"%s Session name: %s; the converter's exit code: %d",
          {kCheckSessionNameError, Visible(sessionName), static_cast<long long>(m_nExitCode)});
      m_nExitCode = -1;
    }
    return failure;
  };
  // Ends the process with the session's result, not waiting on the output. Where the front
  // end's own lines go to standard error, they do not wait for standard output: the session's
  // error is told all the same.
  auto endNow = [this, console](const std::wstring& failure) {
    if (!failure.empty() && console && !console->Draws()) console->PrintError(failure);
    platform::EndProcessNow(m_nExitCode);
  };
  // A stop request now has nothing left to wait for. The status thread and the notes end at
  // once then, unless an output that takes nothing holds them: the process then ends without
  // them, with the session's result, leaving nothing of the run behind.
  auto endsOrHolds = [this](const RunFlag& ended) {
    return m_run.WaitForEndOrStop(ended) || ended.Wait(timing::kEnd.stuckEndWaitMs);
  };
  if (!endsOrHolds(m_run.StatusEnded()) || !endsOrHolds(m_run.NotesEndedFlag())) {
    // A status thread that has its connection is done with the folder; one that has not
    // might still make its pipe there.
    if (m_run.IsStatusConnected()) runtimeFolder.reset();
    // A thread that has ended is joined all the same: only the one the output holds is left.
    if (m_run.StatusEnded().Wait(0)) statusThread.join();
    if (notesThread.joinable() && m_run.NotesEndedFlag().Wait(0)) notesThread.join();
    endNow(sessionFailure());
  }
  statusThread.join();
  if (notesThread.joinable()) notesThread.join();

  const std::wstring failure = sessionFailure();
  // Only output is left: the pipes' folder goes first, and a stop request from here on ends the
  // process with the result at once, whatever the output does.
  runtimeFolder.reset();
  m_run.EndOnStop(m_nExitCode);
  // A stop that came once the converter had ended, but before the line above, could not end the
  // process itself: it is not left waiting behind the output.
  if (m_run.StopAfterFinish() != 0) endNow(failure);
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
