#include <windows.h>

#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/pipe.h"
#include "platform/wait.h"

namespace platform {
namespace {

constexpr DWORD kPipeBufferBytes = 4096;

// The user that the process `process` runs as, as the bytes of its SID (a copy, which points
// nowhere else), or the error of asking.
std::pair<std::vector<uint8_t>, std::error_code> UserOf(HANDLE process) {
  HANDLE opened = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &opened)) return {{}, LastSystemError()};
  const UniqueHandle token(opened);
  DWORD size = 0;
  GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
  std::vector<uint8_t> record(size);
  if (size == 0 || !GetTokenInformation(token.Get(), TokenUser, record.data(), size, &size)) {
    return {{}, LastSystemError()};
  }
  const PSID sid = reinterpret_cast<TOKEN_USER*>(record.data())->User.Sid;
  std::vector<uint8_t> user(GetLengthSid(sid));
  if (!CopySid(static_cast<DWORD>(user.size()), user.data(), sid)) return {{}, LastSystemError()};
  return {user, {}};
}

PSID SidOf(std::vector<uint8_t>& sid) { return sid.data(); }

// Who serves the pipe that `pipe` is a client of, against this process's user.
enum class Server { kThisUser, kOtherUser, kUnknown };

Server ServerOf(HANDLE pipe) {
  ULONG id = 0;
  if (!GetNamedPipeServerProcessId(pipe, &id)) return Server::kUnknown;
  const UniqueHandle server(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
  // A server that has ended meanwhile cannot be asked; one of another user's may refuse it.
  if (!server) {
    return GetLastError() == ERROR_ACCESS_DENIED ? Server::kOtherUser : Server::kUnknown;
  }
  std::vector<uint8_t> theirs = UserOf(server.Get()).first;
  std::vector<uint8_t> ours = UserOf(GetCurrentProcess()).first;
  if (theirs.empty() || ours.empty()) return Server::kUnknown;
  return EqualSid(SidOf(theirs), SidOf(ours)) ? Server::kThisUser : Server::kOtherUser;
}

// A security descriptor whose access list admits this process's user and LocalSystem alone.
class PrivateSecurity {
 public:
  // The error when the process's user cannot be found or the list cannot be made.
  std::error_code Init() {
    std::error_code error;
    std::tie(m_user, error) = UserOf(GetCurrentProcess());
    if (error) return error;
    PSID user = SidOf(m_user);

    DWORD systemSize = SECURITY_MAX_SID_SIZE;
    m_system.resize(systemSize);
    if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, m_system.data(), &systemSize)) {
      return LastSystemError();
    }
    PSID system = m_system.data();

    DWORD aclSize = sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD)) +
                    GetLengthSid(user) + GetLengthSid(system);
    m_acl.resize((aclSize + sizeof(DWORD) - 1) / sizeof(DWORD));
    ACL* acl = reinterpret_cast<ACL*>(m_acl.data());
    if (!InitializeAcl(acl, aclSize, ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, user) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, system) ||
        !InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&m_descriptor, TRUE, acl, FALSE)) {
      return LastSystemError();
    }
    m_attributes = {sizeof m_attributes, &m_descriptor, FALSE};
    return {};
  }

  SECURITY_ATTRIBUTES* Attributes() { return &m_attributes; }

 private:
  std::vector<uint8_t> m_user;  // the user's SID
  std::vector<uint8_t> m_system;
  std::vector<DWORD> m_acl;  // an ACL must be DWORD-aligned
  SECURITY_DESCRIPTOR m_descriptor = {};
  SECURITY_ATTRIBUTES m_attributes = {};
};

}  // namespace

// Whether a pipe's client may write to it: the system opens it only for whoever its security
// admits, and whoever serves it may identify the client, never act as it.
constexpr DWORD kClientFlags = SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;

bool PipeIsThere(const RuntimeFolder&, const std::wstring& pipeName) {
  // Only the pipe can say who serves it: it is opened, asked and closed unwritten.
  const UniqueHandle pipe(CreateFileW(pipeName.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      kClientFlags, nullptr));
  return pipe && ServerOf(pipe.Get()) == Server::kThisUser;
}

// ---------------------------------------------------------------------------------------
// Client

// Named pipes are no files: the folder does not matter here.
PipeClient::PipeClient(const RuntimeFolder& folder) : m_folder(folder) {}
PipeClient::~PipeClient() = default;

std::error_code PipeClient::Prepare() {
  return {};  // the handle is made by opening the pipe, from a supply that does not run short
}

