// Sample converter: stands in for the conversion program in demos and
// end-to-end tests of the command line helper. It takes the same command
// line, serves the command pipe, writes to the status pipe and plays a
// session script found in the folder "sessions" beside the executable.
//
//   Lumaxel.exe /Session:<name> /Pipe_Command:\\.\pipe\<X>_Command /Pipe_Status:\\.\pipe\<X>_Status
//
// Exit codes: 0 the script ran to its end, 1 bad command line or bad script,
// 2 unknown session, 3 stopped on request (unless the script says other),
// 4 the command pipe could not be created, or whatever the script's exit
// line says.
//
// With SAMPLE_CONVERTER_LOG naming a file, each step is appended to it as a
// line: argv0=, arg=, runtime-dir= (its XDG_RUNTIME_DIR), cwd=, session= or unknown-session (or
// bad-script <n>: <line>), command-pipe=ready (or command-pipe=failed <why>, or
// command-pipe=none), status=connected or status=absent, command=<text> bytes=<n> for each
// command, exit=<code>. A script's helpers (see script.h) log helper-pid=, helper-status= and
// helper-exit=, and helper-wait logs helpers=ended.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#ifdef _WIN32
#include <cwchar>
#endif

#include "pipes.h"
#include "script.h"
#include "text.h"

namespace sc {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStatusPatience = std::chrono::seconds(10);
constexpr auto kStatusRetry = std::chrono::milliseconds(20);
constexpr auto kFileRetry = std::chrono::milliseconds(10);
constexpr int kBadCommandLine = 1;
constexpr int kBadScript = 1;
constexpr int kUnknownSession = 2;
constexpr int kNoCommandPipe = 4;

class Log {
 public:
  explicit Log(const std::optional<std::filesystem::path>& file) {
    if (file) out_.open(*file, std::ios::app | std::ios::binary);
  }

  void line(std::string_view text) {
    const std::lock_guard lock(mutex_);
    if (!out_.is_open()) return;
    out_ << text << '\n';
    out_.flush();
  }

 private:
  std::mutex mutex_;
  std::ofstream out_;
};

// Stop requests from the command pipe's reader thread to the player.
class StopRequests {
 public:
  void post() {
    {
      const std::lock_guard lock(mutex_);
      ++pending_;
    }
    changed_.notify_all();
  }

  // Whether a request came since the last look.
  bool take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(pending_, 0) > 0;
  }

  // Waits until a request comes (true) or the deadline passes (false).
  bool wait_until(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [this] { return pending_ > 0; });
    return std::exchange(pending_, 0) > 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int pending_ = 0;
};

struct Options {
  std::string session;
  std::string command_pipe;
  std::string status_pipe;
};

// The three options, in any order, each once. Words that are no option are skipped.
std::optional<Options> parse_options(const std::vector<std::string>& args) {
  Options options;
  bool session = false;
  bool command = false;
  bool status = false;
  auto take = [](const std::string& arg, std::string_view prefix, bool& seen, std::string& value) {
    if (arg.compare(0, prefix.size(), prefix) != 0) return false;
    if (seen) return false;
    seen = true;
    value = arg.substr(prefix.size());
    return true;
  };
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.empty() || arg[0] != '/') continue;
    if (!take(arg, "/Session:", session, options.session) &&
        !take(arg, "/Pipe_Command:", command, options.command_pipe) &&
        !take(arg, "/Pipe_Status:", status, options.status_pipe)) {
      return std::nullopt;
    }
  }
  if (!session || !command || !status) return std::nullopt;
  if (!pipe_leaf(options.command_pipe) || !pipe_leaf(options.status_pipe)) return std::nullopt;
  return options;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(content).str();
}

std::string command_text(const std::string& message) {
  std::u16string units = from_utf16le(message);
  units.erase(std::min(units.find(u'\0'), units.size()));
  return utf16_to_utf8(units);
}

// The helpers a script starts: this program again, in helper mode, on the same status pipe.
class Helpers {
 public:
  Helpers(std::string status_pipe, Log& log) : status_pipe_(std::move(status_pipe)), log_(log) {}

  void start(const std::string& session, bool orphan) {
    std::vector<std::string> args = {"/Helper:" + session, "/Pipe_Status:" + status_pipe_};
    if (orphan) args.insert(args.begin(), "/Orphan");
    try {
      SelfProcess helper(args);
      // The go-between of an orphan ends at once; its helper runs on.
      if (orphan) {
        helper.wait();
      } else {
        running_.push_back(std::move(helper));
      }
    } catch (const PipeError& e) {
      log_.line(std::string("helper=failed ") + e.what());
    }
  }

