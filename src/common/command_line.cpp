/*
 * Quotes values for a Windows command line and splits such a line again. Backslashes matter only
 * in a run that meets a quote, so both functions count a run first and decide at the character
 * after it.
 */
#include "common/command_line.h"

namespace common {

std::wstring EscapeForQuotes(std::wstring_view value) {
  std::wstring out;
  out.reserve(value.size() + 2);
  size_t backslashes = 0;
  for (wchar_t c : value) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // One backslash and a quote become three backslashes and a quote, which the splitter reads
      // as one backslash and a literal quote.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // The caller's closing quote comes next; undoubled, a final backslash would make it literal.
  out.append(backslashes * 2, L'\\');
  return out;
}

std::vector<std::wstring> SplitCommandLine(std::wstring_view line) {
  std::vector<std::wstring> args;
  size_t i = 0;
  auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };

  // The program name.
  std::wstring program;
  bool quoted = false;
  for (; i < line.size(); ++i) {
    wchar_t c = line[i];
    if (c == L'"') {
      quoted = !quoted;
    } else if (blank(c) && !quoted) {
      break;
    } else {
      program.push_back(c);
    }
  }
  // Added even when empty, so the result always has a first element.
  args.push_back(std::move(program));

  for (;;) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i >= line.size()) break;
    std::wstring arg;
    quoted = false;
    while (i < line.size()) {
      wchar_t c = line[i];
      if (c == L'\\') {
        size_t count = 0;
        while (i < line.size() && line[i] == L'\\') {
          ++count;
          ++i;
        }
        if (i < line.size() && line[i] == L'"') {
          arg.append(count / 2, L'\\');
          // After an even count the quote stays unread, and the next pass treats it as a
          // delimiter.
          if (count % 2 == 1) {
            arg.push_back(L'"');
            ++i;
          }
        } else {
          arg.append(count, L'\\');
        }
        continue;
      }
      if (c == L'"') {
        // Quoting stays on: "a""b" gives a"b.
        if (quoted && i + 1 < line.size() && line[i + 1] == L'"') {
          arg.push_back(L'"');
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if (blank(c) && !quoted) break;
      arg.push_back(c);
      ++i;
    }
    // An argument written as "" is kept as an empty text.
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace common
