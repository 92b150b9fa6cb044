// The status thread: serves the status pipe and shows the converter's messages.
#include <cstdint>
#include <string>

#include "common/text.h"
#include "console/console_output.h"
#include "platform/pipe.h"
#include "protocol/protocol.h"
#include "session/converter_session.h"
#include "session/status_message.h"

namespace {

constexpr int kSliceMs = 250;
// Messages the converter sent before it ended are still shown, up to this many.
constexpr int kMaxMessagesAfterFinish = 1024;

// Waits for the pipe's pending operation in slices; false once the session has finished
// with nothing ready.
bool WaitPending(platform::PipeServer& pipe, CConverterSession* session) {
  for (;;) {
    if (pipe.Wait(kSliceMs, session->m_finishedEvent) == platform::PipeServer::WaitResult::kReady) {
      return true;
    }
    if (session->m_bFinished != 0) return false;
  }
}

bool Connect(platform::PipeServer& pipe, CConverterSession* session) {
  for (;;) {
    if (session->m_bFinished != 0) return false;
    size_t unused = 0;
    platform::PipeServer::Io result = pipe.StartConnect();
    while (result == platform::PipeServer::Io::kPending) {
      if (!WaitPending(pipe, session)) return false;
      result = pipe.Finish(&unused);
    }
    if (result == platform::PipeServer::Io::kDone) return true;
    // Any other outcome: a fresh pipe, at once.
    if (!pipe.Create(session->m_strStatusPipeName)) return false;
  }
}

}  // namespace

unsigned StatusThreadProc(CConverterSession* session) {
  CConsoleOutput* console = session->m_pConsole;
  platform::PipeServer pipe;
  if (!pipe.Create(session->m_strStatusPipeName)) return 0;
  if (!Connect(pipe, session)) return 0;

  uint8_t buffer[protocol::kStatusReadBytes * 2];
  std::wstring text;
  int afterFinish = 0;
  for (;;) {
    size_t received = 0;
    platform::PipeServer::Io result = pipe.StartRead(buffer, protocol::kStatusReadBytes, &received);
    while (result == platform::PipeServer::Io::kPending) {
      // Once the converter has ended, only messages already waiting are read.
      if (session->m_bFinished != 0 || !WaitPending(pipe, session)) return 0;
      result = pipe.Finish(&received);
    }
    if (result != platform::PipeServer::Io::kDone || received == 0) return 0;
    platform::FromUtf16Le(buffer, received, &text);
    if (console) DispatchStatusMessage(text, *console);
    if (session->m_bFinished != 0 && ++afterFinish > kMaxMessagesAfterFinish) return 0;
  }
}
