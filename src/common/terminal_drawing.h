// The text that draws the console's lines and a text at the right margin of the cursor's row,
// and a player that shows that text on a console moved by cursor calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// The terminal cells a printable character takes: 2 for a wide one (East Asian Wide and
// Fullwidth), 0 for a combining mark or another character of no width, 1 otherwise; a lone
// surrogate counts as the U+FFFD a terminal shows for it.
int CellWidth(char32_t c);
// The code point that starts at `at` in `text`, and the code units it takes (a surrogate pair
// where wchar_t holds UTF-16).
size_t CodePointAt(std::wstring_view text, size_t at, char32_t* c);
// The cells a text of printable characters takes on one row.
int TextCells(std::wstring_view text);

// Builds the text of drawings, one after another on the same screen, measured in terminal
// cells (CellWidth()). The text holds printable characters, CR, LF and the control sequence
// CSI n G (cursor to column n of its row, counted from 1). It is made for a terminal that
// holds the cursor in the row's last column until the next character comes (delayed wrap):
// a text that fills its row to the end is followed by a line break (CR LF) before anything
// else is drawn, so the row is never marked as wrapped into the next one, and a terminal that
// reflows its rows or a copy of the screen keeps each line apart. A console that wraps at once
// is drawn on through PlayDrawing(). A LF in a text is written as CR LF. For one thread at a
// time.
class TerminalDrawing {
 public:
  // The width, read once for each drawing (80 when not positive).
  void SetWidth(int width);
  // Text at the cursor. Tabs become blanks up to the next multiple of 8.
  void Write(std::wstring_view text, std::wstring* out);
  // A line of its own: wipes the text at the margin drawn since the last line, starts a new
  // row and writes `mark` and `text` there.
  void Line(std::wstring_view mark, std::wstring_view text, std::wstring* out);
  // Text at the right margin: from column width - `margin`, or further left when the text
  // is wider, so that it ends in the row's last column; it is cut to the width. It takes the
  // place of the last one on the row, whose other cells are wiped. It is held until the
  // drawing's end (Flush()) or the next text at the cursor: one that the next line wipes in
  // the same drawing never goes out. A wide character of the row that it covers in part is
  // blanked whole, and put back whole by the wipe.
  void AtRightMargin(int margin, std::wstring_view text);
  // Appends a text at the margin still held. Each drawing ends with it.
  void Flush(std::wstring* out);
  // Ends the cursor's row when something was drawn on it, so that whatever comes next starts
  // a row of its own. The text at the margin stays.
  void EndLine(std::wstring* out);

 private:
  // One cell of the cursor's row: the character written there with its combining marks
  // (empty: a blank), and which part of a character it holds.
  struct Cell {
    enum Part : uint8_t { kNarrow, kWideFirst, kWideSecond };
    std::wstring text;
    Part part = kNarrow;
  };

  void Put(std::wstring_view units, char32_t c, std::wstring* out);
  void PutControl(wchar_t c, std::wstring* out);
  void PutText(std::wstring_view text, std::wstring* out);
  void NewRow();
  // Ends the full row with a line break: the cursor goes to the next row's start.
  void BreakFullRow(std::wstring* out);
  void MoveToColumn(int column, std::wstring* out);
  // What the row shows in `column`: its own text (a blank where it is not known), with the
  // text at the margin from `start` on over it; a wide character covered in part shows blank.
  Cell Shown(int column, int start, const std::vector<Cell>& margin) const;
  // Draws the row's cells from `from` to `to` as Shown() gives them, widened to whole
  // characters; the cursor ends after them.
  void DrawCells(int from, int to, int start, const std::vector<Cell>& margin, std::wstring* out);
  const Cell& RowCell(int column) const;

  int m_nWidth = 80;
  int m_nColumn = 0;
  // m_row holds the texts written on the cursor's row from its start (not those at the
  // margin); unknown on the row the first drawing starts on.
  bool m_bRowKnown = false;
  std::vector<Cell> m_row;
  // The cell a combining mark that comes next joins, or -1.
  int m_nLastCell = -1;
  // Something was drawn on the cursor's row.
  bool m_bRowUsed = false;
  // The cursor came to the start of its row by the line break after the full row above.
  bool m_bBrokeFullRow = false;
  // The text at the margin held, in cells, with its first column.
  bool m_bMarginHeld = false;
  std::vector<Cell> m_held;
  int m_nHeldStart = 0;
  // The text at the margin drawn on the cursor's row since the last line, if any.
  bool m_bMarginDrawn = false;
  std::vector<Cell> m_drawn;
  int m_nMarginStart = 0;
};

// The cursor of a screen buffer and the buffer's size.
struct CursorState {
  int column = 0;
  int row = 0;
  int width = 0;
  int height = 0;
};

// A console moved by cursor calls, for PlayDrawing(). It wraps at once after the row's last
// column, and a line feed on the buffer's last row scrolls the buffer.
class CursorConsole {
 public:
  virtual ~CursorConsole() = default;
  // Writes printable characters, CR, LF and BS at the cursor.
  virtual void WriteText(std::wstring_view text) = 0;
  // False when it cannot be read.
  virtual bool ReadCursor(CursorState* state) = 0;
  virtual void MoveCursor(int column, int row) = 0;
};

// Shows a drawing's text on `console`, as a terminal with delayed wrap shows it: the texts
// between the control sequences in one write each, and each control sequence as a cursor
// move; an operating system command (ESC ] ... ST) is left out. Where a text ended in the
// row's last column and the console went on to the next row at once, the line break that
// follows is left out and a move within the row goes to the row the text ended on. The cursor
// is read once, and again only where the text written since cannot tell where it is.
void PlayDrawing(std::wstring_view drawing, CursorConsole& console);

}  // namespace common
