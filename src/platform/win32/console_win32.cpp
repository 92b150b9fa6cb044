#include <windows.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "platform/console.h"
#include "platform/error.h"
#include "platform/output_failure.h"
#include "platform/win32/write_all_win32.h"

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
    m_bModeChanged = vtMode != m_originalMode && SetConsoleMode(m_output, vtMode);
    m_style = ConsoleStyle::kCursorCalls;
    if (vtMode == m_originalMode || m_bModeChanged) {
      // A console may take the flag and still print the sequences as text (Wine's does). One
      // without a visible window of its own is then shown by a terminal, which reads them.
      if (ReadsSequences() || !IsWindowVisible(GetConsoleWindow())) {
        m_style = ConsoleStyle::kVtConsole;
      } else if (m_bModeChanged) {
        SetConsoleMode(m_output, m_originalMode);
        m_bModeChanged = false;
      }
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
    // Started without an output: nothing to write to, and nothing that failed.
    if (m_output == nullptr || m_output == INVALID_HANDLE_VALUE) return;
    if (const DWORD error = win32::WriteAll(m_output, bytes); error != ERROR_SUCCESS) {
      ReportOutputFailureOnce(SystemError(static_cast<int>(error)));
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
  // Moves the cursor to the column it is in with a control sequence: true when the cursor
  // stays there. Where the console prints the sequence instead, the cells it took and the
  // cursor are put back.
  bool ReadsSequences() {
    CONSOLE_SCREEN_BUFFER_INFO before;
    if (!GetConsoleScreenBufferInfo(m_output, &before)) return false;
    const COORD at = before.dwCursorPosition;
    const std::wstring probe = L"\x1b[" + std::to_wstring(at.X + 1) + L"G";
    const DWORD length = static_cast<DWORD>(probe.size());
    std::wstring chars(probe.size(), L' ');
    std::vector<WORD> attributes(probe.size(), before.wAttributes);
    DWORD done = 0;
    ReadConsoleOutputCharacterW(m_output, chars.data(), length, at, &done);
    ReadConsoleOutputAttribute(m_output, attributes.data(), length, at, &done);
    WriteText(probe);
    CONSOLE_SCREEN_BUFFER_INFO after;
    if (GetConsoleScreenBufferInfo(m_output, &after) && after.dwCursorPosition.X == at.X &&
        after.dwCursorPosition.Y == at.Y) {
      return true;
    }
    WriteConsoleOutputCharacterW(m_output, chars.data(), length, at, &done);
    WriteConsoleOutputAttribute(m_output, attributes.data(), length, at, &done);
    SetConsoleCursorPosition(m_output, at);
    return false;
  }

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
