// The text that draws console runs with a terminal's control sequences: text at the cursor,
// and text placed at the right margin of the cursor's row.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// One stretch of a console drawing: `length` characters written at the cursor, or from
// the right margin of the cursor's row.
struct ConsoleRun {
  size_t length = 0;
  bool atRightMargin = false;
};

// Builds the text of drawings, one after another on the same screen. For one thread at a
// time.
//
// For a console (`forConsole`), the text also suits Wine's console on a terminal, which
// passes the control sequences on to the terminal but keeps them as printed characters in
// its own copy of each row, and sends the terminal the cells of that copy that a write
// changed (those of each row when a line feed or the write's end comes). To keep that copy
// to the terminal's screen, the text
//  - steps back (BS) over a text at the margin just drawn before the next one, so that the
//    new one takes the old one's cells instead of following it: a row with many
//    percentages never outgrows the width there;
//  - moves to the row's start (CR) before a margin move that would not fit behind the text in
//    that copy, and then starts a new write where the row's text is still unsent, so that
//    the text goes out before the move takes its cells.
// A console that reads the sequences shows the same either way: BS and CR only move the
// cursor on its row, and the margin move places it. A text that fills its last row exactly
// is followed by a blank and a BS, so that the cursor starts the next row whether the console
// wraps at once or holds the cursor at the row's end until the next character.
class TerminalDrawing {
 public:
  explicit TerminalDrawing(bool forConsole = false) : m_bForConsole(forConsole) {}

  // Appends to `out` the text that draws `text`, cut into `runs` in order, on a screen
  // `width` columns wide (80 when not positive). A run at the right margin first moves the
  // cursor to column width - `margin` (column 0 at the least) of its row with CSI n G.
  // For a console, `writeStarts` gets the offsets in `out` at which a new write must begin.
  void Append(int width, int margin, std::wstring_view text, std::span<const ConsoleRun> runs,
              std::wstring* out, std::vector<size_t>* writeStarts = nullptr);

 private:
  // Follows a character written through the copy of the row described above.
  void Track(wchar_t c, int width);

  bool m_bForConsole;
  // The characters of the last text at the margin, with its move, while nothing has been
  // drawn after it.
  size_t m_nMarginChars = 0;
  // The cursor's column in the copy of the row (the width itself: held at the row's end).
  int m_nColumn = 0;
  // Something was written on the cursor's row in this drawing since the last write began.
  bool m_bRowUnsent = false;
};

}  // namespace common
