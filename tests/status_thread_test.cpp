// The status thread against a real status pipe and a client in this process: what it still
// reads once the converter has ended.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/text.h"
#include "console/console_output.h"
#include "platform/console.h"
#include "platform/guid.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "platform/runtime_folder.h"
#include "session/converter_session.h"
#include "session/timings.h"
#include "support/byte_device.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Plain output kept as lines. Its first write can be held until Release(), and once the
// session has finished each write can take a while, as a stalled terminal does.
class SlowSink : public ByteDevice {
 public:
  explicit SlowSink(const CConverterSession& session) : m_session(session) {}

  void HoldFirstWrite() { m_holding = true; }
  void StallAfterFinish(milliseconds stall) { m_stall = stall; }

  // Waits until a write is being held.
  bool WaitUntilHeld() {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, seconds(30), [&] { return m_held; });
  }
  void Release() {
    std::lock_guard lock(m_mutex);
    m_holding = false;
    m_changed.notify_all();
  }

  void WritePlain(std::string_view bytes) override {
    {
      std::unique_lock lock(m_mutex);
      if (m_holding) {
        m_held = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_holding; });
      }
    }
    if (m_session.m_bFinished != 0) std::this_thread::sleep_for(m_stall);
    std::lock_guard lock(m_mutex);
    m_bytes.append(bytes);
    m_changed.notify_all();
  }

  std::vector<std::string> Lines() {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> lines;
    const std::string end = common::ToUtf8(platform::kPlainLineEnd);
    for (size_t at = 0, next; (next = m_bytes.find(end, at)) != std::string::npos;
         at = next + end.size()) {
      lines.push_back(m_bytes.substr(at, next - at));
    }
    return lines;
  }
  bool WaitForText(const std::string& text) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, seconds(30),
                              [&] { return m_bytes.find(text) != std::string::npos; });
  }

 private:
  const CConverterSession& m_session;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_holding = false;
  bool m_held = false;
  milliseconds m_stall{0};
  std::string m_bytes;
};

std::vector<uint8_t> Step(int n) {
  return common::ToUtf16Le(L"<OPERATION>Step " + std::to_wstring(n) + L"</OPERATION>", true);
}

// The status thread of a session of the test's own, with its pipe and output.
class StatusThreadTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_session.Init());
    m_session.m_strStatusPipeName =
        L"\\\\.\\pipe\\" + platform::CreateGuidText().first + L"_Status";
    const std::error_code error = m_folder.Prepare({m_session.m_strStatusPipeName});
    ASSERT_FALSE(error) << error.message();
    m_session.m_pConsole = &m_output;
    m_session.m_pRuntimeFolder = &m_folder;
  }

  void TearDown() override {
    m_session.SetFinished();
    m_sink.Release();
    if (m_thread.valid()) m_thread.wait();
  }

  void StartThread() {
    m_thread = std::async(std::launch::async, [this] { return StatusThreadProc(&m_session); });
  }

  // Connects `client` to the status thread's pipe, trying for a while.
  void Connect(platform::PipeClient& client) {
    for (int i = 0; i < 1000; ++i) {
      if (client.Open(m_session.m_strStatusPipeName).first ==
          platform::PipeClient::OpenResult::kOk) {
        ASSERT_FALSE(client.SetMessageReadMode());
        return;
      }
      std::this_thread::sleep_for(milliseconds(20));
    }
    FAIL() << "the status pipe never opened";
  }

  CConverterSession m_session;
  platform::RuntimeFolder m_folder;
  SlowSink m_sink{m_session};
  CConsoleOutput m_output{m_sink};
  std::future<unsigned> m_thread;
};

// A process that the converter left running keeps writing, faster than the slow output takes
// it, so the pipe never runs empty: the thread still ends, a short while after the
// converter's end, and everything sent before that end is shown.
TEST_F(StatusThreadTest, AWriterThatNeverStopsHoldsTheThreadForAShortWhileOnly) {
  m_sink.StallAfterFinish(milliseconds(50));
  StartThread();
  platform::PipeClient client(m_folder);
  ASSERT_NO_FATAL_FAILURE(Connect(client));
  std::atomic<int> sent{0};
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int n = 0; !stop; ++n) {
      const std::vector<uint8_t> message = Step(n);
      if (client.Write(message.data(), message.size())) return;
      ++sent;
    }
  });
  ASSERT_TRUE(m_sink.WaitForText("Step 50")) << "the thread shows nothing";

  const int sentBeforeTheEnd = sent;
  m_session.SetFinished();
  const bool ended = m_thread.wait_for(seconds(60)) == std::future_status::ready;
  stop = true;
  writer.join();
  EXPECT_TRUE(ended) << "the thread reads on as long as something writes";

  const std::vector<std::string> lines = m_sink.Lines();
  ASSERT_GE(lines.size(), static_cast<size_t>(sentBeforeTheEnd));
  for (int n = 0; n < sentBeforeTheEnd; ++n) {
    ASSERT_EQ(lines[n], "Step " + std::to_string(n));
  }
}

