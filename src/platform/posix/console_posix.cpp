/*
 * Sends wide text to standard output as UTF-8 with direct write() calls, and places text near the
 * right edge with a cursor escape sequence.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/text.h"
#include "platform/console.h"

namespace platform {
namespace {

void WriteAll(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // write() may take only part; the next round starts at the first byte not taken.
    done += static_cast<size_t>(n);
  }
}

}  // namespace

const wchar_t kPlainLineEnd[] = L"\n";

StdOutput::StdOutput() {
  const char* term = std::getenv("TERM");
  // A terminal with TERM unset still counts as a console.
  m_bConsole = ::isatty(STDOUT_FILENO) == 1 && !(term && std::strcmp(term, "dumb") == 0);
}

void StdOutput::Write(std::wstring_view text) const { WriteAll(ToUtf8(text)); }

void StdOutput::WriteAtRightMargin(int margin, std::wstring_view text) const {
  winsize size{};
  int width = ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
  // 120 columns and a margin of 10 give 110, sent as 111; a margin wider than the row gives 0,
  // sent as 1.
  int column = std::max(0, width - margin);
  // CSI n G: cursor to column n (counted from 1) of the current row; one write for both.
  std::string bytes = "\x1b[" + std::to_string(column + 1) + "G";
  bytes += ToUtf8(text);
  WriteAll(bytes);
}

void StdOutput::WritePlain(std::wstring_view text) const { WriteAll(ToUtf8(text)); }

void HideConsoleWindow() {}

}  // namespace platform
