// Linux: the system failing under the converter's start and supervision. A failure is never
// taken for success: the start reports the system's error, and a converter whose wait fails
// is ended and the session fails with one line that says why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/text.h"
#include "console/console_output.h"
#include "platform/error.h"
#include "platform/guid.h"
#include "platform/handle.h"
#include "platform/linux/read_all.h"
#include "platform/process.h"
#include "platform/runtime_folder.h"
#include "protocol/names.h"
#include "session/converter_session.h"
#include "support/byte_device.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The soft limit on descriptors lowered for one scope. Nothing else may run meanwhile.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_NOFILE, &m_saved);
    rlimit lowered = m_saved;
    lowered.rlim_cur = limit;
    m_set = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
  bool IsSet() const { return m_set; }

 private:
  rlimit m_saved{};
  bool m_set = false;
};

// With room for no descriptor above the standard streams, the file action that closes all
// of those is refused (EBADF): the start must report it rather than start a child that keeps
// this process's descriptors.
TEST(ProcessStartTest, ASpawnFileActionThatFailsStartsNothing) {
  platform::RuntimeFolder folder;
  platform::Process process(folder);
  std::error_code error;
  {
    DescriptorLimit limit(3);
    ASSERT_TRUE(limit.IsSet());
    error = process.Start(L"/bin/true", L"/bin/true", L"/");
  }
  EXPECT_EQ(error, std::errc::bad_file_descriptor) << error.message();
  EXPECT_EQ(platform::ErrorText(error), common::FromUtf8(std::strerror(EBADF)));
  EXPECT_EQ(process.Wait(0).first, platform::Process::WaitResult::kFailed);
}

// A converter that serves its command pipe, and once the front end has connected to it
// writes its process id into the file "connected" beside it and sleeps, for as long as the
// test program that started it lives.
constexpr char kConnectingConverter[] = R"(#!/usr/bin/env python3
import os, socket, sys, time
parent = os.getppid()
pipe = [a for a in sys.argv[1:] if a.startswith("/Pipe_Command:")][0]
name = pipe.rsplit("\\", 1)[1]
server = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
server.bind(os.path.join(os.environ.get("XDG_RUNTIME_DIR") or "/tmp", name))
server.listen(1)
connection, _ = server.accept()
here = os.path.dirname(sys.argv[0])
with open(os.path.join(here, "pid.tmp"), "w") as f:
    f.write(str(os.getpid()))
os.rename(os.path.join(here, "pid.tmp"), os.path.join(here, "connected"))
deadline = time.monotonic() + 600
while os.getppid() == parent and time.monotonic() < deadline:
    time.sleep(0.1)
)";

// The descriptors of this process that are pidfds.
std::vector<int> Pidfds() {
  std::vector<int> found;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error).string() == "anon_inode:[pidfd]") {
      found.push_back(std::stoi(entry.path().filename().string()));
    }
  }
  return found;
}

class FailedWaitTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_session.Init());
    char pattern[] = "/tmp/failed-wait-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_dir = pattern;
    const fs::path exe = m_dir / (common::ToUtf8(APP_EXE_NAME) + ".exe");
    std::ofstream(exe) << kConnectingConverter;
    ASSERT_EQ(::chmod(exe.c_str(), 0755), 0);

    const std::wstring guid = platform::CreateGuidText().first;
    m_session.m_strHomeDir = common::FromUtf8(m_dir.string() + "/");
    m_session.m_strCommandPipeName = L"\\\\.\\pipe\\" + guid + L"_Command";
    m_session.m_strStatusPipeName = L"\\\\.\\pipe\\" + guid + L"_Status";
    m_session.m_run.SetExePath(ConverterPath(m_session.m_strHomeDir, APP_EXE_NAME));
    m_session.m_strCommandLine =
        BuildCommandLine(m_session.m_strHomeDir, APP_EXE_NAME, L"Failing wait",
                         m_session.m_strCommandPipeName, m_session.m_strStatusPipeName);
    m_session.m_pConsole = &m_console;
    m_session.m_pRuntimeFolder = &m_folder;
    const std::error_code error = m_folder.Prepare({m_session.m_strCommandPipeName});
    ASSERT_FALSE(error) << error.message();
  }

  void TearDown() override {
    // A converter that a failed check left running is ended here, whatever the test reached.
    if (m_converterThread.joinable()) {
      if (const pid_t pid = ConverterPid(); pid > 0) ::kill(pid, SIGKILL);
      m_session.RequestStop();
      m_converterThread.join();
    }
    if (const pid_t pid = ConverterPid(); pid > 0) ::kill(pid, SIGKILL);
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
  }

  // The converter's process id once the front end has connected to it, or 0.
  pid_t ConverterPid() const {
    std::ifstream in(m_dir / "connected");
    pid_t pid = 0;
    return in >> pid ? pid : 0;
  }
  pid_t WaitForConnection() const {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
      if (const pid_t pid = ConverterPid(); pid > 0) return pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }

  fs::path m_dir;
  ByteDevice m_sink;
  CConsoleOutput m_console{m_sink};
  CConverterSession m_session;
  platform::RuntimeFolder m_folder;
  std::thread m_converterThread;
};

