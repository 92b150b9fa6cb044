#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/command_line.h"
#include "common/text.h"
#include "platform/error.h"
#include "platform/handle.h"
#include "platform/process.h"
#include "platform/process_wait.h"
#include "platform/wait.h"

extern char** environ;

namespace platform {
namespace {

int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// What turns ready as a child ends, for the waits of a Process. Where the kernel gives pidfds
// that waitid() takes (Linux 5.4 and later), it is the child's pidfd. Where pidfd_open is
// missing (before Linux 5.3), refused (a seccomp filter that answers ENOSYS or EPERM) or
// gives pidfds that waitid() does not take (Linux 5.3), it is an event that a thread blocked
// in waitid() for the child sets once the child has ended, leaving the child to be reaped by
// whoever waits on it. Everything it needs is made before the child exists: a shortage of
// descriptors or threads then ends the start before anything runs.
class EndWatch {
 public:
  EndWatch() = default;
  ~EndWatch() { LetGo(); }
  EndWatch(const EndWatch&) = delete;
  EndWatch& operator=(const EndWatch&) = delete;

  // Tells which of the two this kernel allows and makes what that takes.
  std::error_code Prepare() {
    LetGo();
    // This process's own pidfd, kept as the child's descriptor until the child exists.
    m_pidfd.Reset(PidfdOpen(::getpid()));
    if (m_pidfd) {
      siginfo_t info{};
      // No child of this process: a kernel that takes pidfds here says so (ECHILD).
      if (::waitid(P_PIDFD, static_cast<id_t>(m_pidfd.Get()), &info, WEXITED | WNOHANG) != 0 &&
          errno == ECHILD) {
        return {};
      }
      m_pidfd.Reset();
    } else if (errno == EMFILE || errno == ENFILE || errno == ENOMEM) {
      return LastSystemError();
    }
    return StartThread();
  }

  // Watches the child `pid`, started since Prepare().
  std::error_code Attach(pid_t pid) {
    if (m_handOver) {
      m_handOver->set_value(pid);
      m_handOver.reset();
      return {};
    }
    // The number kept free for it since Prepare().
    m_pidfd.Reset();
    m_pidfd.Reset(PidfdOpen(pid));
    if (!m_pidfd) return LastSystemError();
    ::fcntl(m_pidfd.Get(), F_SETFD, FD_CLOEXEC);
    return {};
  }

  // The object that turns ready (readable) as the child ends.
  NativeHandle Object() const { return m_pidfd ? m_pidfd.Get() : m_ended->Native(); }

  // Reaps the child `pid` once Object() has turned ready, into `info`.
  int Reap(pid_t pid, siginfo_t* info) const {
    return m_pidfd ? ::waitid(P_PIDFD, static_cast<id_t>(m_pidfd.Get()), info, WEXITED)
                   : ::waitid(P_PID, static_cast<id_t>(pid), info, WEXITED);
  }

 private:
  // A thread that never got its child ends at once.
  void LetGo() {
    if (m_handOver) m_handOver->set_value(0);
    m_handOver.reset();
  }

  std::error_code StartThread() {
    auto ended = std::make_shared<WakeEvent>();
    if (const std::error_code error = ended->Create()) return error;
    auto handOver = std::make_unique<std::promise<pid_t>>();
    std::future<pid_t> child = handOver->get_future();
    // The thread takes no signal: they are for the threads that handle them.
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    std::error_code error;
    try {
      std::thread([ended, child = std::move(child)]() mutable {
        const pid_t pid = child.get();
        if (pid <= 0) return;
        siginfo_t info{};
        // Returns once the child has ended, or once someone else has reaped it (ECHILD).
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 &&
               errno == EINTR) {
        }
        ended->Set();
      }).detach();
    } catch (const std::system_error& failure) {
      error = failure.code();
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    if (error) return error;
    m_ended = std::move(ended);
    m_handOver = std::move(handOver);
    return {};
  }

