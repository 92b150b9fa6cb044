/*
 * Gives the converter its pipes and process facts on Windows, using named pipes and the Win32
 * process calls. The command pipe is created for overlapped use, so its reader thread can wait for
 * the client and for a cancel event at the same time; the destructor sets that event and joins the
 * thread before the handles close. The status pipe is opened as an ordinary blocking client for
 * writing. Text is UTF-8 in the rest of the program and is converted to UTF-16 at the system
 * calls.
 */
#include <windows.h>

#include <thread>
#include <utility>
#include <vector>

#include "pipes.h"
#include "text.h"

namespace sc {

std::vector<std::string> inherited_state() { return {}; }

namespace {

class Handle {
 public:
  Handle() = default;
  // CreateFileW and CreateNamedPipeW report failure as INVALID_HANDLE_VALUE, CreateEventW as null.
  // Turning the first into null lets one test serve them all.
  explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ~Handle() { reset(); }

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  void reset() {
    if (handle_ != nullptr) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// Text that utf8_to_utf16 gives no result for becomes an empty string. Copying unit by unit works
// because wchar_t has 16 bits on Windows.
std::wstring widen(std::string_view utf8) {
  const std::u16string units = utf8_to_utf16(utf8).value_or(std::u16string());
  return std::wstring(units.begin(), units.end());
}

std::string narrow(std::wstring_view wide) {
  return utf16_to_utf8(std::u16string(wide.begin(), wide.end()));
}

// Reads the thread's last error, so it must be called before another system call replaces it.
PipeError system_error(const std::string& what) {
  return PipeError(what + ": Windows error " + std::to_string(::GetLastError()));
}

}  // namespace

unsigned long current_pid() { return ::GetCurrentProcessId(); }

void wait_for_parent_to_end(unsigned long parent) {
  // A parent that cannot be opened has ended already.
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(parent));
  if (process == nullptr) return;
  WaitForSingleObject(process, 10000);
  CloseHandle(process);
}

namespace {

// One argument as the C runtime splits a command line: in quotes, with a quote and the
// backslashes before it escaped.
std::wstring quoted(const std::wstring& arg) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote. There they are doubled and one more escapes the
    // quote, so one backslash and a quote become three backslashes and a quote; before other
    // characters they stay as they are.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

std::wstring module_path() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) return std::wstring();
    // A result that was cut short returns the full buffer size, so only a smaller length is
    // complete. Otherwise the buffer doubles, from 260 to 520 and so on.
    if (length < name.size()) {
      name.resize(length);
      return name;
    }
    name.resize(name.size() * 2);
  }
}

}  // namespace

SelfProcess::SelfProcess(const std::vector<std::string>& args) {
  const std::wstring path = module_path();
  // The path is given twice: as the program to run and, quoted, as the first word of the command
  // line, which the new process sees as args[0].
  std::wstring line = quoted(path);
  for (const std::string& arg : args) line += L" " + quoted(widen(arg));
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  // CreateProcessW may write to the command line, so it gets the string's own buffer. FALSE keeps
  // inheritable handles from passing to the new process.
  if (!::CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
    throw PipeError("CreateProcessW");
  }
  ::CloseHandle(info.hThread);
  // The open handle is what wait() needs; it also keeps the process number from being used again.
  handle_ = info.hProcess;
  pid_ = info.dwProcessId;
}

SelfProcess::~SelfProcess() {
  if (handle_ != nullptr) ::CloseHandle(handle_);
}

SelfProcess::SelfProcess(SelfProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)), handle_(std::exchange(other.handle_, nullptr)) {}

// The handle is cleared after the wait, so a second call and the destructor do nothing more.
void SelfProcess::wait() {
  if (handle_ == nullptr) return;
  ::WaitForSingleObject(handle_, INFINITE);
  ::CloseHandle(handle_);
  handle_ = nullptr;
}

// Same growing buffer as module_path(); an empty path means the name could not be read.
std::filesystem::path executable_dir() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) return std::filesystem::path();
    if (length < name.size()) {
      name.resize(length);
      return std::filesystem::path(name).parent_path();
    }
    name.resize(name.size() * 2);
  }
}

std::optional<std::filesystem::path> environment_path(const char* name) {
  const std::wstring wide_name = widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                   static_cast<DWORD>(value.size()));
    // A variable that is not set and one that is empty both give 0, which fits the promise of "set
    // and not empty".
    if (length == 0) return std::nullopt;
    if (length < value.size()) {
      value.resize(length);
      return std::filesystem::path(value);
    }
    // For a buffer that is too small, length counts the terminator: a value of 300 characters
    // returns 301, and the next call returns 300, which is below the new size. The loop also
    // covers a value that grows in between.
    value.resize(length);
  }
}

std::string path_to_utf8(const std::filesystem::path& path) { return narrow(path.native()); }

struct CommandPipe::Impl {
  Handle pipe;
  Handle cancel;  // set when the pipe is being destroyed
  std::thread reader;

  // The event must be set before the join, as the reader may be waiting without a time limit for a
  // client or a message.
  ~Impl() {
    if (reader.joinable()) {
      ::SetEvent(cancel.get());
      reader.join();
    }
  }

