// The platform classes on their own, natively and under Wine: the wake event, a message pipe
// served and opened in one process, and a process started against the sample converter.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "common/text.h"
#include "platform/error.h"
#include "platform/event.h"
#include "platform/guid.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "platform/runtime_folder.h"

namespace {

using Io = platform::PipeServer::Io;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr int kPatienceMs = 10000;

// Sets `event` after `delay` on a thread of its own, joined on destruction.
class DelayedSet {
 public:
  DelayedSet(const platform::WakeEvent& event, milliseconds delay)
      : m_thread([&event, delay] {
          std::this_thread::sleep_for(delay);
          event.Set();
        }) {}
  ~DelayedSet() { m_thread.join(); }

 private:
  std::thread m_thread;
};

TEST(WakeEventTest, StaysSetUntilReset) {
  platform::WakeEvent event;
  EXPECT_FALSE(event.Wait(0)) << "an event not made yet is never set";
  event.Set();
  EXPECT_FALSE(event.Wait(0));
  const std::error_code error = event.Create();
  ASSERT_FALSE(error) << error.message();
  EXPECT_FALSE(event.Wait(0));
  event.Set();
  event.Set();
  EXPECT_TRUE(event.Wait(0));
  EXPECT_TRUE(event.Wait(0)) << "a wait does not consume the event";
  event.Reset();
  EXPECT_FALSE(event.Wait(0));
  event.Reset();  // resetting an event that is not set changes nothing
  EXPECT_FALSE(event.Wait(10));
}

TEST(WakeEventTest, SetFromAnotherThreadEndsAWait) {
  platform::WakeEvent event;
  ASSERT_FALSE(event.Create());
  const auto start = Clock::now();
  {
    DelayedSet set(event, milliseconds(100));
    EXPECT_TRUE(event.Wait(kPatienceMs));
  }
  EXPECT_LT(Clock::now() - start, milliseconds(kPatienceMs / 2));
}

// A pipe of a fresh name in a runtime folder of the test's own.
class PipeTest : public testing::Test {
 protected:
  void SetUp() override {
    m_name = L"\\\\.\\pipe\\" + platform::CreateGuidText().first + L"_Test";
    const std::error_code error = m_folder.Prepare({m_name});
    ASSERT_FALSE(error) << error.message();
    ASSERT_FALSE(m_wake.Create());
  }

  // Serves the pipe and connects `client` to it.
  void Connect(platform::PipeServer& server, platform::PipeClient& client) {
    std::error_code error = server.Create(m_name);
    ASSERT_FALSE(error) << error.message();
    auto [io, connectError] = server.StartConnect(platform::CurrentProcessId());
    ASSERT_NE(io, Io::kFailed) << connectError.message();
    const auto [opened, openError] = client.Open(m_name, platform::CurrentProcessId());
    ASSERT_EQ(opened, platform::PipeClient::OpenResult::kOk) << openError.message();
    error = client.SetMessageReadMode();
    ASSERT_FALSE(error) << error.message();
    size_t unused = 0;
    std::tie(io, connectError) = Complete(server, {io, connectError}, &unused);
    ASSERT_EQ(io, Io::kDone) << connectError.message();
  }

  // Reads one message or part of one, waiting for it as long as it takes; the outcome and the
  // error of a failure.
  std::pair<Io, std::error_code> Read(platform::PipeServer& server, uint8_t* buffer, size_t size,
                                      size_t* received) {
    return Complete(server, server.StartRead(buffer, size, received), received);
  }

  // Waits for the operation that gave `result` to complete, as long as it takes; the outcome
  // and the error of a failure.
  std::pair<Io, std::error_code> Complete(platform::PipeServer& server,
                                          std::pair<Io, std::error_code> result, size_t* received) {
    while (result.first == Io::kPending) {
      if (server.Wait(kPatienceMs, m_wake) != platform::PipeServer::WaitResult::kReady) {
        ADD_FAILURE() << "nothing came";
        return {Io::kFailed, {}};
      }
      result = server.Finish(received);
    }
    return result;
  }