std::pair<PipeClient::OpenResult, std::error_code> PipeClient::Open(const std::wstring& pipeName) {
  m_handle.Reset();
  // Overlapped, so that a write that the server does not take can be given up.
  HANDLE pipe = CreateFileW(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, kClientFlags | FILE_FLAG_OVERLAPPED, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    const std::error_code error = LastSystemError();
    // Busy: every instance of the name has its client, as one that someone else made and
    // serves no more has; the server's own may still come.
    const bool notFound = error.value() == ERROR_FILE_NOT_FOUND || error.value() == ERROR_PIPE_BUSY;
    return {notFound ? OpenResult::kNotFound : OpenResult::kFailed, error};
  }
  UniqueHandle opened(pipe);
  // Another user's pipe is never written to. A server that cannot be asked (it has just ended)
  // leaves the pipe unwritten too, and the converter's end is seen by whoever waits for it.
  switch (ServerOf(opened.Get())) {
    case Server::kThisUser:
      break;
    case Server::kOtherUser:
      return {OpenResult::kFailed, SystemError(ERROR_ACCESS_DENIED)};
    case Server::kUnknown:
      return {OpenResult::kNotFound, SystemError(ERROR_ACCESS_DENIED)};
  }
  m_handle = std::move(opened);
  return {OpenResult::kOk, {}};
}

std::error_code PipeClient::SetMessageReadMode() {
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!m_handle) return SystemError(ERROR_INVALID_HANDLE);
  if (!SetNamedPipeHandleState(m_handle.Get(), &mode, nullptr, nullptr)) return LastSystemError();
  return {};
}

std::error_code PipeClient::Write(const void* data, size_t size, int milliseconds) {
  if (!m_handle) return SystemError(ERROR_INVALID_HANDLE);
  const UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return LastSystemError();
  OVERLAPPED overlapped = {};
  overlapped.hEvent = event.Get();
  DWORD written = 0;
  if (!WriteFile(m_handle.Get(), data, static_cast<DWORD>(size), nullptr, &overlapped)) {
    if (GetLastError() != ERROR_IO_PENDING) return LastSystemError();
    // A server that takes nothing (a pipe without room that it never reads) holds the write:
    // it is cancelled once the time is up, and waited for, as it writes into `overlapped`.
    if (WaitFor(event.Get(), nullptr, milliseconds).first != Waited::kReady) {
      CancelIoEx(m_handle.Get(), &overlapped);
    }
  }
  if (!GetOverlappedResult(m_handle.Get(), &overlapped, &written, TRUE)) {
    const std::error_code error = LastSystemError();
    return error.value() == ERROR_OPERATION_ABORTED ? SystemError(ERROR_TIMEOUT) : error;
  }
  return written == size ? std::error_code() : SystemError(ERROR_MORE_DATA);
}

// ---------------------------------------------------------------------------------------
// Server

struct PipeServer::Impl {
  UniqueHandle pipe;
  UniqueHandle event;
  OVERLAPPED overlapped = {};
  bool pending = false;
  bool connecting = false;
  // While the rest of a message longer than the caller's buffer is read and dropped: the
  // bytes of it that the caller's buffer holds.
  bool dropping = false;
  size_t kept = 0;
  // The whole length of the message being read, the dropped part included.
  size_t whole = 0;
  uint8_t dropped[kPipeBufferBytes];

  ~Impl() {
    // Pending I/O writes into this record and the caller's buffer: cancel it and wait
    // for it to end before either goes away.
    if (pending) {
      DWORD unused = 0;
      CancelIoEx(pipe.Get(), &overlapped);
      GetOverlappedResult(pipe.Get(), &overlapped, &unused, TRUE);
    }
  }