  // Takes an overlapped operation on the pipe that this thread started to
  // its end. Returns its Win32 error: 0 on success, ERROR_OPERATION_ABORTED
  // when the pipe is being destroyed.
  DWORD complete(BOOL started, OVERLAPPED& overlapped, DWORD& bytes) const {
    bytes = 0;
    if (!started) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_IO_PENDING && error != ERROR_MORE_DATA) return error;
      if (error == ERROR_IO_PENDING) {
        const HANDLE waits[2] = {overlapped.hEvent, cancel.get()};
        // If both are signalled, the lower index is returned, so a finished operation wins over
        // the cancel. After CancelIo the result is still waited for, because the system may use
        // the OVERLAPPED and the buffer until the operation has ended.
        if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
          ::CancelIo(pipe.get());
          ::GetOverlappedResult(pipe.get(), &overlapped, &bytes, TRUE);
          return ERROR_OPERATION_ABORTED;
        }
      }
    }
    // Also reached when the call finished at once. The byte count is taken here in each case, and
    // a long message reports ERROR_MORE_DATA here along with the bytes it did deliver.
    if (::GetOverlappedResult(pipe.get(), &overlapped, &bytes, TRUE)) return 0;
    return ::GetLastError();
  }

  void read_messages(const Handler& on_message) const {
    const Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return;
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    DWORD bytes = 0;
    const DWORD connected =
        complete(::ConnectNamedPipe(pipe.get(), &overlapped), overlapped, bytes);
    // ERROR_NO_DATA: the client came and went already; what it wrote may
    // still be there to read.
    if (connected != 0 && connected != ERROR_PIPE_CONNECTED && connected != ERROR_NO_DATA) return;

    std::vector<char> buffer(4096);
    std::string message;
    for (;;) {
      // Each read starts with a cleared structure but the same event, which ReadFile resets when
      // it begins.
      overlapped = OVERLAPPED{};
      overlapped.hEvent = event.get();
      const BOOL started = ::ReadFile(pipe.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                      nullptr, &overlapped);
      const DWORD error = complete(started, overlapped, bytes);
      if (error != 0 && error != ERROR_MORE_DATA) return;
      message.append(buffer.data(), bytes);
      // A message of 10000 bytes arrives as 4096, 4096 and 1808 bytes and is handed over once,
      // after the third read. A byte stream never reports more data, so there each read is handed
      // over by itself.
      if (error == ERROR_MORE_DATA) continue;  // the rest of a long message follows
      on_message(message);
      message.clear();
    }
  }
};

CommandPipe::CommandPipe(const std::string& pipe_name, bool stream, std::uint32_t buffer)
    : impl_(std::make_unique<Impl>()) {
  const DWORD mode =
      stream ? PIPE_TYPE_BYTE | PIPE_READMODE_BYTE : PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE;
  // With FILE_FLAG_FIRST_PIPE_INSTANCE creation fails if the name is already in use, instead of
  // joining another server's pipe. The limit of 1 instance below admits a single client.
  const DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE;
  impl_->pipe = Handle(::CreateNamedPipeW(widen(pipe_name).c_str(), open_mode, mode | PIPE_WAIT, 1,
                                          buffer, buffer, 0, nullptr));
  if (!impl_->pipe) throw system_error("CreateNamedPipeW " + pipe_name);
  // A manual-reset event: once set it stays set, so each later wait of the reader sees it too.
  impl_->cancel = Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!impl_->cancel) throw system_error("CreateEventW");
}

CommandPipe::~CommandPipe() = default;

void CommandPipe::start(Handler on_message) {
  // The raw pointer stays valid because the Impl destructor joins this thread first.
  impl_->reader = std::thread([impl = impl_.get(), on_message = std::move(on_message)] {
    impl->read_messages(on_message);
  });
}

struct StatusPipe::Impl {
  Handle pipe;
};

StatusPipe::StatusPipe() : impl_(std::make_unique<Impl>()) {}
StatusPipe::~StatusPipe() = default;

// The server of a named pipe sets its buffers; a writer waits for room.
void StatusPipe::set_send_buffer(std::size_t) {}

// The stored handle is not inheritable, so an inheritable duplicate is made for the new process.
// TRUE in CreateProcessW passes it on, and it stays open there until that process ends.
bool StatusPipe::lend(std::uint32_t ms) {
  HANDLE inheritable = nullptr;
  if (!impl_->pipe ||
      !::DuplicateHandle(::GetCurrentProcess(), impl_->pipe.get(), ::GetCurrentProcess(),
                         &inheritable, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return false;
  }
  // Closes this process's duplicate on each return; by then the new process has its own. Left
  // open, it would keep the connection alive after close().
  const Handle lent(inheritable);
  const std::wstring path = module_path();
  // run() looks for /Hold as the first word after the path. The new process never uses the handle;
  // it only sleeps and exits.
  std::wstring line = quoted(path) + L" /Hold " + std::to_wstring(ms);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (!::CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &info)) {
    return false;
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return true;
}

StatusPipe::Attempt StatusPipe::try_connect(const std::string& pipe_name) {
  const std::wstring name = widen(pipe_name);
  // Opened without the overlapped flag, so send() blocks until the write is done.
  Handle pipe(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  if (pipe) {
    impl_->pipe = std::move(pipe);
    return Attempt::connected;
  }
  switch (::GetLastError()) {
    // No server has created the pipe yet, so the caller may try again.
    case ERROR_FILE_NOT_FOUND:
      return Attempt::not_yet;
    // The pipe exists but has no free instance. This waits up to 20 ms for one and leaves the new
    // attempt to the caller.
    case ERROR_PIPE_BUSY:
      ::WaitNamedPipeW(name.c_str(), 20);
      return Attempt::not_yet;
    default:
      return Attempt::failed;
  }
}

// True only when the whole message was written.
bool StatusPipe::send(std::string_view message) {
  if (!impl_->pipe) return false;
  DWORD written = 0;
  return ::WriteFile(impl_->pipe.get(), message.data(), static_cast<DWORD>(message.size()),
                     &written, nullptr) &&
         written == message.size();
}

void StatusPipe::close() { impl_->pipe.reset(); }

}  // namespace sc
