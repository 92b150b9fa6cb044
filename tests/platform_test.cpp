// The platform classes on their own, natively and under Wine: the wake event, a message pipe
// served and opened in one process, and a process started against the sample converter.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstring>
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
#include "platform/handle.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "platform/runtime_folder.h"

namespace {

using Io = platform::PipeServer::Io;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The longest a test waits for something that should happen, in milliseconds. A passing test goes
// on as soon as it does happen, so a generous value costs time only on failure.
constexpr int kPatienceMs = 10000;

// Sets `event` after `delay` on a thread of its own, joined on destruction.
class DelayedSet {
 public:
  // The event is held by reference and must outlive this object, so tests declare it first.
  DelayedSet(const platform::WakeEvent& event, milliseconds delay)
      : m_thread([&event, delay] {
          std::this_thread::sleep_for(delay);
          event.Set();
        }) {}
  // Joining means that the event has been set by the time the scope ends. No late Set can then
  // undo a Reset that follows the scope.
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
    auto [io, connectError] = server.StartConnect();
    ASSERT_NE(io, Io::kFailed) << connectError.message();
    const auto [opened, openError] = client.Open(m_name);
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
  // Servers and clients are built on this folder. As a member of the fixture it outlives those
  // that a test body declares.
  platform::RuntimeFolder m_folder;
  // Every wait on the server takes a wake event. Only the wake-up test sets this one; elsewhere a
  // wait that reports kWoken fails its test.
  platform::WakeEvent m_wake;
};

// The bytes must arrive exactly as sent, with the received count marking the end of the message in
// a larger buffer.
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
  // The values wrap at 256: index 36 gives 252 and index 37 gives 259 - 256 = 3. Neighbouring
  // bytes differ, so data shifted by a few bytes would not match.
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
  // Of 3003 waiting bytes the read took 1024, and the other 1976 of the long message are gone with
  // it: only the 3 of the next message remain.
  EXPECT_EQ(server.BytesWaiting(), next.size());
  // The next read delivers the next message.
  ASSERT_EQ(Read(server, buffer, sizeof buffer, &received).first, Io::kDone);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + received), next);
  // Nothing of the long message turns up again after the short one.
  EXPECT_EQ(server.BytesWaiting(), 0u);
}

TEST_F(PipeTest, TheClientClosingEndsAPendingRead) {
  platform::PipeServer server(m_folder);
  auto client = std::make_unique<platform::PipeClient>(m_folder);
  ASSERT_NO_FATAL_FAILURE(Connect(server, *client));
  uint8_t buffer[64];
  size_t received = 0;
  // The client has sent nothing, so the read has to stay pending; the steps below depend on it.
  ASSERT_EQ(server.StartRead(buffer, sizeof buffer, &received).first, Io::kPending);
  // A timeout leaves the read in place: the same read is finished further down without being
  // started again.
  EXPECT_EQ(server.Wait(50, m_wake), platform::PipeServer::WaitResult::kTimedOut);
  // Destroying the client closes its end, which is why it is held by a unique_ptr here.
  client.reset();
  // The end of the channel makes the wait ready just as data would; only Finish tells the two
  // apart.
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
    ASSERT_EQ(client.Open(m_name).first, platform::PipeClient::OpenResult::kOk);
    ASSERT_FALSE(client.SetMessageReadMode());
    ASSERT_FALSE(client.Write(sent.data(), sent.size()));
  }
  size_t unused = 0;
  const auto [io, error] = Complete(server, server.StartConnect(), &unused);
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
    // Leaving this scope joins the thread, so the Reset after it cannot come before the Set.
    DelayedSet set(m_wake, milliseconds(50));
    EXPECT_EQ(server.Wait(kPatienceMs, m_wake), platform::PipeServer::WaitResult::kWoken);
  }
  // The event stays set until it is reset, and the next wait could otherwise end as woken again
  // instead of ready.
  m_wake.Reset();
  const uint8_t sent[] = {'o', 'k'};
  ASSERT_FALSE(client.Write(sent, sizeof sent));
  ASSERT_EQ(server.Wait(kPatienceMs, m_wake), platform::PipeServer::WaitResult::kReady);
  // This finishes the read started before the wake-up, into the same buffer; no second StartRead
  // is needed.
  ASSERT_EQ(server.Finish(&received).first, Io::kDone);
  EXPECT_EQ(std::string(buffer, buffer + received), "ok");
}

