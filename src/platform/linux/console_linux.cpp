#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/text.h"
#include "platform/console.h"
#include "platform/error.h"
#include "platform/linux/write_all.h"
#include "platform/output_failure.h"

namespace platform {
namespace {

// Standard output: a terminal unless it is a file or a pipe, or TERM says it cannot draw.
class StandardOutput final : public ConsoleDevice {
 public:
  StandardOutput() {
    const char* term = std::getenv("TERM");
    m_style = ::isatty(STDOUT_FILENO) == 1 && !(term && std::strcmp(term, "dumb") == 0)
                  ? ConsoleStyle::kTerminal
                  : ConsoleStyle::kPlain;
  }

  ConsoleStyle Style() const override { return m_style; }

  void WriteBytes(std::string_view bytes) override {
    if (const int error = posix::WriteAll(STDOUT_FILENO, bytes); error != 0) {
      ReportOutputFailureOnce(SystemError(error));
    }
  }

  void WriteText(std::wstring_view text) override {
    m_bytes.clear();
    common::AppendUtf8(text, &m_bytes);
    WriteBytes(m_bytes);
  }

  bool ReadScreen(ScreenState* state) override {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return false;
    *state = {size.ws_col, 0, 0};
    return true;
  }

  void MoveCursor(int, int) override {}

 private:
  ConsoleStyle m_style;
  std::string m_bytes;
};

}  // namespace

const wchar_t kPlainLineEnd[] = L"\n";

std::unique_ptr<ConsoleDevice> OpenStandardOutput() { return std::make_unique<StandardOutput>(); }

void HideConsoleWindow() {}

}  // namespace platform
