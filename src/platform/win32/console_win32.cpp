#include <windows.h>

#include <algorithm>
#include <string>

#include "common/text.h"
#include "platform/console.h"

namespace platform {
namespace {

HANDLE Output() { return GetStdHandle(STD_OUTPUT_HANDLE); }

}  // namespace

const wchar_t kPlainLineEnd[] = L"\r\n";

StdOutput::StdOutput() {
  DWORD mode = 0;
  HANDLE output = Output();
  m_bConsole = output != nullptr && output != INVALID_HANDLE_VALUE && GetConsoleMode(output, &mode);
}

void StdOutput::Write(std::wstring_view text) const {
  DWORD written = 0;
  WriteConsoleW(Output(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void StdOutput::WriteAtRightMargin(int margin, std::wstring_view text) const {
  // One reading of the buffer gives both its width and the cursor's row.
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(Output(), &info)) {
    int width = info.dwSize.X > 0 ? info.dwSize.X : 80;
    COORD position = {static_cast<SHORT>(std::max(0, width - margin)), info.dwCursorPosition.Y};
    SetConsoleCursorPosition(Output(), position);
  }
  Write(text);
}

void StdOutput::WritePlain(std::wstring_view text) const {
  std::string bytes = ToUtf8(text);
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

void HideConsoleWindow() { ShowWindow(GetConsoleWindow(), SW_HIDE); }

}  // namespace platform