TEST_F(PipeTest, TheServerDestroyedWithAReadPending) {
  // Held by a unique_ptr so that the server can be destroyed in the middle of the test while its
  // client lives on.
  auto server = std::make_unique<platform::PipeServer>(m_folder);
  platform::PipeClient client(m_folder);
  ASSERT_NO_FATAL_FAILURE(Connect(*server, client));
  {
    // The buffer must outlive the server: destroying it cancels the read.
    std::vector<uint8_t> buffer(64);
    // The count belongs to the pending read as much as the buffer does, so it too is declared
    // inside the scope and outlives the server.
    size_t received = 0;
    ASSERT_EQ(server->StartRead(buffer.data(), buffer.size(), &received).first, Io::kPending);
    server.reset();
  }
  const uint8_t sent[] = {1};
  // The client notices the loss of the server on its next write, which must return an error.
  const std::error_code error = client.Write(sent, sizeof sent);
  EXPECT_EQ(error, std::errc::broken_pipe) << error.message();
}

TEST_F(PipeTest, OpeningAMissingPipe) {
  platform::PipeClient client(m_folder);
  const auto [opened, error] = client.Open(m_name);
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
    for (int i = 0; i < 20; ++i) results.push_back(client.Open(m_name).first);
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

// What stands under a pipe's name: a pipe of this user's counts whoever serves it, and where
// pipes are files one that its server left behind counts too; nothing else does.
TEST_F(PipeTest, APipeIsThereWhileServedOrLeftBehind) {
  EXPECT_FALSE(platform::PipeIsThere(m_folder, m_name)) << "nothing";
  {
    platform::PipeServer server(m_folder);
    ASSERT_FALSE(server.Create(m_name));
    EXPECT_TRUE(platform::PipeIsThere(m_folder, m_name)) << "served";
  }
  EXPECT_FALSE(platform::PipeIsThere(m_folder, m_name)) << "closed by its server";
#ifndef _WIN32
  // A server that ended without removing its socket leaves the file behind.
  const std::string path = m_folder.PipeFolder() + "/" + common::ToUtf8(m_name.substr(9));
  struct Case {
    const char* what;
    bool socket;
    bool there;
  } cases[] = {{"a socket left behind", true, true}, {"a plain file of that name", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.socket) {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      ASSERT_LT(path.size(), sizeof address.sun_path);
      std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
      const platform::UniqueHandle socket(::socket(AF_UNIX, SOCK_SEQPACKET, 0));
      ASSERT_EQ(::bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    } else {
      ASSERT_TRUE(platform::UniqueHandle(::open(path.c_str(), O_CREAT | O_WRONLY, 0600)));
    }
    EXPECT_EQ(platform::PipeIsThere(m_folder, m_name), c.there);
    ::unlink(path.c_str());
  }
#endif
}

// A server that takes nothing holds a write no longer than the time it is given: the message
// that finds no room is given up then, and the pipe is left as it was.
TEST_F(PipeTest, AWriteThatFindsNoRoomEndsWhenItsTimeIsUp) {
  platform::PipeServer server(m_folder);
  platform::PipeClient client(m_folder);
  ASSERT_NO_FATAL_FAILURE(Connect(server, client));
  const std::vector<uint8_t> message(1024, 'x');
  constexpr int kTimeMs = 200;
  std::error_code error;
  Clock::duration held{};
  for (int i = 0; i < 100000 && !error; ++i) {
    const auto start = Clock::now();
    error = client.Write(message.data(), message.size(), kTimeMs);
    held = Clock::now() - start;
  }
  EXPECT_EQ(error, std::errc::timed_out) << error.message();
  EXPECT_GE(held, milliseconds(kTimeMs));
  EXPECT_LT(held, milliseconds(kPatienceMs));
  // What went out before is read as it was sent.
  uint8_t buffer[2048];
  size_t received = 0;
  ASSERT_EQ(Read(server, buffer, sizeof buffer, &received).first, Io::kDone);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + received), message);
}

