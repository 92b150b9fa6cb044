#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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

bool PipeSocketPath(const RuntimeFolder& folder, const std::wstring& pipeName, std::string* path) {
  std::string leaf;
  if (!PipeLeaf(pipeName, &leaf)) return false;
  *path = folder.PipeFolder() + "/" + leaf;
  return path->size() < sizeof sockaddr_un::sun_path;
}

sockaddr_un SocketAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), std::min(path.size() + 1, sizeof address.sun_path));
  return address;
}

}  // namespace posix

namespace {

// Whether the process at the other end of the connected Unix socket `fd` (whoever called
// connect() or listen()) runs as this process's user.
bool PeerIsThisUser(int fd, ProcessId* peer = nullptr) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    if (peer) *peer = ~ProcessId{0};
    return false;
  }
  if (peer) *peer = static_cast<ProcessId>(cred.pid);
  return cred.uid == ::geteuid();
}

}  // namespace

bool PipeIsThere(const RuntimeFolder& folder, const std::wstring& pipeName) {
  std::string path;
  struct stat info {};
  // Only this user can make entries in the pipe folder; a socket of someone else's is not
  // this session's, whatever its name.
  return posix::PipeSocketPath(folder, pipeName, &path) && ::lstat(path.c_str(), &info) == 0 &&
         S_ISSOCK(info.st_mode) && info.st_uid == ::geteuid();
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

std::pair<PipeClient::OpenResult, std::error_code> PipeClient::Open(const std::wstring& pipeName) {
  m_handle.Reset();
  // The path is worked out once for all the tries of a name.
  if (pipeName != m_openedName) {
    m_openedName.clear();
    if (!posix::PipeSocketPath(m_folder, pipeName, &m_openedAddress)) {
      return {OpenResult::kFailed, SystemError(EINVAL)};  // not a pipe name, or too long a path
    }
    m_openedName = pipeName;
  }
  const sockaddr_un address = posix::SocketAddress(m_openedAddress);
  // A listener of another kind still connects, as a byte pipe opens on Windows; the switch
  // to message read mode then refuses it. A Unix socket whose connect() failed can try again,
  // so the sockets are kept for the next try until one connects.
  for (size_t i = 0; i < 2; ++i) {
    std::error_code error;
    if (!MakeClientSocket(m_prepared, i, &error)) return {OpenResult::kFailed, error};
    const int fd = m_prepared[i].Get();
    int rc;
    while ((rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address)) < 0 &&
           errno == EINTR) {
    }
    if (rc == 0) {
      UniqueHandle connected = std::move(m_prepared[i]);
      for (UniqueHandle& other : m_prepared) other.Reset();
      // Another user's server is never written to.
      if (!PeerIsThisUser(connected.Get())) return {OpenResult::kFailed, SystemError(EACCES)};
      // The socket stays non-blocking: Write() waits for room itself, for a bounded time.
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

std::error_code PipeClient::Write(const void* data, size_t size, int milliseconds) {
  if (!m_handle) return SystemError(EBADF);
  // A record goes out whole or not at all: while the server's queue has no room, the socket
  // is waited on, never longer than the time given in all.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    const ssize_t n = ::send(m_handle.Get(), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return n == static_cast<ssize_t>(size) ? std::error_code() : SystemError(EMSGSIZE);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return LastSystemError();
    int wait = -1;
    if (milliseconds >= 0) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return SystemError(ETIMEDOUT);
      wait = static_cast<int>(left.count());
    }
    pollfd fd{m_handle.Get(), POLLOUT, 0};
    if (posix::PollWithoutInterruption(&fd, 1, wait) < 0) {
      return LastSystemError();
    }
  }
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
  // The processes of other users whose connections were refused and not yet told.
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
      // Another user's client is refused (closed here); keep listening.
      if (ProcessId peer = 0; !PeerIsThisUser(accepted.Get(), &peer)) {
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
  if (!posix::PipeSocketPath(m_folder, pipeName, &impl->path)) {
    return SystemError(EINVAL);  // not a pipe name, or too long a path
  }
  const sockaddr_un address = posix::SocketAddress(impl->path);
  UniqueHandle socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket) return LastSystemError();
  ::unlink(impl->path.c_str());
  if (::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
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

std::pair<PipeServer::Io, std::error_code> PipeServer::StartConnect() {
  if (!m_impl || !m_impl->listener) return {Io::kFailed, SystemError(EBADF)};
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
