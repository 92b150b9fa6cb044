// The text that draws the console's lines and a text at the right margin of the cursor's row,
// and a player that shows that text on a console moved by cursor calls.
#pragma once

#include <string>
#include <string_view>

namespace common {

// Builds the text of drawings, one after another on the same screen. The text holds
// printable characters, CR, LF, BS and two control sequences: CSI n G (cursor to column n of
// its row, counted from 1) and CSI A (cursor one row up). It shows the same screen whether a
// console wraps at once after the row's last column or holds the cursor there until the next
// character comes: whenever a text ends in the last column, a blank written and stepped back
// over (" \b") takes the cursor to the start of the next row on both. For one thread at a time.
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
  // the same drawing never goes out.
  void AtRightMargin(int margin, std::wstring_view text);
  // Appends a text at the margin still held. Each drawing ends with it.
  void Flush(std::wstring* out);
  // Ends the cursor's row when something was drawn on it, so that whatever comes next starts
  // a row of its own. The text at the margin stays.
  void EndLine(std::wstring* out);

 private:
  void Put(wchar_t c, std::wstring* out);
  void NewRow();
  // Takes the cursor from the row's end to the next row's start.
  void StepOffRowEnd(std::wstring* out);
  void MoveToColumn(int column, std::wstring* out);
  // What a wipe puts back in a cell: the row's own text where it is known, else a blank.
  wchar_t RowCell(int column) const;

  int m_nWidth = 80;
  int m_nColumn = 0;
  // m_row holds the texts written on the cursor's row from its start (not those at the
  // margin); unknown on the row the first drawing starts on.
  bool m_bRowKnown = false;
  std::wstring m_row;
  // Something was drawn on the cursor's row.
  bool m_bRowUsed = false;
  // The cursor came to the start of its row by stepping off the full row above.
  bool m_bSteppedOff = false;
  // The text at the margin held, with its first column.
  bool m_bMarginHeld = false;
  std::wstring m_heldText;
  int m_nHeldStart = 0;
  // The text at the margin drawn on the cursor's row since the last line, if any.
  bool m_bMarginDrawn = false;
  int m_nMarginStart = 0;
  int m_nMarginLength = 0;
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

// Shows a drawing's text on `console`: the texts between the control sequences in one write
// each, and each control sequence as a cursor move; an operating system command
// (ESC ] ... ST) is left out. The cursor is read once, and again only after a text that may
// have wrapped.
void PlayDrawing(std::wstring_view drawing, CursorConsole& console);

}  // namespace common