// Opening again lets go of the first connection: the server sees its client leave.
TEST_F(PipeTest, OpeningAgainClosesTheFirstConnection) {
  platform::PipeServer server(m_folder);
  platform::PipeClient client(m_folder);
  ASSERT_NO_FATAL_FAILURE(Connect(server, client));
  // One client per run: nothing serves the name any more.
  EXPECT_NE(client.Open(m_name).first, platform::PipeClient::OpenResult::kOk);
  uint8_t buffer[64];
  size_t received = 0;
  const auto [io, error] = Read(server, buffer, sizeof buffer, &received);
  EXPECT_EQ(io, Io::kFailed);
  EXPECT_EQ(error, std::errc::broken_pipe) << error.message();
}

// The sample converter: with no arguments it ends at once with exit code 1; with a session
// and pipes it waits for its status pipe, which nobody serves here, for seconds.
class ProcessTest : public testing::Test {
 protected:
  // Quotes within the text are not escaped, so it must contain none.
  static std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

  void SetUp() override {
    const std::wstring guid = platform::CreateGuidText().first;
    m_command = L"\\\\.\\pipe\\" + guid + L"_Command";
    m_status = L"\\\\.\\pipe\\" + guid + L"_Status";
    const std::error_code error = m_folder.Prepare({m_command, m_status});
    ASSERT_FALSE(error) << error.message();
  }

  // The session's name contains a space, and the quotes keep it one argument. The program's path
  // comes first, as it does in any command line.
  std::wstring WaitingConverterLine() const {
    return Quoted(m_exe) + L" /Session:\"Nightly copy\" /Pipe_Command:" + Quoted(m_command) +
           L" /Pipe_Status:" + Quoted(m_status);
  }

  // The path and the folder come from macros set by the build. The path is passed to Start
  // unquoted as the program and quoted as the first word of the command line.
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
  // The exit code is asked for only once the wait has reported the end.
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
  // 1 is the converter's own code, while a termination would have left 0, so the late Terminate
  // changed nothing.
  EXPECT_EQ(exitCode, 1);
}

// A process that starts the converter and waits for it, as a wrapper does: terminating the
// process ends the converter too.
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
    opened = client.Open(m_command).first;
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
  // Comparing with std::errc goes through the error's category, so one check covers the differing
  // native codes of Windows and Linux.
  EXPECT_EQ(error, std::errc::no_such_file_or_directory) << error.message();
  EXPECT_FALSE(platform::ErrorText(error).empty());
  // With no process started, even a wait of 0 ms must report a failure with its error, not a
  // timeout.
  const auto [waited, waitError] = process.Wait(0);
  EXPECT_EQ(waited, platform::Process::WaitResult::kFailed);
  EXPECT_TRUE(waitError);
}

}  // namespace

// The system's texts are shown inside a line of the front end's own: each is one line.
TEST(ErrorTextTest, IsOneLineWithoutALineBreak) {
  EXPECT_FALSE(platform::ErrorText(platform::SystemError(2)).empty());  // not found, everywhere
  // The sweep takes codes 1 to 1299, whether or not the system knows them; an unknown code may
  // give an empty text.
  for (int code = 1; code < 1300; ++code) {
    const std::wstring text = platform::ErrorText(platform::SystemError(code));
    EXPECT_EQ(text.find_first_of(L"\r\n"), std::wstring::npos) << code;
    // The test for an empty text comes first because back() on an empty string is undefined.
    EXPECT_TRUE(text.empty() || text.back() != L' ') << code;
  }
}
