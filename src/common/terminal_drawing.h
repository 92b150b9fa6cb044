// The drawing of the console's lines and of a text at the right margin of the cursor's row,
// as operations (text, a move to a column, the end of a row), and the two ways to show them:
// as control sequences, and as cursor calls on a console that reads none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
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

// One thing a drawing asks of the screen.
struct DrawOp {
  enum class Kind : uint8_t {
    kText,    // printable characters (and the front end's own BS or BEL) at the cursor
    kColumn,  // the cursor to `column` (from 0) of the row the last text ended on
    kReturn,  // the cursor to the start of the row the last text ended on
    kRowEnd,  // the cursor to the start of the next row
  };
  Kind kind;
  uint32_t column = 0;
  // Where its units are in the drawing's text: a text's characters, CR for kReturn and CR LF
  // for kRowEnd; a move has none. The texts of the operations between two moves are one run.
  uint32_t start = 0;
  uint32_t length = 0;
};

// The operations of one drawing and the texts they write. Clear() keeps the memory.
class Drawing {
 public:
  bool Empty() const { return m_ops.empty(); }
  void Clear();
  std::span<const DrawOp> Ops() const { return m_ops; }
  std::wstring_view Text() const { return m_text; }
  std::wstring_view TextOf(const DrawOp& op) const {
    return std::wstring_view(m_text).substr(op.start, op.length);
  }

  void AddText(std::wstring_view units);
  void AddColumn(int column);
  void AddReturn();
  // After a lone CR, the row's end takes its place.
  void AddRowEnd();

 private:
  std::wstring m_text;
  std::vector<DrawOp> m_ops;
};

// The drawing as a terminal's control sequences (CSI n G for a column, counted from 1; CR;
// CR LF), in UTF-8 or in wide text.
void AppendSequences(const Drawing& drawing, std::string* out);
void AppendSequences(const Drawing& drawing, std::wstring* out);

// Draws the console's lines, one drawing after another on the same screen, measured in
// terminal cells (CellWidth()). It is made for a terminal that holds the cursor in the row's
// last column until the next character comes (delayed wrap): a text that fills its row to
// the end is followed by the end of the row before anything else is drawn, so the row is
// never marked as wrapped into the next one, and a terminal that reflows its rows or a copy
// of the screen keeps each line apart. A console that wraps at once is drawn on through
// PlayWithCursorCalls(). A LF in a text ends the row. Only the cursor's
// row is kept: the rows a long text scrolls away are written, not modelled. For one thread at
// a time.
class TerminalDrawing {
 public:
  // The width, read once for each drawing (80 when not positive).
  void SetWidth(int width);
  // Text at the cursor. Tabs become blanks up to the next multiple of 8.
  void Write(std::wstring_view text, Drawing* out);
  // A line of its own: wipes the text at the margin drawn since the last line, starts a new
  // row and writes `mark` and `text` there.
  void Line(std::wstring_view mark, std::wstring_view text, Drawing* out);
  // Text at the right margin: from column width - `margin`, or further left when the text
  // is wider, so that it ends in the row's last column; it is cut to the width. It takes the
  // place of the last one on the row, whose other cells are wiped. It is held until the
  // drawing's end (Flush()) or the next text at the cursor: one that the next line wipes in
  // the same drawing never goes out. A wide character of the row that it covers in part is
  // blanked whole, and put back whole by the wipe.
  void AtRightMargin(int margin, std::wstring_view text);
  // Adds the text at the margin still held. Each drawing ends with it.
  void Flush(Drawing* out);
  // Ends the cursor's row when something was drawn on it, so that whatever comes next starts
  // a row of its own. The text at the margin stays.
  void EndLine(Drawing* out);