  void wait_all() {
    for (SelfProcess& helper : running_) helper.wait();
    running_.clear();
    log_.line("helpers=ended");
  }

 private:
  std::string status_pipe_;
  Log& log_;
  std::vector<SelfProcess> running_;
};

class Player {
 public:
  Player(const Script& script, StatusPipe& status, StopRequests& stops, Helpers* helpers = nullptr)
      : script_(script),
        status_(status),
        stops_(stops),
        helpers_(helpers),
        rule_(script.initial_stop_rule) {}

  // Connects the status pipe, retrying while it does not exist yet. Returns
  // an exit code when a stop request ends the wait.
  std::optional<std::uint32_t> connect_status(const std::string& pipe_name, bool& connected) {
    connected = false;
    const auto give_up = Clock::now() + kStatusPatience;
    for (;;) {
      const auto attempt = status_.try_connect(pipe_name);
      if (attempt == StatusPipe::Attempt::connected) connected = true;
      if (attempt != StatusPipe::Attempt::not_yet || Clock::now() >= give_up) return std::nullopt;
      if (stops_.wait_until(std::min(Clock::now() + kStatusRetry, give_up)) && !rule_.ignore)
        return rule_.exit_code;
    }
  }

  std::uint32_t play() {
    for (const Action& action : script_.actions) {
      if (stops_.take() && !rule_.ignore) return stopped();
      switch (action.kind) {
        case Action::Kind::send:
          status_.send(action.message);
          break;
        case Action::Kind::sleep: {
          const auto until = Clock::now() + std::chrono::milliseconds(action.number);
          while (Clock::now() < until) {
            if (stops_.wait_until(until) && !rule_.ignore) return stopped();
          }
          break;
        }
        case Action::Kind::exit:
          return action.number;
        case Action::Kind::on_stop:
          rule_ = action.stop_rule;
          break;
        case Action::Kind::close_status:
          status_.close();
          break;
        case Action::Kind::helper:
          if (helpers_) helpers_->start(action.message, action.number != 0);
          break;
        case Action::Kind::helper_wait:
          if (helpers_) helpers_->wait_all();
          break;
        case Action::Kind::lend_status:
          (void)status_.lend(action.number);
          break;
        case Action::Kind::wait_file: {
          std::error_code error;
          while (!std::filesystem::exists(std::filesystem::u8path(action.message), error)) {
            if (stops_.wait_until(Clock::now() + kFileRetry) && !rule_.ignore) return stopped();
          }
          break;
        }
      }
    }
    return 0;
  }

 private:
  std::uint32_t stopped() {
    status_.send(pipe_message("<OPERATION>Stopped on request</OPERATION>"));
    return rule_.exit_code;
  }

  const Script& script_;
  StatusPipe& status_;
  StopRequests& stops_;
  Helpers* helpers_;
  StopRule rule_;
};

// Everything after the log's first lines; returns the exit code.
std::uint32_t converse(const std::vector<std::string>& args, Log& log) {
  const auto options = parse_options(args);
  if (!options) return kBadCommandLine;

  std::error_code error;
  const auto session_file =
      executable_dir() / "sessions" / (encode_session_name(options->session) + ".session");
  const auto text = std::filesystem::is_regular_file(session_file, error) ? read_file(session_file)
                                                                          : std::nullopt;
  if (!text) {
    log.line("unknown-session");
    return kUnknownSession;
  }
  log.line("session=" + one_line(options->session));

  const auto parsed = parse_script(*text);
  if (const auto* bad = std::get_if<ScriptError>(&parsed)) {
    log.line("bad-script " + std::to_string(bad->line) + ": " + one_line(bad->text));
    return kBadScript;
  }
  const Script& script = std::get<Script>(parsed);

  StopRequests stops;
  std::optional<CommandPipe> command;
  if (script.command_pipe_delay_ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(script.command_pipe_delay_ms));
  }
  if (script.command_pipe) {
    try {
      command.emplace(options->command_pipe, script.command_pipe_stream,
                      script.command_pipe_buffer);
    } catch (const PipeError& e) {
      log.line(std::string("command-pipe=failed ") + e.what());
      return kNoCommandPipe;
    }
    log.line("command-pipe=ready");
    static const std::string stop_command = to_utf16le(std::u16string_view(u"<STOP>", 7));
    if (!script.command_pipe_unread) {
      command->start([&log, &stops](const std::string& message) {
        log.line("command=" + one_line(command_text(message)) +
                 " bytes=" + std::to_string(message.size()));
        if (message == stop_command) stops.post();
      });
    }
  } else {
    log.line("command-pipe=none");
  }

  StatusPipe status;
  status.set_send_buffer(script.status_send_buffer);
  Helpers helpers(options->status_pipe, log);
  Player player(script, status, stops, &helpers);
  bool connected = false;
  const auto stopped_early =
      script.connect_status ? player.connect_status(options->status_pipe, connected) : std::nullopt;
  log.line(connected ? "status=connected" : "status=absent");
  if (stopped_early) return *stopped_early;
  return player.play();
}

