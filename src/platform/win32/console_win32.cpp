#include <windows.h>

#include "common/text.h"
#include "platform/console.h"

namespace platform {
namespace {

// Standard output: a console that reads control sequences where it accepts them, a console
// drawn with cursor calls where it does not, or a file or a pipe.
class StandardOutput final : public ConsoleDevice {
 public:
  StandardOutput() : m_output(GetStdHandle(STD_OUTPUT_HANDLE)) {
    if (m_output == nullptr || m_output == INVALID_HANDLE_VALUE ||
        !GetConsoleMode(m_output, &m_originalMode)) {
      return;
    }
    const DWORD vtMode = m_originalMode | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
    if (vtMode == m_originalMode) {
      m_style = ConsoleStyle::kVtConsole;
    } else if (SetConsoleMode(m_output, vtMode)) {
      m_style = ConsoleStyle::kVtConsole;
      m_bModeChanged = true;
    } else {
      m_style = ConsoleStyle::kCursorCalls;
    }
  }
  ~StandardOutput() override {
    // The console belongs to the shell too: it gets its mode back.
    if (m_bModeChanged) SetConsoleMode(m_output, m_originalMode);
  }
  StandardOutput(const StandardOutput&) = delete;
  StandardOutput& operator=(const StandardOutput&) = delete;

  ConsoleStyle Style() const override { return m_style; }

  void WriteBytes(std::string_view bytes) override {
    size_t done = 0;
    while (done < bytes.size()) {
      DWORD written = 0;
      if (!WriteFile(m_output, bytes.data() + done, static_cast<DWORD>(bytes.size() - done),
                     &written, nullptr) ||
          written == 0) {
        return;
      }
      done += written;
    }
  }

  void WriteText(std::wstring_view text) override {
    DWORD written = 0;
    WriteConsoleW(m_output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }

  bool ReadScreen(ScreenState* state) override {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(m_output, &info)) return false;
    *state = {info.dwSize.X, info.dwCursorPosition.X, info.dwCursorPosition.Y};
    return true;
  }

  void MoveCursor(int column, int row) override {
    SetConsoleCursorPosition(m_output, {static_cast<SHORT>(column), static_cast<SHORT>(row)});
  }

 private:
  HANDLE m_output;  // borrowed
  DWORD m_originalMode = 0;
  bool m_bModeChanged = false;
  ConsoleStyle m_style = ConsoleStyle::kPlain;
};

}  // namespace

const wchar_t kPlainLineEnd[] = L"\r\n";

std::unique_ptr<ConsoleDevice> OpenStandardOutput() { return std::make_unique<StandardOutput>(); }

void HideConsoleWindow() { ShowWindow(GetConsoleWindow(), SW_HIDE); }

}  // namespace platform
