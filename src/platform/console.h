// The output the front end draws on: the process's standard output, or one a test makes.
#pragma once

#include <memory>
#include <string_view>

namespace common {
class Drawing;
}

namespace platform {

// One output. A write that fails loses its text and is told once, on standard error, for the
// whole run (platform/output_failure.h); the session goes on. Not for several threads at
// once: its user serialises the calls.
class ConsoleDevice {
 public:
  virtual ~ConsoleDevice() = default;

  // Fixed for the device's life: true for a terminal or a console, which are drawn on
  // (common::TerminalDrawing), false for a file or a pipe, which get plain text.
  virtual bool Draws() const = 0;
  // Writes plain UTF-8 text whole.
  virtual void WritePlain(std::string_view text) = 0;
  // Puts a drawing on the screen the device's own way, followed by `control` (an operating
  // system command of the terminal's), which only an output that reads control sequences
  // gets; in one write where the device allows.
  virtual void WriteDrawing(const common::Drawing& drawing, std::wstring_view control) = 0;
  // The screen's width in columns; 0 when it cannot be read.
  virtual int Width() = 0;
};

// The process's standard output; it is borrowed and never closed. Where drawing needs the
// console's mode changed, the device changes it and gives the original mode back when it is
// destroyed.
std::unique_ptr<ConsoleDevice> OpenStandardOutput();

// The line end of plain text output on this platform.
extern const wchar_t kPlainLineEnd[];

// Hides the console window, where the platform has one. Returns whether it was visible before
// (false where there is none).
bool HideConsoleWindow();

}  // namespace platform
