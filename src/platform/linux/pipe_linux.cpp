#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "common/text.h"
#include "platform/error.h"
#include "platform/linux/pipe_path.h"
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

namespace {

// True when the peer of a connected Unix socket runs as this process's user and is the
// process `expected`, or with `descendants` also one of its descendants. The peer is who
// called connect() or listen().
bool PeerIs(int fd, ProcessId expected, bool descendants) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
    return false;
  }
  const auto pid = static_cast<pid_t>(expected);
  return descendants ? posix::IsSameOrDescendant(cred.pid, pid) : cred.pid == pid;
}

}  // namespace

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
  prepared[i].Reset(::socket(AF_UNIX, kClientSocketTypes[i] | SOCK_CLOEXEC, 0));
  if (prepared[i]) return true;
  *error = LastSystemError();
  return false;
}

}  // namespace

bool PipeClient::Prepare() {
  for (size_t i = 0; i < 2; ++i) {
    if (!MakeClientSocket(m_prepared, i, &m_lastError)) return false;
  }
  return true;
}

PipeClient::OpenResult PipeClient::Open(const std::wstring& pipeName, ProcessId server) {
  m_handle.Reset();
  sockaddr_un address;
  std::string path;
  if (!posix::PipeSocketAddress(m_folder, pipeName, &address, &path)) {
    m_lastError = SystemError(EINVAL);  // not a pipe name, or too long a path
    return OpenResult::kFailed;
  }
  // A listener of another kind still connects, as a byte pipe opens on Windows; the switch
  // to message read mode then refuses it. A Unix socket whose connect() failed can try again,
  // so the sockets are kept for the next try until one connects.
  for (size_t i = 0; i < 2; ++i) {
    if (!MakeClientSocket(m_prepared, i, &m_lastError)) return OpenResult::kFailed;
    const int fd = m_prepared[i].Get();
    int rc;
    while ((rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address)) < 0 &&
           errno == EINTR) {
    }
    if (rc == 0) {
      UniqueHandle connected = std::move(m_prepared[i]);
      for (UniqueHandle& other : m_prepared) other.Reset();
      // Someone else's socket under the name: closed unwritten, and the server's own may
      // still take the name.
      if (!PeerIs(connected.Get(), server, false)) {
        m_lastError = SystemError(EACCES);
        return OpenResult::kNotFound;
      }
      m_handle = std::move(connected);
      return OpenResult::kOk;
    }
    const int error = errno;
    m_lastError = SystemError(error);
    if (error == ENOENT || error == ECONNREFUSED) return OpenResult::kNotFound;
    if (error != EPROTOTYPE) return OpenResult::kFailed;
  }
  return OpenResult::kFailed;
}

bool PipeClient::SetMessageReadMode() {
  int type = 0;
  socklen_t len = sizeof type;
  if (!m_handle) {
    m_lastError = SystemError(EBADF);
    return false;
  }
  if (::getsockopt(m_handle.Get(), SOL_SOCKET, SO_TYPE, &type, &len) != 0) {
    m_lastError = LastSystemError();
    return false;
  }
  if (type != SOCK_SEQPACKET) {
    m_lastError = SystemError(EPROTOTYPE);  // a byte stream: no message boundaries
    return false;
  }
  return true;
}

bool PipeClient::Write(const void* data, size_t size) {
  if (!m_handle) {
    m_lastError = SystemError(EBADF);
    return false;
  }
  ssize_t n;
  while ((n = ::send(m_handle.Get(), data, size, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  if (n < 0) m_lastError = LastSystemError();
  if (n >= 0 && n != static_cast<ssize_t>(size)) m_lastError = SystemError(EMSGSIZE);
  return n == static_cast<ssize_t>(size);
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
      if (!PeerIs(accepted.Get(), client, true)) continue;
      // One client per run: nobody else can connect from here on.
      connection = std::move(accepted);
      CloseListener();
      pending = Op::kNone;
      return Io::kDone;
    }
  }

  Io Read(size_t* received, std::error_code* error) {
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
      if (length <= 0) {
        // The client closed its end, or an error.
        *error = length == 0 ? SystemError(EPIPE) : LastSystemError();
        return Io::kFailed;
      }
      *received = std::min(static_cast<size_t>(length), size);
      return Io::kDone;
    }
  }
};

PipeServer::PipeServer(const RuntimeFolder& folder) : m_folder(folder) {}
PipeServer::~PipeServer() = default;

bool PipeServer::Create(const std::wstring& pipeName) {
  Close();
  auto impl = std::make_unique<Impl>();
  sockaddr_un address;
  if (!posix::PipeSocketAddress(m_folder, pipeName, &address, &impl->path)) {
    m_lastError = SystemError(EINVAL);  // not a pipe name, or too long a path
    return false;
  }
  UniqueHandle socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket) {
    m_lastError = LastSystemError();
    return false;
  }
  ::unlink(impl->path.c_str());
  if (::bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    m_lastError = LastSystemError();
    return false;
  }
  impl->listener = std::move(socket);  // from here on the record's destructor removes the file
  // Nobody can connect before listen(), so the mode is in place before anyone can.
  if (::chmod(impl->path.c_str(), 0600) != 0 || ::listen(impl->listener.Get(), 4) != 0) {
    m_lastError = LastSystemError();
    return false;
  }
  m_impl = std::move(impl);
  return true;
}

void PipeServer::Close() { m_impl.reset(); }

PipeServer::Io PipeServer::StartConnect(ProcessId client) {
  if (!m_impl || !m_impl->listener) {
    m_lastError = SystemError(EBADF);
    return Io::kFailed;
  }
  m_impl->client = client;
  m_impl->pending = Impl::Op::kConnect;
  return m_impl->Accept(&m_lastError);
}

PipeServer::Io PipeServer::StartRead(void* buffer, size_t size, size_t* received) {
  if (!m_impl || !m_impl->connection) {
    m_lastError = SystemError(EBADF);
    return Io::kFailed;
  }
  m_impl->buffer = buffer;
  m_impl->size = size;
  return m_impl->Read(received, &m_lastError);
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

PipeServer::Io PipeServer::Finish(size_t* received) {
  if (m_impl) {
    switch (m_impl->pending) {
      case Impl::Op::kConnect:
        return m_impl->Accept(&m_lastError);
      case Impl::Op::kRead:
        return m_impl->Read(received, &m_lastError);
      case Impl::Op::kNone:
        break;
    }
  }
  m_lastError = SystemError(EINVAL);  // nothing was pending
  return Io::kFailed;
}

}  // namespace platform