  std::wstring m_name;
  platform::RuntimeFolder m_folder;
  platform::WakeEvent m_wake;
};

TEST_F(PipeTest, OneMessage) {
  platform::PipeServer server(m_folder);
  platform::PipeClient client(m_folder);
  ASSERT_NO_FATAL_FAILURE(Connect(server, client));
  const std::vector<uint8_t> sent = common::ToUtf16Le(L"<STOP>", true);
  const std::error_code error = client.Write(sent.data(), sent.size());
  ASSERT_FALSE(error) << error.message();
  uint8_t buffer[64] = {};
  size_t received = 0;
  const auto [io, readError] = Read(server, buffer, sizeof buffer, &received);
  ASSERT_EQ(io, Io::kDone) << readError.message();
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + received), sent);
}

TEST_F(PipeTest, OfAMessageLongerThanTheBufferThePartThatFitsIsDeliveredAndTheRestDropped) {
  platform::PipeServer server(m_folder);
  platform::PipeClient client(m_folder);
  ASSERT_NO_FATAL_FAILURE(Connect(server, client));
  std::vector<uint8_t> sent(3000);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i * 7);
  const std::vector<uint8_t> next = {1, 2, 3};
  EXPECT_EQ(server.BytesWaiting(), 0u);
  ASSERT_FALSE(client.Write(sent.data(), sent.size()));
  ASSERT_FALSE(client.Write(next.data(), next.size()));
  // Both messages count.
  EXPECT_EQ(server.BytesWaiting(), sent.size() + next.size());

  uint8_t buffer[1024];
  size_t received = 0;
  const auto [io, readError] = Read(server, buffer, sizeof buffer, &received);
  ASSERT_EQ(io, Io::kDone) << readError.message();
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + received),
            std::vector<uint8_t>(sent.begin(), sent.begin() + sizeof buffer));
  EXPECT_EQ(server.BytesWaiting(), next.size());
  // The next read delivers the next message.
  ASSERT_EQ(Read(server, buffer, sizeof buffer, &received).first, Io::kDone);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + received), next);
  EXPECT_EQ(server.BytesWaiting(), 0u);
}

TEST_F(PipeTest, TheClientClosingEndsAPendingRead) {
  platform::PipeServer server(m_folder);
  auto client = std::make_unique<platform::PipeClient>(m_folder);
  ASSERT_NO_FATAL_FAILURE(Connect(server, *client));
  uint8_t buffer[64];
  size_t received = 0;
  ASSERT_EQ(server.StartRead(buffer, sizeof buffer, &received).first, Io::kPending);
  EXPECT_EQ(server.Wait(50, m_wake), platform::PipeServer::WaitResult::kTimedOut);
  client.reset();
  ASSERT_EQ(server.Wait(kPatienceMs, m_wake), platform::PipeServer::WaitResult::kReady);
  const auto [io, error] = server.Finish(&received);
  EXPECT_EQ(io, Io::kFailed);
  EXPECT_EQ(error, std::errc::broken_pipe) << error.message();
}

// A converter that connects, says one thing and ends at once may be gone before the server
// asks for a connection: it is taken all the same, and what it said is read.
TEST_F(PipeTest, AClientThatWroteAndClosedBeforeTheConnectIsTaken) {
  platform::PipeServer server(m_folder);
  ASSERT_FALSE(server.Create(m_name));
  const std::vector<uint8_t> sent = common::ToUtf16Le(L"Only", true);
  {
    platform::PipeClient client(m_folder);
    ASSERT_EQ(client.Open(m_name, platform::CurrentProcessId()).first,
              platform::PipeClient::OpenResult::kOk);
    ASSERT_FALSE(client.SetMessageReadMode());
    ASSERT_FALSE(client.Write(sent.data(), sent.size()));
  }
  size_t unused = 0;
  const auto [io, error] =
      Complete(server, server.StartConnect(platform::CurrentProcessId()), &unused);
  ASSERT_EQ(io, Io::kDone) << error.message();
  EXPECT_EQ(server.TakeRefused(), std::vector<platform::ProcessId>{});
  uint8_t buffer[64] = {};
  size_t received = 0;
  ASSERT_EQ(Read(server, buffer, sizeof buffer, &received).first, Io::kDone);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + received), sent);
  EXPECT_EQ(Read(server, buffer, sizeof buffer, &received).first, Io::kFailed);
}

