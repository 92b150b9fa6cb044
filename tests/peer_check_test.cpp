// Whom the status pipe's server end takes, with real processes: the client and what it
// started, also once they have ended and been reaped before the server looked; anyone else is
// refused and named, also one that ended before the server looked and whose process was made
// before the client.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/text.h"
#include "platform/guid.h"
#include "platform/linux/process_tree.h"
#include "platform/pipe.h"
#include "platform/runtime_folder.h"

namespace {

using Io = platform::PipeServer::Io;

// Connects to the socket at `path` and sends one record; the descriptor, or -1.
int ConnectAndSend(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::send(fd, "x", 1, MSG_NOSIGNAL) != 1) {
    return -1;
  }
  return fd;
}

// A process of the test's own, killed and reaped when the test ends.
class Child {
 public:
  template <typename Body>
  explicit Child(Body body) {
    m_pid = ::fork();
    if (m_pid == 0) {
      body();
      ::_exit(0);
    }
  }
  ~Child() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t Pid() const { return m_pid; }
  // Waits for it to end by itself and reaps it.
  void Reap() {
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

 private:
  pid_t m_pid;
};

// A one-byte signal between processes.
struct Signal {
  int fds[2] = {-1, -1};
  Signal() { EXPECT_EQ(::pipe(fds), 0); }
  ~Signal() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  void Give() const { (void)!::write(fds[1], "!", 1); }
  bool Take() const {
    char c;
    return ::read(fds[0], &c, 1) == 1;
  }
};

// The kernel gives the pidfd of a peer already reaped from Linux 6.16 on.
bool KernelTellsOfReapedPeers() {
  utsname name{};
  int major = 0;
  int minor = 0;
  return ::uname(&name) == 0 && std::sscanf(name.release, "%d.%d", &major, &minor) == 2 &&
         (major > 6 || (major == 6 && minor >= 16));
}

enum class Who {
  kClient,            // the client itself
  kLiveDescendant,    // a process the client started, still running
  kReapedDescendant,  // one that connected, ended and was reaped by the client
  kLiveOutsider,      // this test's process, made before the client
  kReapedOutsider,    // a process made before the client, ended and reaped
};

TEST(PeerCheckTest, TakesTheClientAndWhatItStartedOnlyAndNamesEveryoneElse) {
  struct Case {
    const char* what;
    Who who;
    bool taken;
  } cases[] = {
      {"the client", Who::kClient, true},
      {"a running descendant", Who::kLiveDescendant, true},
      {"a reaped descendant", Who::kReapedDescendant, true},
      {"a running outsider", Who::kLiveOutsider, false},
      {"a reaped outsider made before the client", Who::kReapedOutsider, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.who == Who::kReapedOutsider && !KernelTellsOfReapedPeers()) {
      std::printf("skipped: %s (needs Linux 6.16)\n", c.what);
      continue;
    }
    if (c.who == Who::kReapedOutsider && !platform::posix::CreationOrderIsSystemWide()) {
      std::printf("skipped: %s (this kernel does not number processes in order)\n", c.what);
      continue;
    }
    const std::wstring name = L"\\\\.\\pipe\\peer-test-" + platform::CreateGuidText().first;
    platform::RuntimeFolder folder;
    ASSERT_FALSE(folder.Prepare({name}));
    platform::PipeServer server(folder);
    ASSERT_FALSE(server.Create(name));
    const std::string path =
        folder.PipeFolder() + "/" + common::ToUtf8(name.substr(name.rfind(L'\\') + 1));

    Signal done;
    Signal go;
    pid_t expectedRefused = 0;
    // Made before the client: it waits for its turn, then connects and ends.
    Child outsider([&] {
      if (c.who != Who::kReapedOutsider || !go.Take()) return;
      (void)ConnectAndSend(path);
    });
    Child client([&] {
      switch (c.who) {
        case Who::kClient:
          if (ConnectAndSend(path) >= 0) done.Give();
          break;
        case Who::kLiveDescendant:
          if (::fork() == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // ends with the client
            if (ConnectAndSend(path) >= 0) done.Give();
            ::pause();
            ::_exit(0);
          }
          break;
        case Who::kReapedDescendant:
          if (const pid_t helper = ::fork(); helper == 0) {
            ::_exit(ConnectAndSend(path) >= 0 ? 0 : 1);
          } else {
            int status = 0;
            ::waitpid(helper, &status, 0);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) done.Give();
          }
          break;
        default:
          break;
      }
      ::pause();
    });
    int own = -1;
    switch (c.who) {
      case Who::kLiveOutsider:
        own = ConnectAndSend(path);
        ASSERT_GE(own, 0);
        expectedRefused = ::getpid();
        break;
      case Who::kReapedOutsider:
        go.Give();
        expectedRefused = outsider.Pid();
        outsider.Reap();
        break;
      default:
        ASSERT_TRUE(done.Take());
        break;
    }

    size_t unused = 0;
    platform::WakeEvent never;
    EXPECT_FALSE(never.Create());
    Io result = server.StartConnect(static_cast<platform::ProcessId>(client.Pid())).first;
    if (result == Io::kPending && server.Wait(200, never) == platform::Waited::kReady) {
      result = server.Finish(&unused).first;
    }
    if (own >= 0) ::close(own);
    if (c.taken) {
      EXPECT_EQ(result, Io::kDone);
      EXPECT_EQ(server.TakeRefused(), std::vector<platform::ProcessId>{});
    } else {
      EXPECT_EQ(result, Io::kPending);
      EXPECT_EQ(server.TakeRefused(), std::vector<platform::ProcessId>{
                                          static_cast<platform::ProcessId>(expectedRefused)});
    }
  }
}

// The pidfs numbers of processes made one after another from two CPUs in turn tell whether the
// kernel numbers processes in the order they are made; the check must read the same from it,
// as a reaped peer is judged by that order only where it holds.
TEST(PeerCheckTest, TheOrderOfMakingCountsOnlyWhereTheKernelKeepsIt) {
  cpu_set_t before;
  ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
  int cpus[2] = {-1, -1};
  for (int cpu = 0, found = 0; cpu < CPU_SETSIZE && found < 2; ++cpu) {
    if (CPU_ISSET(cpu, &before)) cpus[found++] = cpu;
  }
  if (cpus[1] < 0) GTEST_SKIP() << "one CPU to run on";
  std::vector<uint64_t> numbers;
  for (int turn = 0; turn < 5; ++turn) {
    cpu_set_t only;
    CPU_ZERO(&only);
    CPU_SET(cpus[turn % 2], &only);
    ASSERT_EQ(::sched_setaffinity(0, sizeof only, &only), 0);
    Child child([] { ::pause(); });
    const platform::UniqueHandle pidfd = platform::posix::PidfdOf(child.Pid());
    numbers.push_back(platform::posix::CreationOrder(pidfd.Get()));
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
  if (numbers[0] == 0) GTEST_SKIP() << "no pidfs numbers (Linux 6.9)";
  bool rising = true;
  for (size_t i = 1; i < numbers.size(); ++i) rising = rising && numbers[i - 1] < numbers[i];
  EXPECT_EQ(platform::posix::CreationOrderIsSystemWide(), rising)
      << ::testing::PrintToString(numbers);
}

}  // namespace
