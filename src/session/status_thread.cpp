// The status thread: serves the status pipe and shows the converter's messages.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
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

using timing::kMaxBatchBytes;
using timing::kMaxBatchChars;

// The messages read but not yet drawn.
class PendingMessages {
 public:
  explicit PendingMessages(CConsoleOutput* console) : m_console(console), m_batch(console) {}
  ~PendingMessages() { Draw(); }
  PendingMessages(const PendingMessages&) = delete;
  PendingMessages& operator=(const PendingMessages&) = delete;

  void Add(std::u16string_view text) {
    DispatchStatusMessage(text, m_batch);
    if (m_batch.TextSize() >= kMaxBatchChars || m_batch.Bytes() >= kMaxBatchBytes) Draw();
  }
  void Draw() {
    if (m_console && !m_batch.Empty()) m_console->Draw(m_batch);
    m_batch.Clear();
  }

 private:
  CConsoleOutput* m_console;
  CConsoleBatch m_batch;
};

// Waits for the pipe's pending operation in slices; false once the session has finished
// with nothing ready.
bool WaitPending(platform::PipeServer& pipe, CConverterSession* session) {
  for (;;) {
    if (pipe.Wait(timing::kPollSliceMs, session->m_run.FinishedEvent()) ==
        platform::PipeServer::WaitResult::kReady) {
      return true;
    }
    if (session->m_bFinished != 0) return false;
  }
}

// What is still read once the converter has ended: the messages it left in the pipe, however
// long that takes, and whatever else is queued behind them (from a process it left running)
// until a deadline; once nothing is queued, nothing more is waited for. What is owed is
// counted in whole messages, so that long ones that are cut short count in full. A stop
// request ends the reading at once.
class AfterFinish {
 public:
  bool Started() const { return m_started; }
  // `waiting`: the bytes in the pipe when the end was seen, all sent before it.
  void Start(size_t waiting) {
    m_started = true;
    m_owed = waiting;
    m_deadline = std::chrono::steady_clock::now() + timing::kEnd.readAfterFinish;
  }
  // `bytes`: the whole length of a message read.
  void Read(size_t bytes) { m_owed -= std::min(m_owed, bytes); }
  // True once what the converter left has been read and the time for more is up, or a stop
  // has been requested.
  bool Over(const CConverterSession* session) const {
    return session->m_run.StopAfterFinish() || (m_owed == 0 && MillisecondsLeft() == 0);
  }
  int MillisecondsLeft() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        m_deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
  }

 private:
  bool m_started = false;
  size_t m_owed = 0;
  std::chrono::steady_clock::time_point m_deadline;
};

// Says on standard error, once for each process, whose connection to the status pipe was
// refused: nothing sent to the pipe vanishes without a word.
class RefusalNotes {
 public:
  void Tell(platform::PipeServer& pipe) {
    for (const platform::ProcessId peer : pipe.TakeRefused()) {
      if (!m_told.insert(peer).second) continue;
      const std::wstring text = peer == ~platform::ProcessId{0}
                                    ? std::wstring(kRefusedUnknown)
                                    : common::FormatText(kRefused, {static_cast<long long>(peer)});
      std::fputs(common::ToUtf8(text).c_str(), stderr);
      std::fflush(stderr);
    }
  }

 private:
  static constexpr wchar_t kRefused[] =
      L"-- Status pipe: refused the connection of process %d, which is neither the converter "
      L"nor started by it\n";
  static constexpr wchar_t kRefusedUnknown[] =
      L"-- Status pipe: refused a connection whose process cannot be told\n";
  std::set<platform::ProcessId> m_told;
};