TEST_F(PipeTest, AWakeUpEndsTheWaitAndLeavesTheReadPending) {
  platform::PipeServer server(m_folder);
  platform::PipeClient client(m_folder);
  ASSERT_NO_FATAL_FAILURE(Connect(server, client));
  uint8_t buffer[64];
  size_t received = 0;
  ASSERT_EQ(server.StartRead(buffer, sizeof buffer, &received).first, Io::kPending);
  {
    DelayedSet set(m_wake, milliseconds(50));
    EXPECT_EQ(server.Wait(kPatienceMs, m_wake), platform::PipeServer::WaitResult::kWoken);
  }
  m_wake.Reset();
  const uint8_t sent[] = {'o', 'k'};
  ASSERT_FALSE(client.Write(sent, sizeof sent));
  ASSERT_EQ(server.Wait(kPatienceMs, m_wake), platform::PipeServer::WaitResult::kReady);
  ASSERT_EQ(server.Finish(&received).first, Io::kDone);
  EXPECT_EQ(std::string(buffer, buffer + received), "ok");
}

TEST_F(PipeTest, TheServerDestroyedWithAReadPending) {
  auto server = std::make_unique<platform::PipeServer>(m_folder);
  platform::PipeClient client(m_folder);
  ASSERT_NO_FATAL_FAILURE(Connect(*server, client));
  {
    // The buffer must outlive the server: destroying it cancels the read.
    std::vector<uint8_t> buffer(64);
    size_t received = 0;
    ASSERT_EQ(server->StartRead(buffer.data(), buffer.size(), &received).first, Io::kPending);
    server.reset();
  }
  const uint8_t sent[] = {1};
  const std::error_code error = client.Write(sent, sizeof sent);
  EXPECT_EQ(error, std::errc::broken_pipe) << error.message();
}

TEST_F(PipeTest, OpeningAMissingPipe) {
  platform::PipeClient client(m_folder);
  const auto [opened, error] = client.Open(m_name, platform::CurrentProcessId());
  EXPECT_EQ(opened, platform::PipeClient::OpenResult::kNotFound);
  EXPECT_EQ(error, std::errc::no_such_file_or_directory) << error.message();
  const uint8_t sent[] = {1};
  EXPECT_TRUE(client.Write(sent, sizeof sent));
}

// A server that takes no connection: its queue fills, and opening it once more never waits
// for it to take one; the pipe then counts as not found, as often as it is tried.
TEST_F(PipeTest, OpeningAPipeWhoseServerTakesNoConnectionNeverWaits) {
  platform::PipeServer server(m_folder);
  ASSERT_FALSE(server.Create(m_name));  // served, never connected
  std::vector<platform::PipeClient::OpenResult> results;
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread opener([&] {
    platform::PipeClient client(m_folder);
    for (int i = 0; i < 20; ++i)
      results.push_back(client.Open(m_name, platform::CurrentProcessId()).first);
    done.set_value();
  });
  const bool prompt = finished.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  server.Close();  // lets go of an opening that waits for it
  opener.join();
  ASSERT_TRUE(prompt) << "an opening waits for the server";
  ASSERT_EQ(results.size(), 20u);
  EXPECT_EQ(results.front(), platform::PipeClient::OpenResult::kOk);
  EXPECT_EQ(results.back(), platform::PipeClient::OpenResult::kNotFound);
  for (const auto result : results) EXPECT_NE(result, platform::PipeClient::OpenResult::kFailed);
}

// Who serves a pipe, asked on behalf of a process: only that process and those it started
// count, never anyone else, nor what is not a pipe.
TEST_F(PipeTest, FindingAPipeTellsWhoseItIs) {
  platform::Process other(m_folder);
  const std::wstring exe = common::FromUtf8(SAMPLE_CONVERTER_PATH);
  ASSERT_FALSE(other.Start(exe, L"\"" + exe + L"\"", common::FromUtf8(SAMPLE_CONVERTER_DIR)));
  ASSERT_EQ(other.Wait(kPatienceMs).first, platform::Process::WaitResult::kEnded);
  EXPECT_EQ(platform::FindPipe(m_folder, m_name, platform::CurrentProcessId()),
            platform::PipeFound::kNone);
  const struct {
    const char* what;
    platform::ProcessId asker;
    platform::PipeFound found;
  } cases[] = {
      {"served by the process asked for", platform::CurrentProcessId(),
       platform::PipeFound::kServers},
      {"served by another process", other.Id(), platform::PipeFound::kOthers},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::PipeServer server(m_folder);
    ASSERT_FALSE(server.Create(m_name));
    EXPECT_EQ(platform::FindPipe(m_folder, m_name, c.asker), c.found);
  }
}

