#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/text.h"
#include "platform/pipe.h"
#include "platform/posix/pipe_path.h"
#include "platform/posix/poll_wait.h"

namespace platform {
namespace posix {

bool PipeLeaf(const std::wstring& pipeName, std::string* leaf) {
  static const std::wstring kPrefix = L"\\\\.\\pipe\\";
  if (pipeName.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  std::wstring name = pipeName.substr(kPrefix.size());
  if (name.empty() || name.find(L'/') != std::wstring::npos || name == L"." || name == L"..") {
    return false;
  }
  *leaf = ToUtf8(name);
  return true;
}

bool PipeSocketAddress(const std::wstring& pipeName, sockaddr_un* address, std::string* path) {
  std::string leaf;
  if (!PipeLeaf(pipeName, &leaf)) return false;
  *path = PipeFolder() + "/" + leaf;
  if (path->size() >= sizeof address->sun_path) return false;
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  std::memcpy(address->sun_path, path->c_str(), path->size() + 1);
  return true;
}

}  // namespace posix

namespace {

// True when the peer of a connected Unix socket runs as this process's user.
bool PeerIsSameUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

void CloseFd(intptr_t& fd) {
  if (fd >= 0) ::close(static_cast<int>(fd));
  fd = -1;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Client

PipeClient::~PipeClient() {
  CloseFd(m_handle);
  for (intptr_t& fd : m_prepared) CloseFd(fd);
}

namespace {

// The socket kinds a client tries, in order, each kept in its own place of m_prepared.
constexpr int kClientSocketTypes[2] = {SOCK_SEQPACKET, SOCK_STREAM};

}  // namespace

bool PipeClient::Prepare(std::wstring* errorText) {
  for (size_t i = 0; i < 2; ++i) {
    if (m_prepared[i] >= 0) continue;
    m_prepared[i] = ::socket(AF_UNIX, kClientSocketTypes[i] | SOCK_CLOEXEC, 0);
    if (m_prepared[i] < 0) {
      *errorText = FromUtf8(std::strerror(errno));
      m_prepared[i] = -1;
      return false;
    }
  }
  return true;
}

PipeClient::OpenResult PipeClient::Open(const std::wstring& pipeName) {
  CloseFd(m_handle);
  sockaddr_un address;
  std::string path;
  if (!posix::PipeSocketAddress(pipeName, &address, &path)) return OpenResult::kFailed;
  // A listener of another kind still connects, as a byte pipe opens on Windows; the switch
  // to message read mode then refuses it. A Unix socket whose connect() failed can try again,
  // so the sockets are kept for the next try until one connects.
  for (size_t i = 0; i < 2; ++i) {
    if (m_prepared[i] < 0) {
      m_prepared[i] = ::socket(AF_UNIX, kClientSocketTypes[i] | SOCK_CLOEXEC, 0);
      if (m_prepared[i] < 0) {
        m_prepared[i] = -1;
        return OpenResult::kFailed;
      }
    }
    int fd = static_cast<int>(m_prepared[i]);
    int rc;
    while ((rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address)) < 0 &&
           errno == EINTR) {
    }
    if (rc == 0) {
      m_prepared[i] = -1;
      for (intptr_t& other : m_prepared) CloseFd(other);
      if (!PeerIsSameUser(fd)) {
        ::close(fd);
        return OpenResult::kFailed;
      }
      m_handle = fd;
      return OpenResult::kOk;
    }
    int error = errno;
    if (error == ENOENT || error == ECONNREFUSED) return OpenResult::kNotFound;
    if (error != EPROTOTYPE) return OpenResult::kFailed;
  }
  return OpenResult::kFailed;
}

bool PipeClient::SetMessageReadMode() {
  int type = 0;
  socklen_t len = sizeof type;
  return m_handle >= 0 &&
         ::getsockopt(static_cast<int>(m_handle), SOL_SOCKET, SO_TYPE, &type, &len) == 0 &&
         type == SOCK_SEQPACKET;
}

bool PipeClient::Write(const void* data, size_t size) {
  if (m_handle < 0) return false;
  ssize_t n;
  while ((n = ::send(static_cast<int>(m_handle), data, size, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(size);
}

// ---------------------------------------------------------------------------------------
// Server

struct PipeServer::Impl {
  std::string path;
  intptr_t listener = -1;
  intptr_t connection = -1;
  enum class Op { kNone, kConnect, kRead } pending = Op::kNone;
  void* buffer = nullptr;
  size_t size = 0;
  // The rest of a record longer than the caller's buffer, handed out by later reads.
  std::vector<uint8_t> record;
  size_t recordOffset = 0;

  ~Impl() { CloseAll(); }

  void CloseListener() {
    if (listener >= 0) ::unlink(path.c_str());
    CloseFd(listener);
  }
  void CloseAll() {
    CloseListener();
    CloseFd(connection);
    pending = Op::kNone;
    record.clear();
    recordOffset = 0;
  }

  Io Accept() {
    for (;;) {
      int fd =
          ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Io::kPending;
        return Io::kFailed;
      }
      if (!PeerIsSameUser(fd)) {
        ::close(fd);  // another user's client is refused; keep listening
        continue;
      }
      // One client per run: nobody else can connect from here on.
      connection = fd;
      CloseListener();
      pending = Op::kNone;
      return Io::kDone;
    }
  }

  size_t TakeFromRecord() {
    size_t n = std::min(size, record.size() - recordOffset);
    std::memcpy(buffer, record.data() + recordOffset, n);
    recordOffset += n;
    if (recordOffset == record.size()) {
      recordOffset = 0;
      record.clear();
    }
    return n;
  }

  Io Read(size_t* received) {
    if (!record.empty()) {
      *received = TakeFromRecord();
      pending = Op::kNone;
      return Io::kDone;
    }
    int fd = static_cast<int>(connection);
    for (;;) {
      // The record's whole length first, so that nothing of a long record is lost.
      ssize_t length = ::recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC);
      if (length < 0 && errno == EINTR) continue;
      if (length < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pending = Op::kRead;
        return Io::kPending;
      }
      if (length <= 0) {
        pending = Op::kNone;
        return Io::kFailed;  // the client closed its end, or an error
      }
      pending = Op::kNone;
      if (static_cast<size_t>(length) <= size) {
        ssize_t n = ::recv(fd, buffer, size, 0);
        if (n <= 0) return Io::kFailed;
        *received = static_cast<size_t>(n);
        return Io::kDone;
      }
      record.resize(static_cast<size_t>(length));
      ssize_t n = ::recv(fd, record.data(), record.size(), 0);
      if (n <= 0) {
        record.clear();
        return Io::kFailed;
      }
      record.resize(static_cast<size_t>(n));
      *received = TakeFromRecord();
      return Io::kDone;
    }
  }
};

PipeServer::~PipeServer() { delete m_impl; }

bool PipeServer::Create(const std::wstring& pipeName) {
  Close();
  auto impl = std::make_unique<Impl>();
  sockaddr_un address;
  if (!posix::PipeSocketAddress(pipeName, &address, &impl->path)) return false;
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  ::unlink(impl->path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return false;
  }
  impl->listener = fd;  // from here on the destructor removes the file
  // Nobody can connect before listen(), so the mode is in place before anyone can.
  if (::chmod(impl->path.c_str(), 0600) != 0 || ::listen(fd, 4) != 0) return false;
  m_impl = impl.release();
  return true;
}

void PipeServer::Close() {
  delete m_impl;
  m_impl = nullptr;
}

PipeServer::Io PipeServer::StartConnect() {
  if (!m_impl || m_impl->listener < 0) return Io::kFailed;
  m_impl->pending = Impl::Op::kConnect;
  return m_impl->Accept();
}

PipeServer::Io PipeServer::StartRead(void* buffer, size_t size, size_t* received) {
  if (!m_impl || m_impl->connection < 0) return Io::kFailed;
  m_impl->buffer = buffer;
  m_impl->size = size;
  return m_impl->Read(received);
}

PipeServer::WaitResult PipeServer::Wait(int milliseconds, const WakeEvent& wake) {
  if (!m_impl || m_impl->pending == Impl::Op::kNone) return WaitResult::kReady;
  int fd = static_cast<int>(m_impl->pending == Impl::Op::kConnect ? m_impl->listener
                                                                  : m_impl->connection);
  pollfd fds[2] = {{static_cast<int>(wake.Native()), POLLIN, 0}, {fd, POLLIN, 0}};
  int n = posix::PollWithoutInterruption(fds, 2, milliseconds);
  if (n < 0) return WaitResult::kReady;  // Finish() reports the error
  if (n == 0) return WaitResult::kTimedOut;
  // What the pipe has ready comes before the wake-up.
  if (fds[1].revents != 0) return WaitResult::kReady;
  return WaitResult::kWoken;
}

PipeServer::Io PipeServer::Finish(size_t* received) {
  if (!m_impl) return Io::kFailed;
  switch (m_impl->pending) {
    case Impl::Op::kConnect:
      return m_impl->Accept();
    case Impl::Op::kRead:
      return m_impl->Read(received);
    case Impl::Op::kNone:
      break;
  }
  return Io::kFailed;
}

}  // namespace platform
