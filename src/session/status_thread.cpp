// The status thread: serves the status pipe and shows the converter's messages.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
using timing::kReadAfterFinish;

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

// What is still read once the converter has ended.
class AfterFinish {
 public:
  bool Started() const { return m_started; }
  // `waiting`: the bytes in the pipe when the end was seen, all sent before it.
  void Start(size_t waiting) {
    m_started = true;
    m_owed = waiting;
    m_deadline = std::chrono::steady_clock::now() + kReadAfterFinish;
  }
  void Read(size_t bytes) { m_owed -= std::min(m_owed, bytes); }
  // True once what the converter left has been read and the time for more is up.
  bool Over() const { return m_owed == 0 && std::chrono::steady_clock::now() >= m_deadline; }

 private:
  bool m_started = false;
  size_t m_owed = 0;
  std::chrono::steady_clock::time_point m_deadline;
};

bool Connect(platform::PipeServer& pipe, CConverterSession* session) {
  // Only the converter's connection is taken: it is known once the converter runs.
  while (!session->m_startedEvent.Wait(timing::kPollSliceMs)) {
    if (session->m_bFinished != 0) return false;
  }
  const platform::ProcessId converter = session->m_converterPid;
  if (converter == 0) return false;
  for (;;) {
    if (session->m_bFinished != 0) return false;
    size_t unused = 0;
    platform::PipeServer::Io result = pipe.StartConnect(converter).first;
    while (result == platform::PipeServer::Io::kPending) {
      if (!WaitPending(pipe, session)) return false;
      result = pipe.Finish(&unused).first;
    }
    if (result == platform::PipeServer::Io::kDone) return true;
    // Any other outcome: a fresh pipe, at once.
    if (const std::error_code notMade = pipe.Create(session->m_strStatusPipeName)) return false;
  }
}

}  // namespace

unsigned StatusThreadProc(CConverterSession* session) {
  platform::PipeServer pipe(*session->m_pRuntimeFolder);
  if (const std::error_code notMade = pipe.Create(session->m_strStatusPipeName)) return 0;
  if (!Connect(pipe, session)) return 0;

  // One buffer for every read, as long as the longest message taken: each read delivers one
  // message whole, or the first part of a longer one that fills the buffer.
  std::vector<uint8_t> buffer(protocol::kMaxStatusMessageBytes);
  std::wstring text;
  // Every message read is drawn: at the latest before the thread waits, and when it ends.
  PendingMessages pending(session->m_pConsole);
  AfterFinish afterFinish;
  for (;;) {
    if (session->m_bFinished != 0 && !afterFinish.Started()) afterFinish.Start(pipe.BytesWaiting());
    if (afterFinish.Started() && afterFinish.Over()) return 0;
    size_t received = 0;
    platform::PipeServer::Io result = pipe.StartRead(buffer.data(), buffer.size(), &received).first;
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
      result = pipe.Finish(&received).first;
    }
    if (result != platform::PipeServer::Io::kDone || received == 0) return 0;
    afterFinish.Read(received);
    common::FromUtf16Le(buffer.data(), received, &text);
    pending.Add(text);
  }
}