// The converter's last messages wait in the pipe while the output is stalled, and the output
// stays slow after the converter has ended: they are all shown, however long that takes.
TEST_F(StatusThreadTest, WhatTheConverterLeftIsShownWholeOnASlowOutput) {
  m_sink.HoldFirstWrite();
  m_sink.StallAfterFinish(milliseconds(1000));
  StartThread();
  platform::PipeClient client(m_folder);
  ASSERT_NO_FATAL_FAILURE(Connect(client));
  const std::vector<uint8_t> first = Step(0);
  ASSERT_FALSE(client.Write(first.data(), first.size()));
  ASSERT_TRUE(m_sink.WaitUntilHeld());

  // Enough for several drawings after the end, each of which takes a second.
  constexpr int kLeft = 200;
  std::promise<void> allSent;
  std::thread writer([&] {
    for (int n = 1; n <= kLeft; ++n) {
      const std::vector<uint8_t> message = Step(n);
      if (client.Write(message.data(), message.size())) return;
    }
    allSent.set_value();
  });
  const bool queued = allSent.get_future().wait_for(seconds(3)) == std::future_status::ready;
  if (!queued) {
    m_sink.Release();
    writer.join();
    GTEST_SKIP() << "this system's pipe holds no such backlog: its writer waits for the reader";
  }
  writer.join();

  m_session.SetFinished();
  m_sink.Release();
  ASSERT_EQ(m_thread.wait_for(seconds(120)), std::future_status::ready);
  const std::vector<std::string> lines = m_sink.Lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kLeft + 1));
  for (int n = 0; n <= kLeft; ++n) EXPECT_EQ(lines[n], "Step " + std::to_string(n));
}

// A process the converter left behind holds the pipe and sends later: once the converter has
// ended and nothing is queued, the thread ends at once, long before the time allowed for what
// is queued after the end (a timing test: its bound is that time, timing::kReadAfterFinish),
// and what comes later is not shown.
TEST_F(StatusThreadTest, AfterTheEndNothingNewIsWaitedFor) {
  StartThread();
  platform::PipeClient client(m_folder);
  ASSERT_NO_FATAL_FAILURE(Connect(client));
  const std::vector<uint8_t> first = Step(0);
  ASSERT_FALSE(client.Write(first.data(), first.size()));
  ASSERT_TRUE(m_sink.WaitForText("Step 0"));
  const auto end = std::chrono::steady_clock::now();
  m_session.SetFinished();

  const bool endedSoon =
      m_thread.wait_until(end + timing::kReadAfterFinish / 2) == std::future_status::ready;
  const std::vector<uint8_t> later = Step(1);
  (void)client.Write(later.data(), later.size());
  EXPECT_TRUE(endedSoon) << "the thread waits for new messages after the end";
  ASSERT_EQ(m_thread.wait_for(seconds(30)), std::future_status::ready);
  EXPECT_EQ(m_sink.Lines(), (std::vector<std::string>{"Step 0"}));
}

// What was queued when the end was seen is shown, also when it came in right before it.
TEST_F(StatusThreadTest, WhatIsQueuedAtTheEndIsShown) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    CConverterSession session;
    ASSERT_FALSE(session.Init());
    session.m_strStatusPipeName = m_session.m_strStatusPipeName;
    session.m_pConsole = &m_output;
    session.m_pRuntimeFolder = &m_folder;
    const size_t before = m_sink.Lines().size();
    auto thread = std::async(std::launch::async, [&] { return StatusThreadProc(&session); });
    platform::PipeClient client(m_folder);
    bool opened = false;
    for (int i = 0; i < 1000 && !opened; ++i) {
      opened =
          client.Open(session.m_strStatusPipeName).first == platform::PipeClient::OpenResult::kOk;
      if (!opened) std::this_thread::sleep_for(milliseconds(5));
    }
    ASSERT_TRUE(opened);
    for (int n = 0; n < 3; ++n) {
      const std::vector<uint8_t> message = Step(n);
      ASSERT_FALSE(client.Write(message.data(), message.size()));
    }
    session.SetFinished();
    ASSERT_EQ(thread.wait_for(seconds(30)), std::future_status::ready);
    const std::vector<std::string> lines = m_sink.Lines();
    ASSERT_EQ(lines.size(), before + 3);
    for (int n = 0; n < 3; ++n) EXPECT_EQ(lines[before + n], "Step " + std::to_string(n));
  }
}

// Once the converter has ended, a stop request ends the reading at once.
TEST_F(StatusThreadTest, AStopAfterTheEndEndsTheThreadAtOnce) {
  StartThread();
  platform::PipeClient client(m_folder);
  ASSERT_NO_FATAL_FAILURE(Connect(client));
  const std::vector<uint8_t> first = Step(0);
  ASSERT_FALSE(client.Write(first.data(), first.size()));
  ASSERT_TRUE(m_sink.WaitForText("Step 0"));
  m_session.SetFinished();
  const auto stopped = std::chrono::steady_clock::now();
  m_session.RequestStop();
  ASSERT_EQ(m_thread.wait_for(seconds(30)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, milliseconds(500));
  EXPECT_TRUE(m_session.m_run.IsStatusConnected());
}

}  // namespace
