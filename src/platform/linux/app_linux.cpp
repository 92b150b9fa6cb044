/*
 * Answers from /proc, the C library and the compiled string table; the functions share no state,
 * and text that cannot be had comes back empty.
 */
#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "common/text.h"
#include "platform/app.h"
#include "platform/handle.h"
#include "platform/linux/read_all.h"

namespace platform {

std::pair<ProcessStart, std::error_code> QueryProcessStart() {
  // The command line is for information only: without /proc it is left empty.
  std::string raw;
  const UniqueHandle file(::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC));
  if (file) posix::ReadAll(file.Get(), raw.max_size(), &raw);
  while (!raw.empty() && raw.back() == '\0') raw.pop_back();
  // The kernel separates arguments with NULs: "a\0b c\0" becomes "a b c", so argument bounds are
  // lost.
  for (char& c : raw) {
    if (c == '\0') c = ' ';
  }
  static const char kImage = 0;  // any address inside the program stands for its module
  return {ProcessStart{&kImage, common::FromUtf8(raw)}, {}};
}

// Buffered stdio output is not flushed either.
void EndProcessNow(int exitCode) { ::_exit(exitCode); }

std::wstring LocalTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // Stays empty when the conversion fails; the usual result takes 19 characters and a NUL.
  char text[32] = "";
  if (::localtime_r(&now, &local) != nullptr) {
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  }
  return common::FromUtf8(text);
}

// -1 gives 255, and 256 gives 0.
int ExitStatusOf(int result) { return result & 0xFF; }

std::wstring LoadResourceText(unsigned id) {
  // With duplicate ids the first entry wins.
  for (const CompiledString& entry : CompiledStringTable()) {
    if (entry.id == id) return common::FromUtf8(entry.utf8);
  }
  return {};
}

}  // namespace platform
