#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console.h"

namespace platform {

const wchar_t kPlainLineEnd[] = L"\n";

StdOutput::StdOutput() {
  const char* term = std::getenv("TERM");
  m_bConsole = ::isatty(STDOUT_FILENO) == 1 && !(term && std::strcmp(term, "dumb") == 0);
}

void StdOutput::WriteBytes(std::string_view bytes) {
  if (m_sink) {
    m_sink->Write(bytes);
    return;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void StdOutput::Draw(int margin, std::wstring_view text, std::span<const common::ConsoleRun> runs) {
  int width = 0;
  if (m_sink) {
    width = m_sink->Width();
  } else {
    winsize size{};
    width = ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
  }
  m_bytes.clear();
  common::AppendTerminalDrawing(width, margin, text, runs, &m_bytes);
  WriteBytes(m_bytes);
}

void HideConsoleWindow() {}

}  // namespace platform
