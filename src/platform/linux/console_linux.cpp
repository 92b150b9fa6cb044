#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/terminal_drawing.h"
#include "common/text.h"
#include "platform/console.h"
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

// Whether the terminal that TERM names can draw: TERM set and not "dumb". Every terminal in
// use reads the carriage return, the line feed and the column move that the drawing takes.
bool TerminalDraws() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

// Standard output: a terminal that draws, or plain text for a file, a pipe or a terminal
// that cannot draw.
class StandardOutput final : public ConsoleDevice {
 public:
  StandardOutput() : m_bDraws(::isatty(STDOUT_FILENO) == 1 && TerminalDraws()) {}

  bool Draws() const override { return m_bDraws; }

  void WritePlain(std::string_view text) override { WriteStandardOutput(text); }

  void WriteDrawing(const common::Drawing& drawing, std::wstring_view control) override {
    m_bytes.clear();
    common::AppendSequences(drawing, &m_bytes);
    common::AppendUtf8(control, &m_bytes);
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
