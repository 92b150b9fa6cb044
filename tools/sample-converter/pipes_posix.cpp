/*
 * Gives the converter its pipes and process facts on Linux, using /proc and Unix-domain sockets. A
 * command pipe binds and listens when constructed; start() then runs a reader thread that accepts
 * one client and hands on its messages. That thread polls the socket together with a wake pipe, so
 * destroying the command pipe can end and join it before the descriptors close. The status pipe is
 * the client side: try_connect() sets up the one connection that send(), lend() and close() work
 * on.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

#include "pipes.h"
#include "text.h"

namespace sc {

std::vector<std::string> inherited_state() {
  std::string fds = "fds=";
  // Tries each descriptor number below the soft limit: a limit of 1024 means 0 to 1023. An
  // unlimited or unreadable limit falls back to 65536, which keeps the loop short.
  rlimit limit{};
  const int highest = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                          ? static_cast<int>(limit.rlim_cur)
                          : 65536;
  for (int fd = 0; fd < highest; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0) continue;
    char target[512];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    // "fds=" has 4 characters, so a longer string already holds an entry and needs a space first,
    // as in fds=0:/dev/null 1:/tmp/out. readlink writes no terminator, hence the explicit length.
    fds += (fds.size() > 4 ? " " : "") + std::to_string(fd) + ":" +
           (n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string("?"));
  }
  std::vector<std::string> lines = {fds};
  // Opened only after the scan, so that its own descriptor does not turn up in the list.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0) {
      std::string value = line.substr(7);
      value.erase(0, value.find_first_not_of(" \t"));
      lines.push_back(line.substr(0, 6) + "=" + value);
    }
  }
  return lines;
}

unsigned long current_pid() { return static_cast<unsigned long>(::getpid()); }

// Looks up to 1000 times, 10 ms apart, which makes the ten seconds, and then returns whether or
// not the parent has ended.
void wait_for_parent_to_end(unsigned long parent) {
  // An orphan is handed to another parent as soon as its own has ended.
  for (int i = 0; i < 1000 && static_cast<unsigned long>(::getppid()) == parent; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

SelfProcess::SelfProcess(const std::vector<std::string>& args) {
  std::vector<std::string> words = {"/proc/self/exe"};
  words.insert(words.end(), args.begin(), args.end());
  // argv points into the strings of words, so words must be complete before this loop and stay
  // unchanged until the exec. Its first entry only keeps the place that path takes below.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) throw PipeError("readlink /proc/self/exe");
  path[length] = '\0';
  argv[0] = path;
  // All allocation is done before the fork. Another thread may hold the allocator's lock at that
  // moment, and the child, which has only the forking thread, could then wait for it for ever.
  const pid_t pid = ::fork();
  if (pid < 0) throw PipeError("fork");
  // The child leaves by exec or _exit only, so it never runs the parent's destructors or flushes
  // its copied buffers.
  if (pid == 0) {
    ::execv(path, argv.data());
    ::_exit(127);
  }
  pid_ = static_cast<unsigned long>(pid);
}

SelfProcess::~SelfProcess() = default;  // a child left unwaited is reaped when this one ends

SelfProcess::SelfProcess(SelfProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)), handle_(std::exchange(other.handle_, nullptr)) {}

// pid_ is 0 once the child was waited for or the object was moved from, so a further call does
// nothing.
void SelfProcess::wait() {
  if (pid_ == 0) return;
  while (::waitpid(static_cast<pid_t>(pid_), nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = 0;
}

namespace {

// Sole owner of a descriptor. Empty is -1, not 0, because 0 is a valid descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A socket file that is removed when its owner goes.
class SocketFile {
 public:
  SocketFile() = default;
  explicit SocketFile(std::string path) : path_(std::move(path)) {}
  // The exchange makes sure that the source path is empty, which a plain string move does not
  // promise. Otherwise both objects could unlink the same path.
  SocketFile(SocketFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  SocketFile& operator=(SocketFile&& other) noexcept {
    if (this != &other) {
      remove();
      path_ = std::exchange(other.path_, {});
    }
    return *this;
  }
  ~SocketFile() { remove(); }

 private:
  void remove() {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
  }
  std::string path_;
};

// An unset or relative XDG_RUNTIME_DIR gives /tmp. Both pipes get their paths here, so the two
// ends meet only if they see the same variable.
std::string socket_path(const std::string& pipe_name) {
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  const std::string dir = runtime_dir != nullptr && runtime_dir[0] == '/' ? runtime_dir : "/tmp";
  return dir + "/" + pipe_leaf(pipe_name).value_or(std::string());
}

// False when the path and its terminator do not fit: with the 108 bytes Linux has for sun_path,
// 107 characters are the longest path.
bool fill_address(sockaddr_un& address, const std::string& path) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Reads errno, so it must be called before anything else can change it.
PipeError system_error(const std::string& what) {
  return PipeError(what + ": " + std::strerror(errno));
}

}  // namespace

std::filesystem::path executable_dir() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

std::optional<std::filesystem::path> environment_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

std::string path_to_utf8(const std::filesystem::path& path) { return path.native(); }

// Shared by the owner and the reader thread. It is filled before start(); from then on the reader
// uses the listener and the wake pipe until the destructor has joined it.
struct CommandPipe::Impl {
  SocketFile file;
  Fd listener;
  Fd wake_read;  // readable once the pipe is being destroyed
  Fd wake_write;
  bool records = true;  // SOCK_SEQPACKET: one record is one message
  std::thread reader;

  ~Impl() {
    if (reader.joinable()) {
      const char byte = 0;
      // The byte is never read, so the wake pipe stays readable and each later wait of the reader
      // ends at once too.
      while (::write(wake_write.get(), &byte, 1) < 0 && errno == EINTR) {
      }
      reader.join();
    }
  }

  // Waits until `fd` is readable; false when woken for destruction.
  bool wait_readable(int fd) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      // The wake pipe is looked at first, so destruction wins over a client that keeps sending.
      // Any event on fd counts as readable, a hang-up too, and the following recv then reports the
      // end.
      if (fds[1].revents != 0) return false;
      if (fds[0].revents != 0) return true;
    }
  }

  void read_messages(const Handler& on_message) {
    if (!wait_readable(listener.get())) return;
    Fd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    listener.reset();  // one client only: later ones are refused
    if (!client) return;
    std::vector<char> buffer(4096);
    for (;;) {
      if (!wait_readable(client.get())) return;
      if (records) {
        // Learn the size of the next record so that no record is cut short.
        const ssize_t size = ::recv(client.get(), buffer.data(), 0, MSG_PEEK | MSG_TRUNC);
        // A record of 10000 bytes grows the buffer from 4096 to 10000 before it is taken; a plain
        // recv would drop what does not fit. If the peek fails, the recv below decides.
        if (size > 0 && static_cast<std::size_t>(size) > buffer.size())
          buffer.resize(static_cast<std::size_t>(size));
      }
      const ssize_t got = ::recv(client.get(), buffer.data(), buffer.size(), 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      // In stream mode there is no peek and each piece is handed over as it arrives, so one call
      // may carry part of a command or several.
      on_message(std::string(buffer.data(), static_cast<std::size_t>(got)));
    }
  }
};

CommandPipe::CommandPipe(const std::string& pipe_name, bool stream, std::uint32_t /*buffer*/)
    : impl_(std::make_unique<Impl>()) {
  const std::string path = socket_path(pipe_name);
  sockaddr_un address;
  if (!fill_address(address, path)) throw PipeError("socket path too long: " + path);

  Fd listener(::socket(AF_UNIX, (stream ? SOCK_STREAM : SOCK_SEQPACKET) | SOCK_CLOEXEC, 0));
  if (!listener) throw system_error("socket");

  // A socket left behind by an earlier run goes; any other file stays and
  // makes bind fail.
  struct stat info;
  if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) ::unlink(path.c_str());

  // The mask belongs to the whole process, so it is put back right after the bind, whose errno is
  // kept for the message.
  const mode_t old_mask = ::umask(0177);  // the socket file gets mode 0600
  const int bound =
      ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int bind_errno = errno;
  ::umask(old_mask);
  if (bound != 0) {
    errno = bind_errno;
    throw system_error("bind " + path);
  }
  // Owned only after a successful bind: a failed one must not remove a file that belongs to
  // someone else. If a later step throws, the file goes with impl_.
  impl_->file = SocketFile(path);
  if (::listen(listener.get(), 1) != 0) throw system_error("listen " + path);

  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) throw system_error("pipe2");
  impl_->wake_read = Fd(wake[0]);
  impl_->wake_write = Fd(wake[1]);
  impl_->listener = std::move(listener);
  impl_->records = !stream;
}

