// The output the front end draws on: the process's standard output, or one a test makes.
#pragma once

#include <memory>
#include <string_view>

namespace platform {

// How text reaches the screen of an output.
enum class ConsoleStyle {
  kPlain,        // a file or a pipe: UTF-8 text, nothing drawn
  kTerminal,     // a terminal: the UTF-8 bytes of text and control sequences
  kVtConsole,    // a console that reads control sequences: the same text, in one console write
  kCursorCalls,  // a console drawn by moving its cursor with calls of its own
};

// The cursor and the width of a console's screen buffer.
struct ScreenState {
  int width = 0;
  int column = 0;
  int row = 0;
};

// One output. Calls that fail are not reported: the text is then lost. Not for several
// threads at once: its user serialises the calls.
class ConsoleDevice {
 public:
  virtual ~ConsoleDevice() = default;

  // Fixed for the device's life.
  virtual ConsoleStyle Style() const = 0;
  // kPlain and kTerminal: writes the bytes.
  virtual void WriteBytes(std::string_view bytes) = 0;
  // kVtConsole and kCursorCalls: writes the text at the cursor in one call.
  virtual void WriteText(std::wstring_view text) = 0;
  // The screen buffer's width and cursor (a terminal's width alone, with the cursor at 0);
  // false when they cannot be read.
  virtual bool ReadScreen(ScreenState* state) = 0;
  // kCursorCalls: moves the cursor to a cell of the screen buffer.
  virtual void MoveCursor(int column, int row) = 0;
};

// The process's standard output; it is borrowed and never closed. Where drawing needs the
// console's mode changed, the device changes it and gives the original mode back when it is
// destroyed.
std::unique_ptr<ConsoleDevice> OpenStandardOutput();

// The line end of plain text output on this platform.
extern const wchar_t kPlainLineEnd[];

// Hides the console window, where the platform has one.
void HideConsoleWindow();

}  // namespace platform
