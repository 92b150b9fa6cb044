// The status thread: serves the status pipe and shows the converter's messages.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/text.h"
#include "console/console_output.h"
#include "platform/pipe.h"
#include "protocol/protocol.h"
#include "session/converter_session.h"
#include "session/status_message.h"
#include "session/timings.h"

namespace {

using timing::kMaxBatchChars;
using timing::kMaxBatchMessages;
using timing::kMaxMessagesAfterFinish;

// The messages read but not yet drawn.
class PendingMessages {
 public:
  explicit PendingMessages(CConsoleOutput* console) : m_console(console) {}
  ~PendingMessages() { Draw(); }
  PendingMessages(const PendingMessages&) = delete;
  PendingMessages& operator=(const PendingMessages&) = delete;

  void Add(std::wstring_view text) {
    DispatchStatusMessage(text, m_batch);
    if (++m_count >= kMaxBatchMessages || m_batch.TextSize() >= kMaxBatchChars) Draw();
  }
  void Draw() {
    if (m_console && !m_batch.Empty()) m_console->Draw(m_batch);
    m_batch.Clear();
    m_count = 0;
  }

 private:
  CConsoleOutput* m_console;
  CConsoleBatch m_batch;
  int m_count = 0;
};

// Waits for the pipe's pending operation in slices; false once the session has finished
// with nothing ready.
bool WaitPending(platform::PipeServer& pipe, CConverterSession* session) {
  for (;;) {
    if (pipe.Wait(timing::kPollSliceMs, session->m_finishedEvent) ==
        platform::PipeServer::WaitResult::kReady) {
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
  platform::PipeServer pipe;
  if (!pipe.Create(session->m_strStatusPipeName)) return 0;
  if (!Connect(pipe, session)) return 0;

  uint8_t buffer[protocol::kStatusReadBytes * 2];
  std::wstring text;
  // Every message read is drawn: at the latest before the thread waits, and when it ends.
  PendingMessages pending(session->m_pConsole);
  int afterFinish = 0;
  for (;;) {
    size_t received = 0;
    platform::PipeServer::Io result = pipe.StartRead(buffer, protocol::kStatusReadBytes, &received);
    // Nothing more is waiting: what has been read is shown before the wait, so that a
    // single message goes out at once.
    if (result == platform::PipeServer::Io::kPending) pending.Draw();
    while (result == platform::PipeServer::Io::kPending) {
      // Once the converter has ended, only messages already waiting are read. All that it
      // sent is waiting by then, even what came after the read above found nothing: one
      // look without waiting decides.
      if (session->m_bFinished != 0 || !WaitPending(pipe, session)) {
        if (pipe.Wait(0, session->m_finishedEvent) != platform::PipeServer::WaitResult::kReady) {
          return 0;
        }
      }
      result = pipe.Finish(&received);
    }
    if (result != platform::PipeServer::Io::kDone || received == 0) return 0;
    common::FromUtf16Le(buffer, received, &text);
    pending.Add(text);
    if (session->m_bFinished != 0 && ++afterFinish > kMaxMessagesAfterFinish) return 0;
  }
}
