// Session scripts: what the sample converter does once its pipes are set up.
//
// One directive per line; blank lines and lines whose first non-blank
// character is '#' are skipped; CRLF line ends and a leading UTF-8 BOM are
// accepted. The text after the directive word and one space is taken as it
// stands.
//
//   step <text>          <OPERATION>text</OPERATION>
//   error <text>         <ERROR>text</ERROR>
//   progress <n>         <PROGRESS>n</PROGRESS>  (n: a decimal integer, may be negative)
//   send <text>          text with escapes \\ \n \r \t \e \uHHHH, then NUL
//   send-nonul <text>    the same without the NUL
//   send-raw <hex>       exactly these bytes as one message (spaces allowed)
//   sleep <ms>           pause; a stop request cuts it short when it exits
//   exit <code>          exit at once
//   on-stop exit <code>  on "<STOP>": report "Stopped on request", exit (default: exit 3)
//   on-stop ignore       on "<STOP>": carry on
//   command-pipe stream  serve the command pipe as a byte stream (the wrong kind)
//   command-pipe message serve it as message pipe (the default)
//   command-pipe delay <ms>  wait that long before creating the command pipe
//   command-pipe none    never create the command pipe (no stop request can reach it)
//   command-pipe unread  create it, but never take its client nor read it
//   command-pipe buffer <bytes>  the command pipe's buffers (Windows; 4096 by default)
//   status none          never connect to the status pipe
//   status send-buffer <bytes>  ask the system for a send buffer of this size on the status
//                        connection, so that many messages can wait in it (where the
//                        system has one to set: Unix sockets)
//   close-status         close the status connection now
//   helper <session>     start a helper: this program again, which connects to the status
//                        pipe itself and plays the script of that session (a script of its
//                        own: its command-pipe settings and stop rules do not apply); the
//                        script goes on at once
//   helper-orphan <session>  the same, started through a process that ends at once, so
//                        that the helper's parent has ended before it runs
//   helper-wait          wait for every helper started by "helper" to end
//   lend-status <ms>     start a process that holds the status connection open for that
//                        long, sending nothing; the script goes on at once
//   wait-file <path>     wait until a file of that path exists (a stop request cuts it
//                        short when it exits)
//
// command-pipe and status configure the pipes before the script plays, so
// they must come before the first line that sends or closes the status pipe.
// The on-stop rule in force at the first line that is not one of these
// settings also covers the wait for the status pipe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sc {

struct StopRule {
  bool ignore = false;
  std::uint32_t exit_code = 3;
};

struct Action {
  enum class Kind {
    send,
    sleep,
    exit,
    on_stop,
    close_status,
    helper,
    helper_wait,
    wait_file,
    lend_status
  };
  Kind kind = Kind::send;
  std::string
      message;  // send: the exact bytes of one message; helper: the session; wait_file: the path
  // sleep, lend_status: milliseconds; exit: the exit code; helper: 1 if orphan
  std::uint32_t number = 0;
  StopRule stop_rule;  // on_stop
};

struct Script {
  bool command_pipe = true;
  bool command_pipe_stream = false;
  std::uint32_t command_pipe_delay_ms = 0;
  bool command_pipe_unread = false;
  std::uint32_t command_pipe_buffer = 4096;
  bool connect_status = true;
  std::uint32_t status_send_buffer = 0;  // 0: the system's default
  StopRule initial_stop_rule;
  std::vector<Action> actions;
};

struct ScriptError {
  int line = 0;      // 1-based
  std::string text;  // the line as written
  std::string reason;
};

std::variant<Script, ScriptError> parse_script(std::string_view text);

}  // namespace sc