  UniqueHandle m_pidfd;
  // Where there is no pidfd: the event the waiting thread sets, shared with it as it may
  // outlive the Process, and how it is told its child.
  std::shared_ptr<WakeEvent> m_ended;
  std::unique_ptr<std::promise<pid_t>> m_handOver;
};

// posix_spawn's attributes and file actions, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() = default;
  ~SpawnSetup() {
    if (m_actionsMade) posix_spawn_file_actions_destroy(&actions);
    if (m_attrMade) posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Describes the child: no signal blocked and every signal at its default, a process group
  // of its own, the standard streams on /dev/null and nothing else inherited, `workDir` as
  // its working folder. 0, or the error of the first call that failed: the child must not
  // start on a part of this.
  int Describe(const std::string& workDir) {
    int error = posix_spawnattr_init(&attr);
    if (error != 0) return error;
    m_attrMade = true;
    if ((error = posix_spawn_file_actions_init(&actions)) != 0) return error;
    m_actionsMade = true;

    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    if ((error = posix_spawnattr_setsigmask(&attr, &none)) != 0 ||
        (error = posix_spawnattr_setsigdefault(&attr, &all)) != 0 ||
        (error = posix_spawnattr_setpgroup(&attr, 0)) != 0 ||
        (error = posix_spawnattr_setflags(
             &attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP)) != 0) {
      return error;
    }
    // Everything above the standard streams is closed first, so that opening /dev/null finds
    // a free number however many descriptors this process holds.
    if ((error = posix_spawn_file_actions_addclosefrom_np(&actions, 3)) != 0) return error;
    for (int fd : {0, 1, 2}) {
      error = posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                               fd == 0 ? O_RDONLY : O_WRONLY, 0);
      if (error != 0) return error;
    }
    // An empty folder fails with ENOENT: the converter is never looked up in the current one.
    return posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  }

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;

 private:
  bool m_attrMade = false;
  bool m_actionsMade = false;
};

// The exit code of a child that ended as `info` tells; one killed by Terminate() ends with 0.
int ExitCodeOf(const siginfo_t& info, bool terminated) {
  if (info.si_code == CLD_EXITED) return info.si_status;
  if (terminated && info.si_status == SIGKILL) return 0;
  return 128 + info.si_status;
}

// This process's environment, with XDG_RUNTIME_DIR set to `runtimeDir` when that is not
// empty. Built here rather than with setenv(), which other threads' getenv() could race.
std::vector<std::string> ChildEnvironment(const std::string& runtimeDir) {
  static const std::string kName = "XDG_RUNTIME_DIR=";
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    if (runtimeDir.empty() || std::strncmp(*entry, kName.c_str(), kName.size()) != 0) {
      entries.emplace_back(*entry);
    }
  }
  if (!runtimeDir.empty()) entries.push_back(kName + runtimeDir);
  return entries;
}

// The children that Process objects wait on, and, when this process is process 1 of its pid
// namespace (a container's first process), a thread that reaps every other child: the orphans
// of the namespace are handed to process 1, and would stay zombies otherwise. A child of a
// Process is never reaped there, so that its exit code is read where it is waited on.
class Children {
 public:
  // Never destroyed: the reaping thread may use it until the process ends.
  static Children& Get() {
    static Children* children = new Children;
    return *children;
  }

  // Held while a child is started and made known, so that it is never reaped in between.
  std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(m_mutex); }

  // A started child, under Lock(); starts the reaping thread as process 1.
  void Add(pid_t pid, const std::unique_lock<std::mutex>&) {
    m_own.insert(pid);
    Changed();
    if (m_reaping || ::getpid() != 1) return;
    try {
      std::thread([this] { ReapOthers(); }).detach();
      m_reaping = true;
    } catch (const std::system_error&) {
      // No thread to be had: orphans stay zombies, as without this.
    }
  }

  // A child that is reaped, or that nobody will wait on any more.
  void Remove(pid_t pid) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_own.erase(pid);
    Changed();
  }

 private:
  void Changed() {
    ++m_generation;
    m_changed.notify_all();
  }

  void ReapOthers() {
    for (;;) {
      unsigned long seen;
      {
        const std::lock_guard<std::mutex> lock(m_mutex);
        seen = m_generation;
      }
      // The first child that has ended, left unreaped.
      siginfo_t info{};
      const int rc = ::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT);
      const int error = errno;
      std::unique_lock<std::mutex> lock(m_mutex);
      if (rc == 0 && info.si_pid > 0 && m_own.count(info.si_pid) == 0) {
        siginfo_t reaped{};
        ::waitid(P_PID, static_cast<id_t>(info.si_pid), &reaped, WEXITED | WNOHANG);
        continue;
      }
      if (rc != 0 && error == EINTR) continue;
      // No child at all, or a Process's child that has ended comes first: nothing to do until
      // a child is started or let go.
      m_changed.wait(lock, [&] { return m_generation != seen; });
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::set<pid_t> m_own;
  unsigned long m_generation = 0;
  bool m_reaping = false;
};

}  // namespace