  // One event per operation record, manual reset and created signalled.
  bool NewOperation() {
    event.Reset(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    overlapped = {};
    overlapped.hEvent = event.Get();
    return event.IsValid();
  }

  // A read has delivered `read` bytes and reported that the message goes on: the rest is read
  // into a scratch area and dropped, as many reads as it takes, until the message ends.
  Io DropRest(DWORD read, size_t* received) {
    if (!dropping) {
      kept = read;
      whole = 0;
    }
    whole += read;
    dropping = true;
    for (;;) {
      if (ReadFile(pipe.Get(), dropped, sizeof dropped, &read, &overlapped)) {
        whole += read;
        break;
      }
      const DWORD error = GetLastError();
      if (error == ERROR_MORE_DATA) {
        GetOverlappedResult(pipe.Get(), &overlapped, &read, FALSE);
        whole += read;
        continue;
      }
      if (error == ERROR_IO_PENDING) {
        pending = true;
        return Io::kPending;
      }
      break;  // the next read reports what went wrong; what was kept is delivered
    }
    return EndDropping(received);
  }

  // Starts waiting for a client, or takes the one that is connected already.
  Io Connect(std::error_code* failure) {
    if (!NewOperation()) {
      *failure = LastSystemError();
      return Io::kFailed;
    }
    // An overlapped connect always reports through the last error.
    const BOOL connected = ConnectNamedPipe(pipe.Get(), &overlapped);
    const std::error_code error =
        connected ? SystemError(ERROR_INVALID_FUNCTION) : LastSystemError();
    switch (error.value()) {
      case ERROR_IO_PENDING:
        pending = true;
        connecting = true;
        return Io::kPending;
      case ERROR_PIPE_CONNECTED:
      // A client that connected and has closed its end already, before the connect was asked
      // for: what it wrote is still there to be read.
      case ERROR_NO_DATA:
        SetEvent(event.Get());
        return Io::kDone;
      default:
        *failure = error;
        return Io::kFailed;
    }
  }

  Io EndDropping(size_t* received) {
    dropping = false;
    if (received) *received = kept;
    return Io::kDone;
  }
};

PipeServer::PipeServer(const RuntimeFolder& folder) : m_folder(folder) {}
PipeServer::~PipeServer() = default;

std::error_code PipeServer::Create(const std::wstring& pipeName) {
  Close();
  // This machine's clients of this user only; a pipe of this name that someone else made
  // first is refused rather than joined.
  PrivateSecurity security;
  if (const std::error_code error = security.Init()) return error;
  UniqueHandle pipe(CreateNamedPipeW(
      pipeName.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
      PIPE_UNLIMITED_INSTANCES, kPipeBufferBytes, kPipeBufferBytes, 0, security.Attributes()));
  if (!pipe) return LastSystemError();
  // Where the flag is not honoured, another instance shows that the name was taken.
  DWORD instances = 0;
  if (!GetNamedPipeHandleStateW(pipe.Get(), nullptr, &instances, nullptr, nullptr, nullptr, 0)) {
    return LastSystemError();
  }
  if (instances != 1) return SystemError(ERROR_ACCESS_DENIED);  // as the flag refuses a taken name
  m_impl = std::make_unique<Impl>();
  m_impl->pipe = std::move(pipe);
  return {};
}

void PipeServer::Close() { m_impl.reset(); }

std::pair<PipeServer::Io, std::error_code> PipeServer::StartConnect() {
  if (!m_impl) return {Io::kFailed, SystemError(ERROR_INVALID_HANDLE)};
  std::error_code error;
  const Io io = m_impl->Connect(&error);
  return {io, error};
}

std::pair<PipeServer::Io, std::error_code> PipeServer::StartRead(void* buffer, size_t size,
                                                                 size_t* received) {
  if (!m_impl) return {Io::kFailed, SystemError(ERROR_INVALID_HANDLE)};
  DWORD read = 0;
  if (ReadFile(m_impl->pipe.Get(), buffer, static_cast<DWORD>(size), &read, &m_impl->overlapped)) {
    *received = read;
    m_lastMessageBytes = read;
    return {Io::kDone, {}};
  }
  const std::error_code error = LastSystemError();
  switch (error.value()) {
    case ERROR_IO_PENDING:
      m_impl->pending = true;
      return {Io::kPending, {}};
    case ERROR_MORE_DATA:
      // The buffer is full and the message goes on.
      GetOverlappedResult(m_impl->pipe.Get(), &m_impl->overlapped, &read, FALSE);
      return {Dropped(m_impl->DropRest(read, received)), {}};
    default:
      return {Io::kFailed, error};
  }
}

// The pipe's access list admits this user and LocalSystem alone: nobody else connects.
std::vector<ProcessId> PipeServer::TakeRefused() { return {}; }

size_t PipeServer::BytesWaiting() const {
  DWORD bytes = 0;
  if (!m_impl || !PeekNamedPipe(m_impl->pipe.Get(), nullptr, 0, nullptr, &bytes, nullptr)) {
    return 0;
  }
  return bytes;
}

PipeServer::WaitResult PipeServer::Wait(int milliseconds, const WakeEvent& wake) {
  if (!m_impl || !m_impl->pending) return WaitResult::kReady;
  const Waited waited = WaitFor(m_impl->event.Get(), &wake, milliseconds).first;
  return waited == Waited::kFailed ? Waited::kReady : waited;
}

std::pair<PipeServer::Io, std::error_code> PipeServer::Finish(size_t* received) {
  if (!m_impl) return {Io::kFailed, SystemError(ERROR_INVALID_HANDLE)};
  DWORD transferred = 0;
  BOOL ok = GetOverlappedResult(m_impl->pipe.Get(), &m_impl->overlapped, &transferred, FALSE);
  DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  if (!ok && error == ERROR_IO_INCOMPLETE) return {Io::kPending, {}};
  m_impl->pending = false;
  if (ok && m_impl->connecting) {
    m_impl->connecting = false;
    return {Io::kDone, {}};
  }
  m_impl->connecting = false;
  if (!ok && error == ERROR_MORE_DATA) {
    return {Dropped(m_impl->DropRest(transferred, received)), {}};
  }
  if (m_impl->dropping) {
    m_impl->whole += transferred;
    return {Dropped(m_impl->EndDropping(received)), {}};
  }
  if (!ok) return {Io::kFailed, SystemError(static_cast<int>(error))};
  if (received) *received = transferred;
  m_lastMessageBytes = transferred;
  return {Io::kDone, {}};
}

PipeServer::Io PipeServer::Dropped(Io result) {
  if (result == Io::kDone) m_lastMessageBytes = m_impl->whole;
  return result;
}

}  // namespace platform
