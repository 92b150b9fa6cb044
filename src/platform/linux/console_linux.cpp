#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/text.h"
#include "platform/console.h"
#include "platform/error.h"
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

// The compiled terminal description of `term` (terminfo(5)), searched where the terminal
// libraries search it; empty when there is none.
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
      std::ifstream file(folder + "/" + sub + "/" + term, std::ios::binary);
      if (!file) continue;
      return std::string(std::istreambuf_iterator<char>(file), {});
    }
  }
  return {};
}

// Whether a compiled terminal description has a column move (the string capability "hpa",
// the ninth). A description that cannot be read is taken to have one.
bool DescriptionHasColumnMove(const std::string& data) {
  auto number = [&data](size_t at) {
    return static_cast<int>(static_cast<unsigned char>(data[at]) |
                            static_cast<unsigned char>(data[at + 1]) << 8);
  };
  constexpr int kLegacyMagic = 0432;
  constexpr int kWideNumbersMagic = 01036;
  constexpr int kColumnAddress = 8;
  if (data.size() < 12) return true;
  const int magic = number(0);
  if (magic != kLegacyMagic && magic != kWideNumbersMagic) return true;
  const size_t namesSize = number(2);
  const size_t boolCount = number(4);
  const size_t numberCount = number(6);
  const size_t stringCount = number(8);
  size_t at = 12 + namesSize + boolCount;
  at += at % 2;
  at += numberCount * (magic == kWideNumbersMagic ? 4 : 2);
  if (stringCount <= kColumnAddress || data.size() < at + 2 * (kColumnAddress + 1)) return false;
  // An absent (-1) or cancelled (-2) capability has an offset with the top bit set.
  return number(at + 2 * kColumnAddress) < 0x8000;
}

// Whether the terminal that TERM names can draw: TERM set, not "dumb", and its description
// (where there is one) with a column move, which the drawing uses.
bool TerminalDraws() {
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) return false;
  if (std::strchr(term, '/') != nullptr) return true;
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

void HideConsoleWindow() {}

}  // namespace platform
