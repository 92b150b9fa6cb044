/*
 * Turns script text into a Script: pipe settings in plain fields and the remaining directives as
 * an ordered list of actions. parse_script goes through the text once, line by line, and picks a
 * branch by the first word. The helpers above it each convert one form of argument and return
 * nothing on bad input, which parse_script turns into a ScriptError. The first error ends the
 * parse, so a caller gets a complete Script or one error, not a partial result. Nothing is sent or
 * waited for here; actions only record what to do.
 */
#include "script.h"

#include <cstdint>
#include <optional>

#include "text.h"

namespace sc {

namespace {

// These limits all fit in 32 bits, so the later casts of parsed values to std::uint32_t lose
// nothing.
constexpr std::uint64_t kMaxExitCode = 0xFFFFFFFF;
constexpr std::uint64_t kMaxSleep = 0x7FFFFFFF;
constexpr std::uint64_t kMaxSendBuffer = 0x7FFFFFFF;  // the system takes an int

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Strips spaces and tabs only. The result is a view into the caller's text, so it is valid no
// longer than that text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Accepts decimal digits with optional blanks around them; a sign, an empty argument or a value
// above max gives nothing.
std::optional<std::uint64_t> parse_unsigned(std::string_view s, std::uint64_t max) {
  s = trim(s);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit also prevents overflow: value is at most max before the next
    // multiplication. With the largest max used here, eighteen nines, the next step reaches at
    // most nineteen nines, which still fits in 64 bits. A max near the 64-bit limit would break
    // this.
    if (value > max) return std::nullopt;
  }
  return value;
}

bool is_integer(std::string_view s) {
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  // parse_unsigned tolerates blanks, so the comparison with trim(s) is what rejects "- 5" while
  // "-5" passes.
  return parse_unsigned(s, 999'999'999'999'999'999).has_value() && trim(s) == s;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An element as one message: <TAG>text</TAG> and the NUL.
std::optional<std::string> element(std::string_view tag, std::string_view text) {
  // Only the check matters here; the converted text is dropped. It has to come first because
  // pipe_message would replace bad sequences with U+FFFD instead of failing.
  if (!utf8_to_utf16(text)) return std::nullopt;
  std::string xml = "<";
  xml.append(tag).append(">").append(text).append("</").append(tag).append(">");
  return pipe_message(xml);
}

// Text with \\ \n \r \t \e \uHHHH escapes as UTF-16 code units.
std::optional<std::u16string> unescape(std::string_view text) {
  std::u16string out;
  std::string literal;
  // Plain bytes gather in literal and are decoded together, so a multi-byte character is never
  // converted in pieces. Each escape and the end of the text flush them, which keeps the output in
  // order.
  auto flush = [&] {
    auto units = utf8_to_utf16(literal);
    literal.clear();
    if (!units) return false;
    out += *units;
    return true;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      literal += text[i];
      continue;
    }
    // Steps from the backslash to the escape letter; a backslash at the very end has none and is
    // an error.
    if (!flush() || ++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\':
        out += u'\\';
        break;
      case 'n':
        out += u'\n';
        break;
      case 'r':
        out += u'\r';
        break;
      case 't':
        out += u'\t';
        break;
      case 'e':
        out += u'\x1B';
        break;
      case 'u': {
        if (text.size() - i - 1 < 4) return std::nullopt;
        unsigned unit = 0;
        for (int k = 1; k <= 4; ++k) {
          const int digit = hex_digit(text[i + static_cast<std::size_t>(k)]);
          if (digit < 0) return std::nullopt;
          unit = unit * 16 + static_cast<unsigned>(digit);
        }
        // The unit is added unchecked, so a surrogate pair can be written as two escapes, and a
        // lone surrogate is possible too.
        out += static_cast<char16_t>(unit);
        // Moves to the last digit; the loop's own ++i then steps past it.
        i += 4;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  if (!flush()) return std::nullopt;
  return out;
}

std::optional<std::string> hex_bytes(std::string_view text) {
  std::string out;
  // The first digit of an unfinished pair, or -1 when none is pending. Blanks do not reset it, so
  // "4 1" and "41" both give the byte 0x41 (4 * 16 + 1).
  int high = -1;
  for (const char c : text) {
    if (is_blank(c)) continue;
    const int digit = hex_digit(c);
    if (digit < 0) return std::nullopt;
    if (high < 0) {
      high = digit;
    } else {
      out += static_cast<char>(high * 16 + digit);
      high = -1;
    }
  }
  // An odd number of digits leaves one pending. Empty text passes and gives an empty message.
  if (high >= 0) return std::nullopt;
  return out;
}

std::optional<StopRule> parse_stop_rule(std::string_view text) {
  text = trim(text);
  if (text == "ignore") return StopRule{true, 0};
  // The size test must precede text[4]. Since text is trimmed, a bare "exit" fails here, as does
  // "exit5".
  if (text.substr(0, 4) != "exit" || text.size() < 5 || !is_blank(text[4])) return std::nullopt;
  const auto code = parse_unsigned(text.substr(5), kMaxExitCode);
  if (!code) return std::nullopt;
  return StopRule{false, static_cast<std::uint32_t>(*code)};
}

Action send(std::string message) {
  Action action;
  action.kind = Action::Kind::send;
  action.message = std::move(message);
  return action;
}

}  // namespace

std::variant<Script, ScriptError> parse_script(std::string_view text) {
  // A BOM left in place would become part of the first word or hide a leading '#'.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

  Script script;
  bool settings_only = true;  // nothing but settings so far
  bool sent = false;          // a line that sends or closes the status pipe came
  int number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a newline. Adding 1 to npos would wrap to 0, remove nothing and loop
    // forever.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    auto fail = [&](std::string reason) {
      return ScriptError{number, std::string(line), std::move(reason)};
    };

    std::string_view rest = line;
    while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
    if (rest.empty() || rest.front() == '#') continue;
    std::size_t word_end = 0;
    while (word_end < rest.size() && !is_blank(rest[word_end])) ++word_end;
    const std::string_view word = rest.substr(0, word_end);
    // Drops just one blank after the word, so "step  a" with two spaces sends " a". Branches that
    // don't want blanks trim arg themselves.
    const std::string_view arg =
        word_end < rest.size() ? rest.substr(word_end + 1) : std::string_view();

    const bool setting = word == "on-stop" || word == "command-pipe" || word == "status";
    if (word == "step" || word == "error" || word == "progress") {
      std::optional<std::string> message;
      if (word == "progress") {
        if (is_integer(trim(arg))) message = element("PROGRESS", trim(arg));
      } else {
        message = element(word == "step" ? "OPERATION" : "ERROR", arg);
      }
      if (!message)
        return fail(word == "progress" ? "progress needs an integer" : "text is not UTF-8");
      script.actions.push_back(send(std::move(*message)));
      sent = true;
    } else if (word == "send" || word == "send-nonul") {
      auto units = unescape(arg);
      if (!units) return fail("bad escape or text that is not UTF-8");
      // Added before the conversion so that the NUL becomes a full two-byte code unit.
      if (word == "send") *units += u'\0';
      script.actions.push_back(send(to_utf16le(*units)));
      sent = true;
    } else if (word == "send-raw") {
      auto bytes = hex_bytes(arg);
      if (!bytes) return fail("send-raw needs pairs of hex digits");
      script.actions.push_back(send(std::move(*bytes)));
      sent = true;
    } else if (word == "sleep" || word == "exit" || word == "lend-status") {
      const auto value = parse_unsigned(arg, word == "exit" ? kMaxExitCode : kMaxSleep);
      if (!value)
        return fail(word == "exit" ? "exit needs a code"
                                   : std::string(word) + " needs milliseconds");
      Action action;
      action.kind = word == "sleep"  ? Action::Kind::sleep
                    : word == "exit" ? Action::Kind::exit
                                     : Action::Kind::lend_status;
      action.number = static_cast<std::uint32_t>(*value);
      script.actions.push_back(action);
    } else if (word == "close-status" && trim(arg).empty()) {
      Action action;
      action.kind = Action::Kind::close_status;
      script.actions.push_back(action);
      sent = true;
    } else if ((word == "helper" || word == "helper-orphan") && !trim(arg).empty()) {
      Action action;
      action.kind = Action::Kind::helper;
      action.message = std::string(trim(arg));
      action.number = word == "helper-orphan" ? 1 : 0;
      script.actions.push_back(action);
    } else if (word == "wait-file" && !trim(arg).empty()) {
      Action action;
      action.kind = Action::Kind::wait_file;
      // Unlike the helper session, the path is stored untrimmed, so extra blanks become part of
      // it.
      action.message = std::string(arg);
      script.actions.push_back(action);
    } else if (word == "helper-wait" && trim(arg).empty()) {
      Action action;
      action.kind = Action::Kind::helper_wait;
      script.actions.push_back(action);
    } else if (word == "on-stop") {
      const auto rule = parse_stop_rule(arg);
      if (!rule) return fail("on-stop needs 'exit <code>' or 'ignore'");
      Action action;
      action.kind = Action::Kind::on_stop;
      action.stop_rule = *rule;
      script.actions.push_back(action);
      // Among the leading settings the last on-stop wins. The rule is also queued as an action,
      // whatever its position.
      if (settings_only) script.initial_stop_rule = *rule;
    } else if (word == "command-pipe" || word == "status") {
      // Only lines that set sent block these settings; they may still follow a sleep or a helper
      // line.
      if (sent) return fail(std::string(word) + " must come before anything that sends");
      if (word == "status" && trim(arg) == "none") {
        script.connect_status = false;
      } else if (word == "status" && trim(arg).substr(0, 12) == "send-buffer ") {
        const auto value = parse_unsigned(trim(arg).substr(12), kMaxSendBuffer);
        if (!value) return fail("status send-buffer needs a size in bytes");
        script.status_send_buffer = static_cast<std::uint32_t>(*value);
      } else if (word == "command-pipe" && (trim(arg) == "stream" || trim(arg) == "message")) {
        script.command_pipe_stream = trim(arg) == "stream";
      } else if (word == "command-pipe" && trim(arg) == "none") {
        script.command_pipe = false;
      } else if (word == "command-pipe" && trim(arg) == "unread") {
        script.command_pipe_unread = true;
      } else if (word == "command-pipe" && trim(arg).substr(0, 7) == "buffer ") {
        const auto value = parse_unsigned(trim(arg).substr(7), kMaxSendBuffer);
        if (!value) return fail("command-pipe buffer needs a size in bytes");
        script.command_pipe_buffer = static_cast<std::uint32_t>(*value);
      } else if (word == "command-pipe" && trim(arg).substr(0, 6) == "delay ") {
        const auto value = parse_unsigned(trim(arg).substr(6), kMaxSleep);
        if (!value) return fail("command-pipe delay needs milliseconds");
        script.command_pipe_delay_ms = static_cast<std::uint32_t>(*value);
      } else {
        return fail("unknown setting");
      }
    } else {
      return fail("unknown directive");
    }
    // Reached only by lines that hold a directive, so blank lines and comments do not end the
    // leading run of settings.
    if (!setting) settings_only = false;
  }
  return script;
}

}  // namespace sc