CommandPipe::~CommandPipe() = default;

// The raw pointer holds because the Impl destructor joins the thread before any member goes.
// Whatever on_message refers to must outlive the pipe as well. Call this once: assigning over a
// running thread ends the program.
void CommandPipe::start(Handler on_message) {
  impl_->reader = std::thread([impl = impl_.get(), on_message = std::move(on_message)] {
    impl->read_messages(on_message);
  });
}

struct StatusPipe::Impl {
  Fd socket;
  std::size_t send_buffer = 0;
};

StatusPipe::StatusPipe() : impl_(std::make_unique<Impl>()) {}
StatusPipe::~StatusPipe() = default;

void StatusPipe::set_send_buffer(std::size_t bytes) { impl_->send_buffer = bytes; }

// The child does not exec, so close-on-exec has no effect and the connection stays open in it. For
// 2500 ms it sleeps 2 s and 500000000 ns. The parent returns at once, without waiting for it.
bool StatusPipe::lend(std::uint32_t ms) {
  if (!impl_->socket) return false;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Holds every descriptor this process had, the connection among them.
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    // nanosleep stores the time still left, so a signal does not start the wait over.
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  return pid > 0;
}

StatusPipe::Attempt StatusPipe::try_connect(const std::string& pipe_name) {
  sockaddr_un address;
  if (!fill_address(address, socket_path(pipe_name))) return Attempt::failed;
  // Each attempt uses a new socket, which replaces the stored one only on success.
  Fd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!socket) return Attempt::failed;
  if (impl_->send_buffer > 0) {
    // The system caps it at its limit for ordinary processes.
    const int bytes = static_cast<int>(impl_->send_buffer);
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  }
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    impl_->socket = std::move(socket);
    return Attempt::connected;
  }
  // ENOENT means no socket file yet, ECONNREFUSED a file nobody listens on. Both can pass, so the
  // caller tries again; other errors end its attempts.
  if (errno == ENOENT || errno == ECONNREFUSED || errno == EINTR) return Attempt::not_yet;
  return Attempt::failed;
}

// One send makes one record. The socket is blocking, so a full buffer holds the caller up until
// the front end reads.
bool StatusPipe::send(std::string_view message) {
  if (!impl_->socket) return false;
  ssize_t sent = 0;
  do {
    // MSG_NOSIGNAL: a front end that has gone must not take the converter with it.
    sent = ::send(impl_->socket.get(), message.data(), message.size(), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent >= 0 && static_cast<std::size_t>(sent) == message.size();
}

// The front end sees the connection end only when copies held by lend() are closed too.
void StatusPipe::close() { impl_->socket.reset(); }

}  // namespace sc