// Opening again lets go of the first connection: the server sees its client leave.
TEST_F(PipeTest, OpeningAgainClosesTheFirstConnection) {
  platform::PipeServer server(m_folder);
  platform::PipeClient client(m_folder);
  ASSERT_NO_FATAL_FAILURE(Connect(server, client));
  // One client per run: nothing serves the name any more.
  EXPECT_NE(client.Open(m_name, platform::CurrentProcessId()).first,
            platform::PipeClient::OpenResult::kOk);
  uint8_t buffer[64];
  size_t received = 0;
  const auto [io, error] = Read(server, buffer, sizeof buffer, &received);
  EXPECT_EQ(io, Io::kFailed);
  EXPECT_EQ(error, std::errc::broken_pipe) << error.message();
}

// The server takes only the client it waits for: here it waits for another process, and the
// connection of this one is closed unread, as often as it comes.
TEST_F(PipeTest, AConnectionOfAnotherProcessIsClosed) {
  platform::Process other(m_folder);
  const std::wstring exe = common::FromUtf8(SAMPLE_CONVERTER_PATH);
  ASSERT_FALSE(other.Start(exe, L"\"" + exe + L"\"", common::FromUtf8(SAMPLE_CONVERTER_DIR)));
  ASSERT_EQ(other.Wait(kPatienceMs).first, platform::Process::WaitResult::kEnded);
  platform::PipeServer server(m_folder);
  ASSERT_FALSE(server.Create(m_name));
  Io io = server.StartConnect(other.Id()).first;
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_EQ(io, Io::kPending);
    platform::PipeClient client(m_folder);
    ASSERT_EQ(client.Open(m_name, platform::CurrentProcessId()).first,
              platform::PipeClient::OpenResult::kOk);
    ASSERT_EQ(server.Wait(kPatienceMs, m_wake), platform::PipeServer::WaitResult::kReady);
    size_t unused = 0;
    io = server.Finish(&unused).first;
    EXPECT_EQ(io, Io::kPending) << "the connection was taken";
    const uint8_t sent[] = {1, 0};
    const std::error_code error = client.Write(sent, sizeof sent);
    EXPECT_EQ(error, std::errc::broken_pipe) << error.message();
  }
}

// The sample converter: with no arguments it ends at once with exit code 1; with a session
// and pipes it waits for its status pipe, which nobody serves here, for seconds.
class ProcessTest : public testing::Test {
 protected:
  static std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

  void SetUp() override {
    const std::wstring guid = platform::CreateGuidText().first;
    m_command = L"\\\\.\\pipe\\" + guid + L"_Command";
    m_status = L"\\\\.\\pipe\\" + guid + L"_Status";
    const std::error_code error = m_folder.Prepare({m_command, m_status});
    ASSERT_FALSE(error) << error.message();
  }

  std::wstring WaitingConverterLine() const {
    return Quoted(m_exe) + L" /Session:\"Nightly copy\" /Pipe_Command:" + Quoted(m_command) +
           L" /Pipe_Status:" + Quoted(m_status);
  }

  const std::wstring m_exe = common::FromUtf8(SAMPLE_CONVERTER_PATH);
  const std::wstring m_dir = common::FromUtf8(SAMPLE_CONVERTER_DIR);
  std::wstring m_command;
  std::wstring m_status;
  platform::RuntimeFolder m_folder;
};

TEST_F(ProcessTest, TheExitCodeOfAnEndedProcess) {
  platform::Process process(m_folder);
  const std::error_code error = process.Start(m_exe, Quoted(m_exe), m_dir);
  ASSERT_FALSE(error) << error.message();
  ASSERT_EQ(process.Wait(kPatienceMs).first, platform::Process::WaitResult::kEnded);
  const auto [exitCode, codeError] = process.ExitCode();
  ASSERT_FALSE(codeError) << codeError.message();
  EXPECT_EQ(exitCode, 1);
}

TEST_F(ProcessTest, WaitingTimesOutOrWakesUpAndTerminationEndsIt) {
  platform::Process process(m_folder);
  std::error_code error = process.Start(m_exe, WaitingConverterLine(), m_dir);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(process.Wait(50).first, platform::Process::WaitResult::kTimedOut);
  platform::WakeEvent wake;
  ASSERT_FALSE(wake.Create());
  {
    DelayedSet set(wake, milliseconds(50));
    EXPECT_EQ(process.Wait(kPatienceMs, &wake).first, platform::Process::WaitResult::kWoken);
  }
  error = process.Terminate();
  ASSERT_FALSE(error) << error.message();
  ASSERT_EQ(process.Wait(kPatienceMs).first, platform::Process::WaitResult::kEnded);
  const auto [exitCode, codeError] = process.ExitCode();
  ASSERT_FALSE(codeError) << codeError.message();
  EXPECT_EQ(exitCode, 0) << "the exit code handed to the termination";
}