 private:
  // One cell: the units of the character written there with its combining marks (none: a
  // blank), in the text that holds its row's or its margin's characters, and which part of a
  // character it holds.
  struct Cell {
    enum Part : uint8_t { kNarrow, kWideFirst, kWideSecond };
    uint32_t start = 0;
    uint32_t length = 0;
    Part part = kNarrow;
  };
  // Cells and the text their units are in.
  struct Cells {
    std::vector<Cell> cells;
    std::wstring text;
    int Size() const { return static_cast<int>(cells.size()); }
    void Clear() {
      cells.clear();
      text.clear();
    }
    std::wstring_view TextOf(const Cell& cell) const {
      return std::wstring_view(text).substr(cell.start, cell.length);
    }
  };
  // What a column shows: a character's units (none: a blank) and its part.
  struct Shown {
    std::wstring_view units;
    Cell::Part part = Cell::kNarrow;
  };

  void Put(std::wstring_view units, char32_t c, Drawing* out);
  void PutControl(wchar_t c, Drawing* out);
  void PutText(std::wstring_view text, Drawing* out);
  // Printable ASCII from `text` on: puts the run that starts there and returns its length.
  size_t PutAsciiRun(std::wstring_view text, Drawing* out);
  void NewRow();
  // Ends the full row: the cursor goes to the next row's start.
  void BreakFullRow(Drawing* out);
  void MoveToColumn(int column, Drawing* out);
  bool AtFullRow() const { return m_nColumn >= m_nWidth; }
  // What the row shows in `column`: its own text (a blank where it is not known), with the
  // text at the margin from `start` on over it; a wide character covered in part shows blank.
  Shown ShownAt(int column, int start, const Cells& margin) const;
  // Draws the row's cells from `from` to `to` as ShownAt() gives them, widened to whole
  // characters; the cursor ends after them.
  void DrawCells(int from, int to, int start, const Cells& margin, Drawing* out);
  Shown RowCell(int column) const;

  int m_nWidth = 80;
  int m_nColumn = 0;
  // The cells of the cursor's row from its start, in use up to m_nRowCells (not those at the
  // margin); unknown on the row the first drawing starts on. Kept as long as the widest row,
  // so that a row costs no allocation.
  bool m_bRowKnown = false;
  std::vector<Cell> m_row;
  int m_nRowCells = 0;
  std::wstring m_rowText;
  // The cell a combining mark that comes next joins, or -1.
  int m_nLastCell = -1;
  // Something was drawn on the cursor's row.
  bool m_bRowUsed = false;
  // The cursor came to the start of its row by the end of the full row above.
  bool m_bBrokeFullRow = false;
  // The text at the margin held, in cells, with its first column.
  bool m_bMarginHeld = false;
  Cells m_held;
  int m_nHeldStart = 0;
  // The text at the margin drawn on the cursor's row since the last line, if any.
  bool m_bMarginDrawn = false;
  Cells m_drawn;
  int m_nMarginStart = 0;
};

// The cursor of a screen buffer and the buffer's size.
struct CursorState {
  int column = 0;
  int row = 0;
  int width = 0;
  int height = 0;
};

// A console moved by cursor calls, for PlayWithCursorCalls(). It wraps at once after the
// row's last column, and a line feed on the buffer's last row scrolls the buffer.
class CursorConsole {
 public:
  virtual ~CursorConsole() = default;
  // Writes printable characters, CR, LF and BS at the cursor.
  virtual void WriteText(std::wstring_view text) = 0;
  // False when it cannot be read.
  virtual bool ReadCursor(CursorState* state) = 0;
  virtual void MoveCursor(int column, int row) = 0;
};

// Shows a drawing on `console` as a terminal with delayed wrap shows it: the texts between
// the moves in one write each, and each move to a column as a cursor move. Where the row's
// last column was written and the console went on to the next row at once, the end of the row
// that follows is left out and a move within the row goes to the row the text ended on. The
// cursor is read once, and again only where the text written since cannot tell where it is.
void PlayWithCursorCalls(const Drawing& drawing, CursorConsole& console);

}  // namespace common
