#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/text.h"
#include "platform/console.h"
#include "platform/error.h"
#include "platform/handle.h"
#include "platform/linux/read_all.h"
#include "platform/linux/write_all.h"
#include "platform/output_failure.h"

namespace platform {
namespace {

// Writes all of `bytes` to standard output, waiting while it is full; a failure is told once.
void WriteStandardOutput(std::string_view bytes) {
  if (const std::error_code error = posix::WriteAll(STDOUT_FILENO, bytes)) {
    ReportOutputFailureOnce(error);
  }
}

// The largest compiled description the terminal libraries load (the extended format's limit).
constexpr size_t kMaxDescriptionSize = 32 * 1024;

// The bytes of `path` when it is a regular file of at most kMaxDescriptionSize bytes; empty
// otherwise. Opened without blocking, so that a FIFO or a device in its place is only looked
// at, never waited on or read.
std::string ReadDescriptionFile(const std::string& path) {
  const UniqueHandle file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat status {};
  if (!file || ::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<unsigned long long>(status.st_size) > kMaxDescriptionSize) {
    return {};
  }
  std::string bytes;
  if (posix::ReadAll(file.Get(), kMaxDescriptionSize + 1, &bytes) != 0 ||
      bytes.size() > kMaxDescriptionSize) {
    return {};
  }
  return bytes;
}

// The little-endian 16-bit number at `at` of a compiled description.
int DescriptionNumber(const std::string& data, size_t at) {
  return static_cast<unsigned char>(data[at]) | static_cast<unsigned char>(data[at + 1]) << 8;
}

constexpr int kLegacyMagic = 0432;
constexpr int kWideNumbersMagic = 01036;
constexpr size_t kHeaderSize = 12;

// Whether `data` begins as a compiled terminal description does (either format's magic).
bool IsCompiledDescription(const std::string& data) {
  if (data.size() < kHeaderSize) return false;
  const int magic = DescriptionNumber(data, 0);
  return magic == kLegacyMagic || magic == kWideNumbersMagic;
}

// Whether a compiled description has a column move (the string capability "hpa", the ninth).
bool DescriptionHasColumnMove(const std::string& data) {
  constexpr size_t kColumnAddress = 8;
  const bool wideNumbers = DescriptionNumber(data, 0) == kWideNumbersMagic;
  const size_t namesSize = DescriptionNumber(data, 2);
  const size_t boolCount = DescriptionNumber(data, 4);
  const size_t numberCount = DescriptionNumber(data, 6);
  const size_t stringCount = DescriptionNumber(data, 8);
  size_t at = kHeaderSize + namesSize + boolCount;
  at += at % 2;
  at += numberCount * (wideNumbers ? 4 : 2);
  if (stringCount <= kColumnAddress || data.size() < at + 2 * (kColumnAddress + 1)) return false;
  // An absent (-1) or cancelled (-2) capability has an offset with the top bit set.
  return DescriptionNumber(data, at + 2 * kColumnAddress) < 0x8000;
}

// The compiled terminal description of `term` (terminfo(5)), searched where the terminal
// libraries search it; empty when there is none. A candidate that is not a regular file of a
// description's size and form is passed over, as the libraries pass it over.
std::string ReadTerminalDescription(const std::string& term) {
  std::vector<std::string> folders;
  if (const char* own = std::getenv("TERMINFO")) folders.emplace_back(own);
  if (const char* home = std::getenv("HOME")) folders.push_back(std::string(home) + "/.terminfo");
  if (const char* dirs = std::getenv("TERMINFO_DIRS")) {
    std::string list = dirs;
    for (size_t start = 0; start <= list.size();) {
      size_t end = std::min(list.find(':', start), list.size());
      if (end > start) folders.push_back(list.substr(start, end - start));
      start = end + 1;
    }
  }
  for (const char* folder : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) {
    folders.emplace_back(folder);
  }
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(term[0]));
  for (const std::string& folder : folders) {
    for (const std::string& sub : {std::string(1, term[0]), std::string(hex)}) {
      std::string data = ReadDescriptionFile(folder + "/" + sub + "/" + term);
      if (IsCompiledDescription(data)) return data;
    }
  }
  return {};
}

// Whether the terminal that TERM names can draw: TERM set, not "dumb", and its description
// (where there is one) with a column move, which the drawing uses.
bool TerminalDraws() {
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) return false;
  // A name that is not a file name in a folder (a path, "." or "..") has no description.
  if (std::strchr(term, '/') != nullptr || std::strcmp(term, ".") == 0 ||
      std::strcmp(term, "..") == 0) {
    return true;
  }
  const std::string description = ReadTerminalDescription(term);
  return description.empty() || DescriptionHasColumnMove(description);
}

// Standard output: a terminal that draws, or plain text for a file, a pipe or a terminal
// that cannot draw.
class StandardOutput final : public ConsoleDevice {
 public:
  StandardOutput() : m_bDraws(::isatty(STDOUT_FILENO) == 1 && TerminalDraws()) {}

  bool Draws() const override { return m_bDraws; }

  void Write(std::wstring_view text) override {
    m_bytes.clear();
    common::AppendUtf8(text, &m_bytes);
    WriteStandardOutput(m_bytes);
  }

  int Width() override {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
  }

 private:
  bool m_bDraws;
  std::string m_bytes;
};

}  // namespace

const wchar_t kPlainLineEnd[] = L"\n";

std::unique_ptr<ConsoleDevice> OpenStandardOutput() { return std::make_unique<StandardOutput>(); }

bool HideConsoleWindow() { return false; }

}  // namespace platform
