// The converter thread: starts the converter, opens its command pipe, passes a stop request
// on as "<STOP>" and reads the converter's exit code.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/text.h"
#include "console/console_output.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "protocol/names.h"
#include "protocol/protocol.h"
#include "session/converter_session.h"

namespace {

constexpr int kConnectRetryMs = 50;
constexpr int kSuperviseSliceMs = 250;
constexpr int kStopGraceMs = 20000;
constexpr int kInfinite = -1;

// A failure raised on this thread: the message text itself.
using Failure = std::wstring;

// Ends a converter that did not stop within the grace; its exit code is then 0.
void TerminateAfterGrace(platform::Process& process) {
  if (!process.Terminate()) throw Failure(L"Error killing process...");
  process.Wait(kInfinite);
}

// Opens the command pipe, retrying while the converter has not made it yet. A stop request
// is honoured here too: a converter whose pipe is still missing the grace after the first
// request is terminated (false); once the pipe opens, the request is passed on as usual.
bool OpenCommandPipe(CConverterSession* session, platform::Process& process,
                     platform::PipeClient& commandPipe) {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> stopDeadline;
  for (;;) {
    platform::PipeClient::OpenResult opened = commandPipe.Open(session->m_strCommandPipeName);
    if (opened == platform::PipeClient::OpenResult::kOk) return true;
    if (opened != platform::PipeClient::OpenResult::kNotFound) {
      throw Failure(L"Error connecting to converter.");
    }
    if (process.Wait(kConnectRetryMs) != platform::Process::WaitResult::kTimedOut) {
      throw Failure(L"Error connecting to converter. Check session name.");
    }
    if (session->m_bStopRequested == 0) continue;
    if (!stopDeadline) {
      stopDeadline = Clock::now() + std::chrono::milliseconds(kStopGraceMs);
    } else if (Clock::now() >= *stopDeadline) {
      TerminateAfterGrace(process);
      return false;
    }
  }
}

void Supervise(CConverterSession* session, platform::Process& process,
               platform::PipeClient& commandPipe) {
  for (;;) {
    platform::Process::WaitResult result = process.Wait(kSuperviseSliceMs, &session->m_stopEvent);
    if (result == platform::Process::WaitResult::kEnded ||
        result == platform::Process::WaitResult::kFailed) {
      return;
    }
    if (session->m_bStopRequested == 0) continue;

    const std::vector<uint8_t> stop = platform::ToUtf16Le(protocol::kStopCommand, true);
    commandPipe.Write(stop.data(), stop.size());
    session->m_stopPassedOnEvent.Set();
    result = process.Wait(kStopGraceMs);
    if (result == platform::Process::WaitResult::kEnded ||
        result == platform::Process::WaitResult::kFailed) {
      return;
    }
    TerminateAfterGrace(process);
    return;
  }
}

}  // namespace

unsigned ConverterThreadProc(CConverterSession* session) {
  CConsoleOutput* console = session->m_pConsole;
  // Declared before the handler so that they are released after a failure too.
  platform::Process process;
  platform::PipeClient commandPipe;
  try {
    // The same path that begins the command line.
    std::wstring exePath = session->m_strHomeDir + APP_EXE_NAME + protocol::kExeSuffix;
    std::wstring errorText;
    // What the session needs once the converter runs is made first: a shortage then ends the
    // session before the converter starts, never leaving it running without its front end.
    if (!commandPipe.Prepare(&errorText) ||
        !process.Start(exePath, session->m_strCommandLine, session->m_strHomeDir, &errorText)) {
      throw Failure(L"Error creating process: " + errorText);
    }

    if (OpenCommandPipe(session, process, commandPipe)) {
      if (!commandPipe.SetMessageReadMode()) throw Failure(L"Error creating command pipe");
      Supervise(session, process, commandPipe);
    }
    int exitCode = 0;
    process.GetExitCode(&exitCode);
    session->m_nExitCode = exitCode;
  } catch (const Failure& message) {
    if (console) console->PrintError(message);
    session->m_nExitCode = -1;
  }
  // Nothing more will be passed on: a close handler that waits for it can let go.
  session->m_stopPassedOnEvent.Set();
  return 0;
}