bool Connect(platform::PipeServer& pipe, CConverterSession* session) {
  // Only the converter's connection is taken: it is known once the converter runs.
  while (!session->m_run.WaitForStart(timing::kPollSliceMs)) {
    if (session->m_bFinished != 0) return false;
  }
  const platform::ProcessId converter = session->m_run.ConverterPid();
  if (converter == 0) return false;
  RefusalNotes refusals;
  // Once the converter thread has failed and ended, the converter may still run and connect:
  // it is waited for as long as what comes after the end is read.
  AfterFinish late;
  auto waitLate = [&]() {
    if (!session->m_run.ConverterMayRun()) return false;
    if (!late.Started()) late.Start(0);
    const int left = late.MillisecondsLeft();
    return left > 0 && pipe.Wait(left, session->m_run.StopAfterFinishEvent()) ==
                           platform::PipeServer::WaitResult::kReady;
  };
  for (;;) {
    // A client that connected before the end was seen is still taken: the end counts only
    // once nothing is waiting.
    const bool finished = session->m_bFinished != 0;
    size_t unused = 0;
    // A connection that failed is followed by a fresh pipe (below), whatever its reason.
    platform::PipeServer::Io result = pipe.StartConnect(converter).first;
    refusals.Tell(pipe);
    while (result == platform::PipeServer::Io::kPending) {
      if (!WaitPending(pipe, session) && !waitLate()) return false;
      result = pipe.Finish(&unused).first;  // as above: a failure means a fresh pipe
      refusals.Tell(pipe);
    }
    if (result == platform::PipeServer::Io::kDone) return true;
    if (finished) return false;
    // Any other outcome: a fresh pipe, at once.
    if (const std::error_code notMade = pipe.Create(session->m_strStatusPipeName)) return false;
  }
}

void ServeStatusPipe(CConverterSession* session) {
  platform::PipeServer pipe(*session->m_pRuntimeFolder);
  if (const std::error_code notMade = pipe.Create(session->m_strStatusPipeName)) return;
  if (!Connect(pipe, session)) return;
  // From here on the pipe folder is not looked at again.
  session->m_run.StatusConnected();

  // One buffer for every read, as long as the longest message taken: each read delivers one
  // message whole, or the first part of a longer one that fills the buffer.
  std::vector<char16_t> buffer(protocol::kMaxStatusMessageBytes / sizeof(char16_t));
  // Every message read is drawn: at the latest before the thread waits, and when it ends.
  PendingMessages pending(session->m_pConsole);
  AfterFinish afterFinish;
  for (;;) {
    if (session->m_bFinished != 0 && !afterFinish.Started()) afterFinish.Start(pipe.BytesWaiting());
    if (afterFinish.Started() && afterFinish.Over(session)) return;
    size_t received = 0;
    // A read that failed ends the reading, whatever its reason: mostly the converter has closed
    // its end, and nothing else the pipe can say is shown either (the same for Finish below).
    platform::PipeServer::Io result =
        pipe.StartRead(buffer.data(), buffer.size() * sizeof(char16_t), &received).first;
    // Nothing more is waiting: what has been read is shown before the wait, so that a
    // single message goes out at once.
    if (result == platform::PipeServer::Io::kPending) pending.Draw();
    while (result == platform::PipeServer::Io::kPending) {
      if (!afterFinish.Started() && WaitPending(pipe, session)) {
        result = pipe.Finish(&received).first;  // a failure ends the reading, as above
        continue;
      }
      if (!afterFinish.Started()) afterFinish.Start(0);
      // Nothing is queued. A converter that has ended has sent all it will: a process it left
      // holding the pipe is not waited for. One that still runs after its thread failed may
      // send more, and is read until the time is up.
      const int wait = session->m_run.ConverterMayRun() ? afterFinish.MillisecondsLeft() : 0;
      if (pipe.Wait(wait, session->m_run.StopAfterFinishEvent()) !=
          platform::PipeServer::WaitResult::kReady) {
        return;
      }
      result = pipe.Finish(&received).first;  // a failure ends the reading, as above
    }
    if (result != platform::PipeServer::Io::kDone) return;
    afterFinish.Read(pipe.LastMessageBytes());
    // A message of no bytes says nothing.
    if (received == 0) continue;
    pending.Add(common::Utf16LeText(buffer.data(), received));
  }
}

}  // namespace

unsigned StatusThreadProc(CConverterSession* session) {
  ServeStatusPipe(session);
  return 0;
}
