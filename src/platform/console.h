// The process's standard output, as a console (a smart terminal) or as plain output.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "common/terminal_drawing.h"
#include "common/text.h"

namespace platform {

// Takes the bytes of an output made over it instead of the process's standard output, and
// tells the width of the screen they are drawn on.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Write(std::string_view bytes) = 0;
  // Read once per drawing, as a terminal's width is.
  virtual int Width() const = 0;
};

// Borrows the standard output of the process (or the sink); never closes it. Not for
// several threads at once: its owner serialises the calls.
class StdOutput {
 public:
  // The process's standard output.
  StdOutput();
  // An output whose bytes go to `sink`, which must outlive it: a console drawn with a
  // terminal's control sequences, or plain output.
  StdOutput(ByteSink& sink, bool console) : m_bConsole(console), m_sink(&sink) {}
  StdOutput(const StdOutput&) = delete;
  StdOutput& operator=(const StdOutput&) = delete;

  // True when the output is a console whose cursor can be placed.
  bool IsConsole() const { return m_bConsole; }

  // Console mode: draws `text`, cut into `runs` in order. A run at the right margin first
  // moves the cursor to `margin` columns before the right edge of the screen buffer (80
  // columns wide when its width cannot be read; column 0 at the least), on the cursor's
  // row; every run leaves the cursor just after its text. The width is read once per call.
  void Draw(int margin, std::wstring_view text, std::span<const common::ConsoleRun> runs);

  // Plain mode: writes the text as UTF-8.
  void WritePlain(std::wstring_view text) {
    m_bytes.clear();
    common::AppendUtf8(text, &m_bytes);
    WriteBytes(m_bytes);
  }

 private:
  void WriteBytes(std::string_view bytes);

  bool m_bConsole = false;
  ByteSink* m_sink = nullptr;
  std::string m_bytes;  // kept between calls so that drawing does not allocate each time
};

// The line end of plain text output on this platform.
extern const wchar_t kPlainLineEnd[];

// Hides the console window, where the platform has one.
void HideConsoleWindow();

}  // namespace platform