// The converter thread's pidfd is swapped for /dev/null under it, and a stop wakes the thread
// from its wait: the next wait fails while the converter runs on.
TEST_F(FailedWaitTest, EndsTheConverterAndFailsTheSession) {
  m_converterThread = std::thread(ConverterThreadProc, &m_session);
  const pid_t pid = WaitForConnection();
  const std::vector<int> pidfds = Pidfds();
  const bool swapped = pid > 0 && pidfds.size() == 1 && [&] {
    platform::UniqueHandle devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // The raw system call: a sanitizer's bookkeeping of descriptors would take this hand in
    // another thread's descriptor for a race with its owner's close.
    return devNull && ::syscall(SYS_dup3, devNull.Get(), pidfds[0], O_CLOEXEC) == pidfds[0];
  }();
  if (!swapped && pid > 0) ::kill(pid, SIGKILL);
  // Without the swap the converter is terminated after the grace at the latest.
  m_session.RequestStop();
  m_converterThread.join();
  ASSERT_GT(pid, 0) << "the converter never connected";
  ASSERT_EQ(pidfds.size(), 1u);
  ASSERT_TRUE(swapped);

  EXPECT_EQ(m_session.m_nExitCode, -1);
  // The session shows its failure once the converter's messages are all shown.
  const std::string failure = common::ToUtf8(m_session.m_run.Failure());
  const std::string prefix = "Error waiting for process: ";
  EXPECT_EQ(failure.rfind(prefix, 0), 0u) << failure;
  EXPECT_GT(failure.size(), prefix.size() + 1) << "the system's text";
  EXPECT_EQ(failure.find('\n'), std::string::npos) << "one line: " << failure;
  // Ended and reaped: nothing of it is left, not even a zombie.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

unsigned NoThread(CConverterSession*) {
  std::fputs("a session thread started\n", stdout);
  return 0;
}

// Without its random source the session has no pipe names of its own: it fails with a line
// that says so, before anything starts, rather than share a name with another session. The
// system call is refused in a child process, which reports the session's output and result.
TEST(RandomSourceTest, ASessionWithoutRandomNamesFailsWithALine) {
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
      ::_exit(2);
    }
    // The front end's own line goes to standard error where nothing is drawn: into the report
    // too, before the result.
    if (::dup2(report[1], STDERR_FILENO) < 0) ::_exit(2);
    ByteDevice sink;
    CConsoleOutput console(sink);
    CConverterSession session(NoThread, NoThread);
    const int result = session.Run(ReadUserSettings(L"Brevandor"), L"Lumaxel", L"Any", &console);
    const std::string text = sink.bytes + std::to_string(result) + "\n";
    const bool written =
        ::write(report[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(written ? 0 : 3);
  }
  ::close(report[1]);
  std::string text;
  platform::posix::ReadAll(report[0], 1 << 20, &text);
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(text, "-- Error creating pipe names: " + std::string(std::strerror(ENOSYS)) + "\n-1\n");
}

}  // namespace
