#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/console.h"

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

void StdOutput::Draw(int margin, std::wstring_view text, std::span<const common::ConsoleRun> runs) {
  if (m_sink) {
    m_bytes.clear();
    common::AppendTerminalDrawing(m_sink->Width(), margin, text, runs, &m_bytes);
    WriteBytes(m_bytes);
    return;
  }
  HANDLE output = Output();
  // The row of a percentage drawn just before, while nothing else has moved the cursor:
  // the next text at the margin (the filler before a new line) goes on that row without
  // reading the buffer again.
  bool rowKnown = false;
  COORD position = {};
  int width = 80;
  size_t offset = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    size_t length = runs[i].length;
    if (runs[i].atRightMargin) {
      CONSOLE_SCREEN_BUFFER_INFO info;
      if (!rowKnown && GetConsoleScreenBufferInfo(output, &info)) {
        // One reading of the buffer gives both its width and the cursor's row.
        width = info.dwSize.X > 0 ? info.dwSize.X : 80;
        position = {static_cast<SHORT>(std::max(0, width - margin)), info.dwCursorPosition.Y};
        rowKnown = true;
      }
      if (rowKnown) SetConsoleCursorPosition(output, position);
      // A text at the margin that ends before the last column leaves the cursor on its row.
      rowKnown = rowKnown && position.X + static_cast<int>(length) < width;
      // What follows at the cursor goes out with it, in one write.
      if (i + 1 < runs.size() && !runs[i + 1].atRightMargin) {
        length += runs[++i].length;
        rowKnown = false;
      }
    } else {
      rowKnown = false;
    }
    WriteConsoleText(output, text.substr(offset, length));
    offset += length;
  }
}

void HideConsoleWindow() { ShowWindow(GetConsoleWindow(), SW_HIDE); }

}  // namespace platform