// A helper: /Helper:<session> /Pipe_Status:<name>. Plays the session's script on a status
// connection of its own; logs helper-pid=, helper-status=connected or absent, helper-exit=.
int run_helper(const std::vector<std::string>& args, Log& log) {
  std::string session;
  std::string status_pipe;
  for (const std::string& arg : args) {
    if (arg.rfind("/Helper:", 0) == 0) session = arg.substr(8);
    if (arg.rfind("/Pipe_Status:", 0) == 0) status_pipe = arg.substr(13);
  }
  log.line("helper-pid=" + std::to_string(current_pid()));
  // An orphan connects only once its go-between has ended: it is one by then.
  for (const std::string& arg : args) {
    if (arg.rfind("/Parent:", 0) == 0) wait_for_parent_to_end(std::stoul(arg.substr(8)));
  }
  const auto text =
      read_file(executable_dir() / "sessions" / (encode_session_name(session) + ".session"));
  const auto parsed = text ? parse_script(*text) : std::variant<Script, ScriptError>(ScriptError{});
  if (!text || std::holds_alternative<ScriptError>(parsed)) {
    log.line("helper-exit=1");
    return 1;
  }
  const Script& script = std::get<Script>(parsed);
  StopRequests stops;
  StatusPipe status;
  Player player(script, status, stops);
  bool connected = false;
  if (script.connect_status) (void)player.connect_status(status_pipe, connected);
  log.line(connected ? "helper-status=connected" : "helper-status=absent");
  const std::uint32_t code = player.play();
  log.line("helper-exit=" + std::to_string(code));
  return static_cast<int>(code);
}

int run(const std::vector<std::string>& args) {
  // The go-between of an orphan helper: starts it and ends at once.
  if (args.size() > 1 && args[1] == "/Orphan") {
    try {
      std::vector<std::string> helper_args(args.begin() + 2, args.end());
      helper_args.push_back("/Parent:" + std::to_string(current_pid()));
      SelfProcess helper(helper_args);
    } catch (const PipeError&) {
      return 1;
    }
    return 0;
  }
  // Holds the status connection it was given for a while: /Hold <ms>.
  if (args.size() > 2 && args[1] == "/Hold") {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoul(args[2])));
    return 0;
  }
  if (args.size() > 1 && args[1].rfind("/Helper:", 0) == 0) {
    Log log(environment_path("SAMPLE_CONVERTER_LOG"));
    return run_helper(args, log);
  }

  // Taken before the log adds a descriptor of its own.
  const std::vector<std::string> inherited = inherited_state();
  Log log(environment_path("SAMPLE_CONVERTER_LOG"));
  if (!args.empty()) log.line("argv0=" + one_line(args[0]));
  for (std::size_t i = 1; i < args.size(); ++i) log.line("arg=" + one_line(args[i]));
  const auto runtime_dir = environment_path("XDG_RUNTIME_DIR");
  log.line("runtime-dir=" + (runtime_dir ? path_to_utf8(*runtime_dir) : std::string()));
  for (const auto& line : inherited) log.line(line);
  std::error_code error;
  const auto cwd = std::filesystem::current_path(error);
  log.line("cwd=" + (error ? std::string() : path_to_utf8(cwd)));

  const std::uint32_t code = converse(args, log);
  log.line("exit=" + std::to_string(code));
  return static_cast<int>(code);
}

}  // namespace

}  // namespace sc

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    const wchar_t* arg = argv[i];
    args.push_back(sc::utf16_to_utf8(std::u16string(arg, arg + std::wcslen(arg))));
  }
  return sc::run(args);
}
#else
int main(int argc, char** argv) { return sc::run(std::vector<std::string>(argv, argv + argc)); }
#endif
