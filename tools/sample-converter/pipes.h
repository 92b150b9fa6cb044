// The platform layer of the sample converter: its two pipes and the few
// facts about the process that differ between systems. pipes_posix.cpp and
// pipes_win32.cpp implement it.
//
// Pipe names have the form \\.\pipe\NAME. On Windows they are named pipes;
// elsewhere NAME is a Unix-domain SOCK_SEQPACKET socket in $XDG_RUNTIME_DIR
// (when that is an absolute path) or /tmp. One message is one record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sc {

// The folder that holds the running executable.
std::filesystem::path executable_dir();

// The value of an environment variable, when set and not empty.
std::optional<std::filesystem::path> environment_path(const char* name);

// A path as UTF-8 text.
std::string path_to_utf8(const std::filesystem::path& path);

// What the process inherited from whoever started it, as log lines: its open descriptors
// and its blocked and ignored signals. Empty where the system does not tell.
std::vector<std::string> inherited_state();

// This process's number.
unsigned long current_pid();

// Waits, ten seconds at most, until `parent`, the process that started this one, has ended.
void wait_for_parent_to_end(unsigned long parent);

// A process started from this program's own executable, with `args` after its path, inheriting
// nothing but the environment. Waited for and let go by wait(), or let go unwaited by the
// destructor. Throws PipeError when it cannot start.
class SelfProcess {
 public:
  explicit SelfProcess(const std::vector<std::string>& args);
  ~SelfProcess();
  SelfProcess(SelfProcess&& other) noexcept;
  SelfProcess& operator=(SelfProcess&&) = delete;
  SelfProcess(const SelfProcess&) = delete;
  SelfProcess& operator=(const SelfProcess&) = delete;

  unsigned long pid() const { return pid_; }
  void wait();

 private:
  unsigned long pid_ = 0;
  void* handle_ = nullptr;  // Windows: the process handle
};

class PipeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The command pipe: the converter serves it, the front end connects and
// writes commands. One client is accepted; its messages are read on a thread
// of the pipe's own.
class CommandPipe {
 public:
  using Handler = std::function<void(const std::string& message)>;

  // Creates the pipe and makes it wait for its client. `stream` makes it a
  // byte stream instead of a message pipe; `buffer` is the size of its
  // buffers, where the pipe's server sets them. Throws PipeError.
  CommandPipe(const std::string& pipe_name, bool stream, std::uint32_t buffer = 4096);
  // Stops the reader, closes the pipe and removes what the pipe left behind.
  ~CommandPipe();
  CommandPipe(const CommandPipe&) = delete;
  CommandPipe& operator=(const CommandPipe&) = delete;

  // Accepts the client and hands each message to `on_message`, on the
  // reader thread, until the client goes or the pipe is destroyed.
  void start(Handler on_message);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The status pipe: the front end serves it, the converter connects and
// writes status messages.
class StatusPipe {
 public:
  enum class Attempt { connected, not_yet, failed };

  StatusPipe();
  ~StatusPipe();
  StatusPipe(const StatusPipe&) = delete;
  StatusPipe& operator=(const StatusPipe&) = delete;

  // The send buffer to ask for on connecting (0: the system's default); ignored where the
  // system gives the writer none to set.
  void set_send_buffer(std::size_t bytes);
  // One attempt to connect. not_yet: the pipe does not exist yet or is busy.
  Attempt try_connect(const std::string& pipe_name);
  // Writes one message; false when not connected or the front end is gone.
  bool send(std::string_view message);
  // Starts a process that holds this connection open for `ms` milliseconds, sending nothing,
  // and ends then (on Windows: this program again, as /Hold <ms>, given the connection).
  // False when it cannot start.
  bool lend(std::uint32_t ms);
  void close();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sc
