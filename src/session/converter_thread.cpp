// The converter thread: starts the converter, opens its command pipe, passes a stop request
// on as "<STOP>" and reads the converter's exit code.
#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "console/console_output.h"
#include "platform/error.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "protocol/protocol.h"
#include "session/converter_session.h"
#include "session/timings.h"

namespace {

using timing::kConnectRetryMs;
using timing::kInfinite;

// A failure raised on this thread: the message text itself.
using Failure = std::wstring;

// Waits on the converter. A wait that fails leaves the converter beyond supervision: it is
// ended rather than left running without its front end, and the session fails with
// `failure`, or with the wait's own error.
platform::Process::WaitResult WaitOnConverter(platform::Process& process, int milliseconds,
                                              const platform::WakeEvent* wake = nullptr,
                                              const wchar_t* failure = nullptr) {
  const auto [result, error] = process.Wait(milliseconds, wake);
  if (result != platform::Process::WaitResult::kFailed) return result;
  if (const std::error_code notEnded = process.Terminate(); !notEnded) {
    (void)process.Wait(kInfinite);  // the first wait's failure is the one reported
  }
  throw Failure(failure ? failure : L"Error waiting for process: " + platform::ErrorText(error));
}

// Carries out the stop's steps from the `first` on, until the converter has ended. Each step's
// time runs from its start: a "<STOP>" that the converter does not take spends it, never more.
// True when the converter had to be terminated.
bool Stop(CConverterSession* session, platform::Process& process, platform::PipeClient& commandPipe,
          size_t first = 0) {
  using Clock = std::chrono::steady_clock;
  for (size_t i = first; i < std::size(timing::kStopSteps); ++i) {
    const timing::StopStep& step = timing::kStopSteps[i];
    const Clock::time_point start = Clock::now();
    switch (step.action) {
      case timing::StopAction::kSendStop: {
        const std::vector<uint8_t> stop = common::ToUtf16Le(protocol::kStopCommand, true);
        // Its outcome is not looked at: a converter that does not take it meets the next step.
        (void)commandPipe.Write(stop.data(), stop.size(), step.milliseconds);
        session->m_run.StopPassedOn();
        break;
      }
      case timing::StopAction::kTerminate:
        if (const std::error_code notEnded = process.Terminate()) {
          throw Failure(L"Error killing process...");
        }
        (void)WaitOnConverter(process, step.milliseconds);
        return true;
    }
    int left = step.milliseconds;
    if (left != kInfinite) {
      const auto spent =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
      left = std::max(0, left - static_cast<int>(spent.count()));
    }
    if (WaitOnConverter(process, left) != platform::Process::WaitResult::kTimedOut) return false;
  }
  return false;
}

// What the console shows of a stop is only noted here, for whoever draws next: this thread
// never waits on the output.
void ActOnStop(CConverterSession* session) {
  if (session->m_pConsole) session->m_pConsole->NoteStopRequested();
  session->m_run.StopActedOn();
}

// The start's failure: the system's text, then the program that was tried, and an install
// folder without its separator at the end as the likely cause.
std::wstring StartFailure(const CConverterSession* session, const std::error_code& error) {
  const std::wstring& program = session->m_run.ExePath();
  // The system's text may name the program ("%1 is not a valid Win32 application.").
  std::wstring text =
      L"Error creating process: " + platform::ErrorText(error, program) + L" (tried " + program;
  const std::wstring& homeDir = session->m_strHomeDir;
  if (!homeDir.empty() &&
      std::wstring_view(platform::kPathSeparators).find(homeDir.back()) == std::wstring::npos) {
    text += L"; HomeDir does not end with a separator";
  }
  return text + L")";
}

std::wstring TerminatedAfterGrace() {
  return common::FormatText(
      L"The converter did not end within %d seconds of the stop request and was terminated",
      {static_cast<long long>(timing::kStopGraceMs / 1000)});
}

enum class Opening { kOpened, kEnded, kTerminated };

// Opens the command pipe, retrying while the converter has not made it yet (kOpened). A
// converter that ends first gives kEnded. A stop request is honoured here too: the first stop
// step's time is spent trying the pipe, and a converter whose pipe is still missing then
// meets the steps after it (kTerminated); once the pipe opens, the request is passed on as
// usual.
Opening OpenCommandPipe(CConverterSession* session, platform::Process& process,
                        platform::PipeClient& commandPipe) {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> stopDeadline;
  for (;;) {
    // An open that failed ends the session with its own fixed message, not the system's reason.
    const platform::PipeClient::OpenResult opened =
        commandPipe.Open(session->m_strCommandPipeName).first;
    if (opened == platform::PipeClient::OpenResult::kOk) return Opening::kOpened;
    if (opened != platform::PipeClient::OpenResult::kNotFound) {
      throw Failure(L"Error connecting to converter.");
    }
    if (WaitOnConverter(process, kConnectRetryMs, nullptr, kCheckSessionNameError) !=
        platform::Process::WaitResult::kTimedOut) {
      // Whether it knew its session is told by what it left, its command pipe still there or
      // its connection to the status pipe: the session decides.
      session->m_run.EndedBeforeCommandPipe(
          platform::PipeIsThere(*session->m_pRuntimeFolder, session->m_strCommandPipeName));
      return Opening::kEnded;
    }
    if (session->m_bStopRequested == 0) continue;
    if (!stopDeadline) {
      ActOnStop(session);
      stopDeadline = Clock::now() + std::chrono::milliseconds(timing::kStopSteps[0].milliseconds);
    } else if (Clock::now() >= *stopDeadline) {
      Stop(session, process, commandPipe, 1);
      return Opening::kTerminated;
    }
  }
}

// Waits for the converter to end, and stops it on request. True when it had to be terminated.
bool Supervise(CConverterSession* session, platform::Process& process,
               platform::PipeClient& commandPipe) {
  for (;;) {
    if (WaitOnConverter(process, kInfinite, &session->m_bStopRequested.Event()) ==
        platform::Process::WaitResult::kEnded) {
      return false;
    }
    if (session->m_bStopRequested == 0) continue;

    ActOnStop(session);
    return Stop(session, process, commandPipe);
  }
}

}  // namespace

