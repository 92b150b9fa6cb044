#include <windows.h>

#include <string>

#include "common/terminal_drawing.h"
#include "platform/console.h"
#include "platform/error.h"
#include "platform/output_failure.h"
#include "platform/win32/write_all_win32.h"

namespace platform {
namespace {

// Whether the program runs under Wine, which is how the Windows build is tested: only
// Wine's ntdll exports wine_get_version.
bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Standard output: a console, or plain text for a file or a pipe. A console that takes the
// flags to read control sequences and to hold the cursor at a row's end until the next
// character (delayed wrap, which the drawing is made for: a full row is then ended by the
// drawing's own line break, not marked as wrapped into the next) gets the drawing as control
// sequences, in one write; one that refuses them gets the drawing's operations as cursor calls
// (common::PlayWithCursorCalls), which show the same. Wine's console is always drawn with
// cursor calls: on a terminal it passes the sequences on but keeps them as printed characters
// in its own copy of each row, which then no longer matches the terminal's screen.
class StandardOutput final : public ConsoleDevice, private common::CursorConsole {
 public:
  StandardOutput() : m_output(GetStdHandle(STD_OUTPUT_HANDLE)) {
    if (m_output == nullptr || m_output == INVALID_HANDLE_VALUE ||
        !GetConsoleMode(m_output, &m_originalMode)) {
      return;
    }
    // A console handle that is no screen buffer (the console's input, handed over as standard
    // output by a careless parent) takes no output: that is said once, as any output failure.
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(m_output, &info)) {
      ReportOutputFailureOnce(LastSystemError());
      m_bTakesNothing = true;
      return;
    }
    m_bConsole = true;
    if (RunningUnderWine()) return;
    const DWORD vtMode =
        m_originalMode | ENABLE_VIRTUAL_TERMINAL_PROCESSING | DISABLE_NEWLINE_AUTO_RETURN;
    m_bModeChanged = vtMode != m_originalMode && SetConsoleMode(m_output, vtMode);
    m_bReadsSequences = vtMode == m_originalMode || m_bModeChanged;
  }
  ~StandardOutput() override {
    // The console belongs to the shell too: it gets its mode back.
    if (m_bModeChanged) SetConsoleMode(m_output, m_originalMode);
  }
  StandardOutput(const StandardOutput&) = delete;
  StandardOutput& operator=(const StandardOutput&) = delete;

  bool Draws() const override { return m_bConsole; }

  void WritePlain(std::string_view text) override {
    // Started without an output: nothing to write to, and nothing that failed.
    if (m_output == nullptr || m_output == INVALID_HANDLE_VALUE || m_bTakesNothing) return;
    if (const std::error_code error = win32::WriteAll(m_output, text)) {
      ReportOutputFailureOnce(error);
    }
  }

  void WriteDrawing(const common::Drawing& drawing, std::wstring_view control) override {
    if (!m_bReadsSequences) {
      common::PlayWithCursorCalls(drawing, *this);
      return;
    }
    m_text.clear();
    common::AppendSequences(drawing, &m_text);
    m_text += control;
    WriteText(m_text);
  }

  int Width() override {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(m_output, &info)) return 0;
    return info.dwSize.X;
  }

 private:
  void WriteText(std::wstring_view text) override {
    DWORD written = 0;
    if (!WriteConsoleW(m_output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
      ReportOutputFailureOnce(LastSystemError());
    }
  }

  bool ReadCursor(common::CursorState* state) override {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(m_output, &info)) return false;
    *state = {info.dwCursorPosition.X, info.dwCursorPosition.Y, info.dwSize.X, info.dwSize.Y};
    return true;
  }

  void MoveCursor(int column, int row) override {
    SetConsoleCursorPosition(m_output, {static_cast<SHORT>(column), static_cast<SHORT>(row)});
  }

  HANDLE m_output;  // borrowed
  DWORD m_originalMode = 0;
  bool m_bConsole = false;
  bool m_bTakesNothing = false;
  bool m_bModeChanged = false;
  bool m_bReadsSequences = false;
  std::wstring m_text;
};

}  // namespace

const wchar_t kPlainLineEnd[] = L"\r\n";

std::unique_ptr<ConsoleDevice> OpenStandardOutput() { return std::make_unique<StandardOutput>(); }

bool HideConsoleWindow() {
  HWND window = GetConsoleWindow();
  if (window == nullptr) return false;
  const bool visible = IsWindowVisible(window) != FALSE;
  ShowWindow(window, SW_HIDE);
  return visible;
}

}  // namespace platform
