// The process's standard output, as a console (a smart terminal) or as plain output.
#pragma once

#include <string_view>

namespace platform {

// Borrows the standard output of the process; never closes it.
class StdOutput {
 public:
  StdOutput();

  // True when standard output is a console whose cursor can be placed.
  bool IsConsole() const { return m_bConsole; }

  // Console mode: writes the text at the cursor.
  void Write(std::wstring_view text) const;
  // Console mode: moves the cursor to `margin` columns before the right edge of the screen
  // buffer (80 columns wide when its width cannot be read; column 0 at the least), on the
  // cursor's row, and writes the text there.
  void WriteAtRightMargin(int margin, std::wstring_view text) const;

  // Plain mode: writes the text as UTF-8.
  void WritePlain(std::wstring_view text) const;

 private:
  bool m_bConsole = false;
};

// The line end of plain text output on this platform.
extern const wchar_t kPlainLineEnd[];

// Hides the console window, where the platform has one.
void HideConsoleWindow();

}  // namespace platform
