#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/console.h"
#include "platform/text.h"

namespace platform {
namespace {

HANDLE Output() { return GetStdHandle(STD_OUTPUT_HANDLE); }

void WriteConsoleText(HANDLE output, std::wstring_view text) {
  DWORD written = 0;
  WriteConsoleW(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

const wchar_t kPlainLineEnd[] = L"\r\n";

StdOutput::StdOutput() {
  DWORD mode = 0;
  HANDLE output = Output();
  m_bConsole = output != nullptr && output != INVALID_HANDLE_VALUE && GetConsoleMode(output, &mode);
}

void StdOutput::WriteBytes(std::string_view bytes) {
  if (m_sink) {
    m_sink->Write(bytes);
    return;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    if (!WriteFile(Output(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written,
                   nullptr) ||
        written == 0) {
      return;
    }
    done += written;
  }
}

void StdOutput::Draw(int margin, std::wstring_view text, std::span<const ConsoleRun> runs) {
  if (m_sink) {
    DrawBytes(m_sink->Width(), margin, text, runs);
    return;
  }
  HANDLE output = Output();
  size_t offset = 0;
  for (const ConsoleRun& run : runs) {
    if (run.atRightMargin) {
      // The cursor's row is known only after what came before it has been written: one
      // reading of the buffer gives both its width and that row.
      CONSOLE_SCREEN_BUFFER_INFO info;
      if (GetConsoleScreenBufferInfo(output, &info)) {
        int width = info.dwSize.X > 0 ? info.dwSize.X : 80;
        COORD position = {static_cast<SHORT>(std::max(0, width - margin)), info.dwCursorPosition.Y};
        SetConsoleCursorPosition(output, position);
      }
    }
    WriteConsoleText(output, text.substr(offset, run.length));
    offset += run.length;
  }
}

void StdOutput::WritePlain(std::wstring_view text) {
  m_bytes.clear();
  AppendUtf8(text, &m_bytes);
  WriteBytes(m_bytes);
}

void HideConsoleWindow() { ShowWindow(GetConsoleWindow(), SW_HIDE); }

}  // namespace platform