struct Process::Impl {
  pid_t pid = 0;
  EndWatch end;
  bool reaped = false;
  int exitCode = 0;
};

Process::Process(const RuntimeFolder& folder)
    : m_folder(folder), m_impl(std::make_unique<Impl>()) {}
Process::~Process() {
  // Nobody waits on it any more: as process 1, it is reaped with the orphans once it ends.
  if (m_impl->pid > 0 && !m_impl->reaped) Children::Get().Remove(m_impl->pid);
}

std::error_code Process::Start(const std::wstring& exePath, const std::wstring& commandLine,
                               const std::wstring& workDir) {
  // Relative paths name places in this process's current folder, the program and the folder
  // it runs in alike: the child changes folder before the program is looked up.
  std::string path = common::ToUtf8(exePath);
  std::string dir = common::ToUtf8(workDir);
  const auto relative = [](const std::string& place) {
    return !place.empty() && place.front() != '/';
  };
  if (relative(path) || relative(dir)) {
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    if (error) return error;
    if (relative(path)) path = (current / path).string();
    if (relative(dir)) dir = (current / dir).string();
  }
  SpawnSetup setup;
  if (int error = setup.Describe(dir); error != 0) return SystemError(error);
  // The child's argv is the command line split as the Windows C runtime splits it.
  std::vector<std::string> args;
  for (const auto& arg : common::SplitCommandLine(commandLine))
    args.push_back(common::ToUtf8Bytes(arg));
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::vector<std::string> environment = ChildEnvironment(m_folder.RuntimeDirForChildren());
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  Impl& impl = *m_impl;
  if (const std::error_code error = impl.end.Prepare()) return error;
  pid_t pid = 0;
  const std::unique_lock<std::mutex> children = Children::Get().Lock();
  int error =
      ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  if (error != 0) return SystemError(error);
  if (const std::error_code failure = impl.end.Attach(pid)) {
    // Nothing can wait on the child: it does not run on unsupervised.
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return failure;
  }
  Children::Get().Add(pid, children);
  impl.pid = pid;
  return {};
}

std::pair<Process::WaitResult, std::error_code> Process::Wait(int milliseconds,
                                                              const WakeEvent* wake) {
  if (m_impl->reaped) return {WaitResult::kEnded, {}};
  if (m_impl->pid <= 0) return {WaitResult::kFailed, SystemError(EBADF)};
  const auto waited = ProcessWaitResult(WaitFor(m_impl->end.Object(), wake, milliseconds));
  if (waited.first != WaitResult::kEnded) return waited;
  siginfo_t info{};
  while (m_impl->end.Reap(m_impl->pid, &info) < 0) {
    if (errno != EINTR) return {WaitResult::kFailed, LastSystemError()};
  }
  m_impl->reaped = true;
  m_impl->exitCode = ExitCodeOf(info, false);
  Children::Get().Remove(m_impl->pid);
  return {WaitResult::kEnded, {}};
}

std::error_code Process::Terminate() {
  if (m_impl->reaped) return {};
  if (m_impl->pid <= 0) return SystemError(EBADF);
  // What it started and left in its process group ends with it. The group bears its number,
  // which nobody else can take while it is not reaped; a group that is gone changes nothing.
  ::kill(-m_impl->pid, SIGKILL);
  // Until it is reaped, and only this object reaps it, its number names it.
  if (::kill(m_impl->pid, SIGKILL) != 0) return LastSystemError();
  // Reaped here, by its number; a killed process ends at once.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(m_impl->pid), &info, WEXITED) < 0) {
    if (errno != EINTR) return LastSystemError();
  }
  m_impl->reaped = true;
  m_impl->exitCode = ExitCodeOf(info, true);
  Children::Get().Remove(m_impl->pid);
  return {};
}

std::pair<int, std::error_code> Process::ExitCode() {
  if (!m_impl->reaped) {
    // Reaps the process when it has ended; a running process has no code yet.
    const auto [waited, error] = Wait(0);
    if (waited == WaitResult::kFailed) return {0, error};
    if (waited != WaitResult::kEnded) return {0, SystemError(EBUSY)};
  }
  return {m_impl->exitCode, {}};
}

const wchar_t kPathSeparators[] = L"/";

}  // namespace platform