// The converter may end by itself just as its grace runs out: terminating it then succeeds
// and leaves its own exit code.
TEST_F(ProcessTest, TerminatingAProcessThatHasEndedSucceedsAndKeepsItsCode) {
  platform::Process process(m_folder);
  std::error_code error = process.Start(m_exe, Quoted(m_exe), m_dir);
  ASSERT_FALSE(error) << error.message();
  ASSERT_EQ(process.Wait(kPatienceMs).first, platform::Process::WaitResult::kEnded);
  error = process.Terminate();
  EXPECT_FALSE(error) << error.message();
  const auto [exitCode, codeError] = process.ExitCode();
  ASSERT_FALSE(codeError) << codeError.message();
  EXPECT_EQ(exitCode, 1);
}

// A process that starts the converter and waits for it, as a wrapper does: the converter's
// command pipe counts as the process's own, and terminating the process ends the converter
// too.
TEST_F(ProcessTest, TerminationEndsWhatTheProcessStarted) {
#ifdef _WIN32
  wchar_t system[MAX_PATH];
  ASSERT_NE(GetSystemDirectoryW(system, MAX_PATH), 0u);
  const std::wstring shell = std::wstring(system) + L"\\cmd.exe";
  const std::wstring line = Quoted(shell) + L" /c \"" + WaitingConverterLine() + L"\"";
#else
  const std::wstring shell = L"/bin/sh";
  const std::wstring line = L"sh -c \"\\\"$0\\\" \\\"$@\\\"; exit $?\" " + WaitingConverterLine();
#endif
  platform::Process process(m_folder);
  std::error_code error = process.Start(shell, line, m_dir);
  ASSERT_FALSE(error) << error.message();
  platform::PipeClient client(m_folder);
  auto opened = platform::PipeClient::OpenResult::kNotFound;
  for (int waited = 0;
       waited < kPatienceMs && opened == platform::PipeClient::OpenResult::kNotFound;
       waited += 20) {
    opened = client.Open(m_command, process.Id()).first;
    if (opened == platform::PipeClient::OpenResult::kNotFound)
      std::this_thread::sleep_for(milliseconds(20));
  }
  ASSERT_EQ(opened, platform::PipeClient::OpenResult::kOk);
  const std::vector<uint8_t> message = common::ToUtf16Le(L"<HELLO>", true);
  EXPECT_FALSE(client.Write(message.data(), message.size()));

  error = process.Terminate();
  ASSERT_FALSE(error) << error.message();
  ASSERT_EQ(process.Wait(kPatienceMs).first, platform::Process::WaitResult::kEnded);
  EXPECT_EQ(process.ExitCode().first, 0);
  // The converter's end of the pipe closes as it ends.
  bool closed = false;
  for (int waited = 0; waited < kPatienceMs && !closed; waited += 20) {
    closed = static_cast<bool>(client.Write(message.data(), message.size()));
    if (!closed) std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_TRUE(closed) << "the converter runs on";
}

TEST_F(ProcessTest, AMissingProgramKeepsTheSystemsError) {
  platform::Process process(m_folder);
  const std::error_code error =
      process.Start(m_dir + L"/missing.exe", Quoted(m_dir + L"/missing.exe"), m_dir);
  EXPECT_EQ(error, std::errc::no_such_file_or_directory) << error.message();
  EXPECT_FALSE(platform::ErrorText(error).empty());
  const auto [waited, waitError] = process.Wait(0);
  EXPECT_EQ(waited, platform::Process::WaitResult::kFailed);
  EXPECT_TRUE(waitError);
}

}  // namespace

// The system's texts are shown inside a line of the front end's own: each is one line.
TEST(ErrorTextTest, IsOneLineWithoutALineBreak) {
  EXPECT_FALSE(platform::ErrorText(platform::SystemError(2)).empty());  // not found, everywhere
  for (int code = 1; code < 1300; ++code) {
    const std::wstring text = platform::ErrorText(platform::SystemError(code));
    EXPECT_EQ(text.find_first_of(L"\r\n"), std::wstring::npos) << code;
    EXPECT_TRUE(text.empty() || text.back() != L' ') << code;
  }
}
