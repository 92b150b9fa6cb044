#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "platform/error.h"
#include "platform/linux/pipe_path.h"
#include "platform/linux/poll_wait.h"
#include "platform/linux/process_tree.h"
#include "platform/pipe.h"
#include "platform/wait.h"

namespace platform {
namespace posix {

bool PipeLeaf(const std::wstring& pipeName, std::string* leaf) {
  static const std::wstring kPrefix = L"\\\\.\\pipe\\";
  if (pipeName.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  std::wstring name = pipeName.substr(kPrefix.size());
  if (name.empty() || name.find(L'/') != std::wstring::npos || name == L"." || name == L"..") {
    return false;
  }
  *leaf = common::ToUtf8(name);
  return true;
}

bool PipeSocketAddress(const RuntimeFolder& folder, const std::wstring& pipeName,
                       sockaddr_un* address, std::string* path) {
  std::string leaf;
  if (!PipeLeaf(pipeName, &leaf)) return false;
  *path = folder.PipeFolder() + "/" + leaf;
  if (path->size() >= sizeof address->sun_path) return false;
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  std::memcpy(address->sun_path, path->c_str(), path->size() + 1);
  return true;
}

}  // namespace posix

void PipeWatch::Start(const RuntimeFolder& folder, const std::wstring& pipeName) {
  m_made = false;
  m_handle.Reset();
  if (!posix::PipeLeaf(pipeName, &m_leaf)) return;
  UniqueHandle watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!watch) return;
  if (::inotify_add_watch(watch.Get(), folder.PipeFolder().c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
    return;
  }
  m_handle = std::move(watch);
}

bool PipeWatch::Made() {
  if (m_made || !m_handle) return m_made;
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    const ssize_t length = ::read(m_handle.Get(), buffer, sizeof buffer);
    if (length < 0 && errno == EINTR) continue;
    if (length <= 0) break;
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0 && m_leaf == event->name) m_made = true;
      // Lost events (IN_Q_OVERFLOW) say nothing of the pipe: the caller looks for it itself.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return m_made;
}

namespace {

// Who is at the other end of a connected Unix socket: who called connect() or listen().
enum class Peer { kExpected, kOtherUser, kOtherProcess };

// Whether the peer of `fd` is the process `expected` (or with `descendants` one of its
// descendants) running as this process's user.
Peer PeerOf(int fd, ProcessId expected, bool descendants) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return Peer::kOtherProcess;
  const auto pid = static_cast<pid_t>(expected);
  if (!(descendants ? posix::IsSameOrDescendant(cred.pid, pid) : cred.pid == pid)) {
    return Peer::kOtherProcess;
  }
  return cred.uid == ::geteuid() ? Peer::kExpected : Peer::kOtherUser;
}

}  // namespace