unsigned ConverterThreadProc(CConverterSession* session) {
  // Declared before the handler so that they are released after a failure too.
  platform::Process process(*session->m_pRuntimeFolder);
  platform::PipeClient commandPipe(*session->m_pRuntimeFolder);
  Failure failure;
  try {
    // What the session needs once the converter runs is made first: a shortage then ends the
    // session before the converter starts, never leaving it running without its front end.
    if (const std::error_code error = commandPipe.Prepare()) {
      throw Failure(L"Error creating process: " + platform::ErrorText(error));
    }
    if (const std::error_code error = process.Start(
            session->m_run.ExePath(), session->m_strCommandLine, session->m_strHomeDir)) {
      throw Failure(StartFailure(session, error));
    }
    if (session->m_pConsole) session->m_pConsole->NoteConverterStarted();
    session->m_run.ConverterStarted();

    bool terminated = false;
    switch (OpenCommandPipe(session, process, commandPipe)) {
      case Opening::kOpened:
        if (const std::error_code notMessages = commandPipe.SetMessageReadMode()) {
          throw Failure(L"Error creating command pipe");
        }
        terminated = Supervise(session, process, commandPipe);
        break;
      case Opening::kEnded:
        break;
      case Opening::kTerminated:
        terminated = true;
        break;
    }
    // Ended by force, its work is not done, whatever code the termination left.
    if (terminated) throw Failure(TerminatedAfterGrace());
    const auto [exitCode, error] = process.ExitCode();
    if (error) throw Failure(L"Error waiting for process: " + platform::ErrorText(error));
    session->m_nExitCode = exitCode;
  } catch (const Failure& message) {
    // Shown once the status thread has shown what the converter sent.
    failure = message;
    session->m_nExitCode = -1;
  }
  // Nothing more will be passed on: a close handler that waits for it can let go.
  session->m_run.ConverterThreadEnded(failure);
  return 0;
}
