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
#include "platform/error.h"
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

  // `ended`: the converter has ended, and the reading has a deadline. Plain output is bounded by
  // its bytes alone while the converter runs, so that a file gets large writes; from the end on,
  // its bytes count as characters too, so that the last batch, which a slow reader may take
  // long to read, holds the end of the front end no longer than a batch of the drawing does.
  void Add(std::u16string_view text, bool ended) {
    DispatchStatusMessage(text, m_batch);
    const size_t characters = m_batch.TextSize() + (ended ? m_batch.PlainBytes() : 0);
    if (characters >= kMaxBatchChars || m_batch.Bytes() >= kMaxBatchBytes) Draw();
  }
  void Draw() {
    if (m_console && !m_batch.Empty()) m_console->Draw(m_batch);
    m_batch.Clear();
  }

 private:
  CConsoleOutput* m_console;
  CConsoleBatch m_batch;
};

// Says a line of the status channel's own on standard error, at once, as the front end's other
// lines there are said.
void Say(const CConverterSession* session, const std::wstring& text) {
  if (session->m_pConsole) {
    session->m_pConsole->WriteOwnLine(text);
    return;
  }
  std::fputs(common::ToUtf8(L"-- " + text + L"\n").c_str(), stderr);
  std::fflush(stderr);
}

// Waits for the pipe's pending operation; false once the session has finished with nothing
// ready. The flag itself is read once the wait is woken: it orders what the converter thread
// did before the end.
bool WaitPending(platform::PipeServer& pipe, const CConverterSession* session) {
  while (pipe.Wait(timing::kInfinite, session->m_bFinished.Event()) !=
         platform::PipeServer::WaitResult::kReady) {
    if (session->m_bFinished != 0) return false;
  }
  return true;
}

// The deadline of the reading once the converter has ended: what the converter left in the pipe
// is read however long that takes, and whatever else is queued behind it (from a process it left
// running) until the deadline; once nothing is queued, nothing more is waited for. What is owed
// is counted in whole messages, so that long ones that are cut short count in full. A stop
// request ends the reading at once.
class EndDeadline {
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
    return session->m_run.StopAfterFinish() != 0 || (m_owed == 0 && MillisecondsLeft() == 0);
  }
  int MillisecondsLeft() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        m_deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
  }
  // Once the end has been seen, looks whether the pipe's pending operation is ready, and waits
  // for it until the deadline while a converter that may still run (its thread failed) can
  // send more; false when nothing came.
  bool WaitForMore(platform::PipeServer& pipe, const CConverterSession* session) {
    if (!m_started) Start(0);
    const int wait = session->m_run.ConverterMayRun() ? MillisecondsLeft() : 0;
    return pipe.Wait(wait, session->m_run.StopAfterFinish().Event()) ==
           platform::PipeServer::WaitResult::kReady;
  }

 private:
  bool m_started = false;
  size_t m_owed = 0;
  std::chrono::steady_clock::time_point m_deadline;
};

// Says on standard error, once for each process, whose connection to the status pipe was
// refused because it runs as another user: nothing sent to the pipe vanishes without a word.
class RefusalNotes {
 public:
  void Tell(platform::PipeServer& pipe, const CConverterSession* session) {
    for (const platform::ProcessId peer : pipe.TakeRefused()) {
      if (!m_told.insert(peer).second) continue;
      Say(session, peer == ~platform::ProcessId{0}
                       ? std::wstring(kRefusedUnknown)
                       : common::FormatText(kRefused, {static_cast<long long>(peer)}));
    }
  }

 private:
  static constexpr wchar_t kRefused[] =
      L"Status pipe: refused the connection of process %d, which runs as another user";
  static constexpr wchar_t kRefusedUnknown[] =
      L"Status pipe: refused a connection whose user cannot be told";
  std::set<platform::ProcessId> m_told;
};

// Makes the status pipe; one that cannot be made is said at once, and the session goes on
// without status display.
bool Create(platform::PipeServer& pipe, const CConverterSession* session) {
  const std::error_code error = pipe.Create(session->m_strStatusPipeName);
  if (error) Say(session, L"Error creating status pipe: " + platform::ErrorText(error));
  return !error;
}

// Takes the status pipe's one client, the first of this user's. Once the converter thread has
// failed and ended, the converter may still run and connect: it is waited for until `end`'s
// deadline.
bool Accept(platform::PipeServer& pipe, CConverterSession* session, EndDeadline& end) {
  RefusalNotes refusals;
  for (;;) {
    // A client that connected before the end was seen is still taken: the end counts only
    // once nothing is waiting.
    const bool finished = session->m_bFinished != 0;
    size_t unused = 0;
    // A connection that failed is followed by a fresh pipe (below), whatever its reason.
    platform::PipeServer::Io result = pipe.StartConnect().first;
    refusals.Tell(pipe, session);
    while (result == platform::PipeServer::Io::kPending) {
      if (!WaitPending(pipe, session) && !end.WaitForMore(pipe, session)) return false;
      result = pipe.Finish(&unused).first;  // as above: a failure means a fresh pipe
      refusals.Tell(pipe, session);
    }
    if (result == platform::PipeServer::Io::kDone) return true;
    if (finished) return false;
    // Any other outcome: a fresh pipe, at once.
    if (!Create(pipe, session)) return false;
  }
}

// Reads and shows the converter's messages until it closes its end, or until the end of the run
// and `end`'s deadline.
void ReadUntilEnd(platform::PipeServer& pipe, CConverterSession* session, EndDeadline& end) {
  // One buffer for every read, as long as the longest message taken: each read delivers one
  // message whole, or the first part of a longer one that fills the buffer.
  std::vector<char16_t> buffer(protocol::kMaxStatusMessageBytes / sizeof(char16_t));
  // Every message read is drawn: at the latest before the thread waits, and when it ends.
  PendingMessages pending(session->m_pConsole);
  for (;;) {
    if (session->m_bFinished != 0 && !end.Started()) end.Start(pipe.BytesWaiting());
    if (end.Started() && end.Over(session)) return;
    size_t received = 0;
    // A read that failed ends the reading, whatever its reason: mostly the converter has closed
    // its end, and nothing else the pipe can say is shown either (the same for Finish below).
    platform::PipeServer::Io result =
        pipe.StartRead(buffer.data(), buffer.size() * sizeof(char16_t), &received).first;
    // Nothing more is waiting: what has been read is shown before the wait, so that a
    // single message goes out at once.
    if (result == platform::PipeServer::Io::kPending) pending.Draw();
    while (result == platform::PipeServer::Io::kPending) {
      // Nothing is queued once the end has been seen. A converter that has ended has sent all
      // it will: a process it left holding the pipe is not waited for.
      if ((end.Started() || !WaitPending(pipe, session)) && !end.WaitForMore(pipe, session)) {
        return;
      }
      result = pipe.Finish(&received).first;  // a failure ends the reading, as above
    }
    if (result != platform::PipeServer::Io::kDone) return;
    end.Read(pipe.LastMessageBytes());
    // A message of no bytes says nothing.
    if (received == 0) continue;
    pending.Add(common::Utf16LeUnits(buffer.data(), received), end.Started());
  }
}

}  // namespace

unsigned StatusThreadProc(CConverterSession* session) {
  platform::PipeServer pipe(*session->m_pRuntimeFolder);
  EndDeadline end;
  if (Create(pipe, session) && Accept(pipe, session, end)) {
    session->m_run.StatusConnected();
    ReadUntilEnd(pipe, session, end);
  }
  return 0;
}