PipeFound FindPipe(const RuntimeFolder& folder, const std::wstring& pipeName, ProcessId server) {
  sockaddr_un address;
  std::string path;
  struct stat info {};
  if (!posix::PipeSocketAddress(folder, pipeName, &address, &path) ||
      ::lstat(path.c_str(), &info) != 0) {
    return PipeFound::kNone;
  }
  if (!S_ISSOCK(info.st_mode)) return PipeFound::kOthers;
  for (const int type : {SOCK_SEQPACKET, SOCK_STREAM}) {
    const UniqueHandle probe(::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!probe) return PipeFound::kOthers;
    if (::connect(probe.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      return PeerOf(probe.Get(), server, true) == Peer::kExpected ? PipeFound::kServers
                                                                  : PipeFound::kOthers;
    }
    if (errno == ECONNREFUSED) return PipeFound::kServers;  // nobody serves it any more
    if (errno == ENOENT) return PipeFound::kNone;           // gone meanwhile
    if (errno != EPROTOTYPE) break;
  }
  return PipeFound::kOthers;
}

// ---------------------------------------------------------------------------------------
// Client

PipeClient::PipeClient(const RuntimeFolder& folder) : m_folder(folder) {}
PipeClient::~PipeClient() = default;

namespace {

// The socket kinds a client tries, in order, each kept in its own place of m_prepared.
constexpr int kClientSocketTypes[2] = {SOCK_SEQPACKET, SOCK_STREAM};

// Makes the client socket of kind `i` unless it is there already; false with `error` set
// when the system cannot make it.
bool MakeClientSocket(UniqueHandle (&prepared)[2], size_t i, std::error_code* error) {
  if (prepared[i]) return true;
  // Non-blocking while it connects: connect() never waits for a listener whose queue is full
  // (one that does not accept).
  prepared[i].Reset(::socket(AF_UNIX, kClientSocketTypes[i] | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (prepared[i]) return true;
  *error = LastSystemError();
  return false;
}

}  // namespace

std::error_code PipeClient::Prepare() {
  std::error_code error;
  for (size_t i = 0; i < 2; ++i) {
    if (!MakeClientSocket(m_prepared, i, &error)) break;
  }
  return error;
}

std::pair<PipeClient::OpenResult, std::error_code> PipeClient::Open(const std::wstring& pipeName,
                                                                    ProcessId server) {
  m_handle.Reset();
  sockaddr_un address;
  std::string path;
  if (!posix::PipeSocketAddress(m_folder, pipeName, &address, &path)) {
    return {OpenResult::kFailed, SystemError(EINVAL)};  // not a pipe name, or too long a path
  }
  // A listener of another kind still connects, as a byte pipe opens on Windows; the switch
  // to message read mode then refuses it. A Unix socket whose connect() failed can try again,
  // so the sockets are kept for the next try until one connects.
  for (size_t i = 0; i < 2; ++i) {
    std::error_code error;
    if (!MakeClientSocket(m_prepared, i, &error)) return {OpenResult::kFailed, error};
    const int fd = m_prepared[i].Get();
    int rc;
    while ((rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address)) < 0 &&
           errno == EINTR) {
    }
    if (rc == 0) {
      UniqueHandle connected = std::move(m_prepared[i]);
      for (UniqueHandle& other : m_prepared) other.Reset();
      // Someone else's socket under the name: closed unwritten, and the server's own may
      // still take the name. A process the server started may serve it in its stead (a
      // server that is a wrapper). The server running as another user is refused.
      switch (PeerOf(connected.Get(), server, true)) {
        case Peer::kOtherProcess:
          return {OpenResult::kNotFound, SystemError(EACCES)};
        case Peer::kOtherUser:
          return {OpenResult::kFailed, SystemError(EACCES)};
        case Peer::kExpected:
          break;
      }
      // Writes wait for room, as on any pipe: the server reads what it is sent.
      const int flags = ::fcntl(connected.Get(), F_GETFL);
      if (flags < 0 || ::fcntl(connected.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return {OpenResult::kFailed, LastSystemError()};
      }
      m_handle = std::move(connected);
      return {OpenResult::kOk, {}};
    }
    error = LastSystemError();
    // EAGAIN: a listener whose queue is full, which says nothing about who it is. A
    // connection still under way is given up with its socket.
    if (error.value() == EINPROGRESS) m_prepared[i].Reset();
    if (error.value() == ENOENT || error.value() == ECONNREFUSED || error.value() == EAGAIN ||
        error.value() == EINPROGRESS) {
      return {OpenResult::kNotFound, error};
    }
    if (error.value() != EPROTOTYPE || i == 1) return {OpenResult::kFailed, error};
  }
  return {OpenResult::kFailed, SystemError(EPROTOTYPE)};
}

std::error_code PipeClient::SetMessageReadMode() {
  int type = 0;
  socklen_t len = sizeof type;
  if (!m_handle) return SystemError(EBADF);
  if (::getsockopt(m_handle.Get(), SOL_SOCKET, SO_TYPE, &type, &len) != 0) {
    return LastSystemError();
  }
  // A byte stream has no message boundaries.
  return type == SOCK_SEQPACKET ? std::error_code() : SystemError(EPROTOTYPE);
}

std::error_code PipeClient::Write(const void* data, size_t size) {
  if (!m_handle) return SystemError(EBADF);
  ssize_t n;
  while ((n = ::send(m_handle.Get(), data, size, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  if (n < 0) return LastSystemError();
  return n == static_cast<ssize_t>(size) ? std::error_code() : SystemError(EMSGSIZE);
}

// ---------------------------------------------------------------------------------------
// Server

struct PipeServer::Impl {
  std::string path;
  UniqueHandle listener;
  UniqueHandle connection;
  enum class Op { kNone, kConnect, kRead } pending = Op::kNone;
  void* buffer = nullptr;
  size_t size = 0;
  ProcessId client = 0;  // whose connection is taken
  // When `client` was made, in the kernel's order of making processes; 0 when unknown.
  uint64_t clientOrder = 0;
  // The processes whose connections were refused and not yet told.
  std::vector<ProcessId> refused;

  ~Impl() { CloseAll(); }

  void CloseListener() {
    if (listener) ::unlink(path.c_str());
    listener.Reset();
  }
  void CloseAll() {
    CloseListener();
    connection.Reset();
    pending = Op::kNone;
  }

  Io Accept(std::error_code* error) {
    for (;;) {
      UniqueHandle accepted(
          ::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!accepted) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Io::kPending;
        *error = LastSystemError();
        return Io::kFailed;
      }
      // Anyone else's client is refused (closed here); keep listening.
      if (const ProcessId peer = Refused(accepted.Get())) {
        refused.push_back(peer);
        continue;
      }
      // One client per run: nobody else can connect from here on.
      connection = std::move(accepted);
      CloseListener();
      pending = Op::kNone;
      return Io::kDone;
    }
  }

  // The peer of a connection that is not to be taken (0 when it is taken): another user's
  // process, or one that neither is the client nor descends from it. A peer that was reaped
  // before it could be looked at (the front end was suspended, say) can no longer show its
  // parents: it is taken when it was made after the client, where the kernel tells the
  // order, and otherwise taken as it cannot be told.
  ProcessId Refused(int fd) const {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return ~ProcessId{0};
    const ProcessId peer = static_cast<ProcessId>(cred.pid);
    if (cred.uid != ::geteuid()) return peer;
    const UniqueHandle pidfd = posix::PeerPidfd(fd);
    switch (posix::LineageOf(cred.pid, pidfd.Get(), static_cast<pid_t>(client))) {
      case posix::Lineage::kDescendant:
        return 0;
      case posix::Lineage::kOther:
        return peer;
      case posix::Lineage::kGone: {
        const uint64_t order = posix::CreationOrder(pidfd.Get());
        const bool madeBefore = order != 0 && clientOrder != 0 && order < clientOrder;
        return madeBefore && posix::CreationOrderIsSystemWide() ? peer : 0;
      }
    }
    return peer;
  }

  // A read of 0 bytes is the end only once the client has closed its end and nothing is
  // queued behind it; otherwise it took a message of no bytes.
  bool AtEnd() const {
    pollfd fd{connection.Get(), POLLRDHUP, 0};
    if (posix::PollWithoutInterruption(&fd, 1, 0) != 1 ||
        (fd.revents & (POLLRDHUP | POLLHUP)) == 0) {
      return false;
    }
    int queued = 0;
    return ::ioctl(connection.Get(), FIONREAD, &queued) != 0 || queued <= 0;
  }

  Io Read(size_t* received, size_t* whole, std::error_code* error) {
    for (;;) {
      // One call takes one record: the part that fits the buffer, the rest is dropped.
      // MSG_TRUNC makes it report the record's whole length.
      ssize_t length = ::recv(connection.Get(), buffer, size, MSG_TRUNC);
      if (length < 0 && errno == EINTR) continue;
      if (length < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pending = Op::kRead;
        return Io::kPending;
      }
      pending = Op::kNone;
      if (length < 0 || (length == 0 && AtEnd())) {
        // The client closed its end, or an error.
        *error = length == 0 ? SystemError(EPIPE) : LastSystemError();
        return Io::kFailed;
      }
      *whole = static_cast<size_t>(length);
      *received = std::min(static_cast<size_t>(length), size);
      return Io::kDone;
    }
  }
};

PipeServer::PipeServer(const RuntimeFolder& folder) : m_folder(folder) {}
PipeServer::~PipeServer() = default;

std::error_code PipeServer::Create(const std::wstring& pipeName) {
  Close();
  auto impl = std::make_unique<Impl>();
  sockaddr_un address;
  if (!posix::PipeSocketAddress(m_folder, pipeName, &address, &impl->path)) {
    return SystemError(EINVAL);  // not a pipe name, or too long a path
  }
  UniqueHandle socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket) return LastSystemError();
  ::unlink(impl->path.c_str());
  if (::bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return LastSystemError();
  }
  impl->listener = std::move(socket);  // from here on the record's destructor removes the file
  // Nobody can connect before listen(), so the mode is in place before anyone can.
  if (::chmod(impl->path.c_str(), 0600) != 0 || ::listen(impl->listener.Get(), 4) != 0) {
    return LastSystemError();
  }
  m_impl = std::move(impl);
  return {};
}

void PipeServer::Close() { m_impl.reset(); }

std::pair<PipeServer::Io, std::error_code> PipeServer::StartConnect(ProcessId client) {
  if (!m_impl || !m_impl->listener) return {Io::kFailed, SystemError(EBADF)};
  m_impl->client = client;
  // Taken while the client runs, as it does once it is started: it is reaped only by whoever
  // waits for it, after it has ended.
  m_impl->clientOrder = posix::CreationOrder(posix::PidfdOf(static_cast<pid_t>(client)).Get());
  m_impl->pending = Impl::Op::kConnect;
  std::error_code error;
  const Io io = m_impl->Accept(&error);
  return {io, error};
}

std::pair<PipeServer::Io, std::error_code> PipeServer::StartRead(void* buffer, size_t size,
                                                                 size_t* received) {
  if (!m_impl || !m_impl->connection) return {Io::kFailed, SystemError(EBADF)};
  m_impl->buffer = buffer;
  m_impl->size = size;
  std::error_code error;
  const Io io = m_impl->Read(received, &m_lastMessageBytes, &error);
  return {io, error};
}

std::vector<ProcessId> PipeServer::TakeRefused() {
  if (!m_impl) return {};
  return std::exchange(m_impl->refused, {});
}

size_t PipeServer::BytesWaiting() const {
  int bytes = 0;
  // On a record socket this counts every record in the queue, not only the first.
  if (!m_impl || !m_impl->connection || ::ioctl(m_impl->connection.Get(), FIONREAD, &bytes) != 0) {
    return 0;
  }
  return bytes > 0 ? static_cast<size_t>(bytes) : 0;
}

PipeServer::WaitResult PipeServer::Wait(int milliseconds, const WakeEvent& wake) {
  if (!m_impl || m_impl->pending == Impl::Op::kNone) return WaitResult::kReady;
  const int fd =
      m_impl->pending == Impl::Op::kConnect ? m_impl->listener.Get() : m_impl->connection.Get();
  const Waited waited = WaitFor(fd, &wake, milliseconds).first;
  return waited == Waited::kFailed ? Waited::kReady : waited;
}

std::pair<PipeServer::Io, std::error_code> PipeServer::Finish(size_t* received) {
  std::error_code error;
  if (m_impl) {
    switch (m_impl->pending) {
      case Impl::Op::kConnect: {
        const Io io = m_impl->Accept(&error);
        return {io, error};
      }
      case Impl::Op::kRead: {
        const Io io = m_impl->Read(received, &m_lastMessageBytes, &error);
        return {io, error};
      }
      case Impl::Op::kNone:
        break;
    }
  }
  return {Io::kFailed, SystemError(EINVAL)};  // nothing was pending
}

}  // namespace platform
