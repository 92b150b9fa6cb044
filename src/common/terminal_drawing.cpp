#include "common/terminal_drawing.h"

#include <utf8proc.h>

#include <algorithm>

#include "common/text.h"

namespace common {
namespace {

constexpr wchar_t kReturn[] = L"\r";
constexpr wchar_t kLineBreak[] = L"\r\n";
constexpr int kDefaultWidth = 80;
constexpr int kTabStop = 8;

bool IsPrintableAscii(wchar_t c) { return c >= 0x20 && c < 0x7F; }

// CSI n G, the column counted from 1.
template <typename String>
void AppendColumnMove(uint32_t column, String* out) {
  using Char = typename String::value_type;
  out->push_back(Char{0x1b});
  out->push_back(Char{'['});
  char digits[12];
  int n = 0;
  for (uint32_t value = column + 1; value > 0 || n == 0; value /= 10) {
    digits[n++] = static_cast<char>('0' + value % 10);
  }
  while (n > 0) out->push_back(static_cast<Char>(digits[--n]));
  out->push_back(Char{'G'});
}

}  // namespace

int CellWidth(char32_t c) {
  if (c >= 0x20 && c < 0x7F) return 1;
  // Not a scalar value: the terminal shows U+FFFD.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 1;
  return std::clamp(utf8proc_charwidth(static_cast<utf8proc_int32_t>(c)), 0, 2);
}

size_t CodePointAt(std::wstring_view text, size_t at, char32_t* c) {
  const auto unit = [&](size_t i) {
    return static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[i]));
  };
  *c = unit(at);
  if constexpr (sizeof(wchar_t) == 2) {
    if (*c >= 0xD800 && *c <= 0xDBFF && at + 1 < text.size()) {
      const char32_t low = unit(at + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        *c = 0x10000 + ((*c - 0xD800) << 10) + (low - 0xDC00);
        return 2;
      }
    }
  }
  return 1;
}

int TextCells(std::wstring_view text) {
  int cells = 0;
  char32_t c;
  for (size_t i = 0; i < text.size(); i += CodePointAt(text, i, &c)) {
    CodePointAt(text, i, &c);
    cells += CellWidth(c);
  }
  return cells;
}

// ---------------------------------------------------------------------------------------
// Drawing

void Drawing::Clear() {
  m_text.clear();
  m_ops.clear();
}

void Drawing::AddText(std::wstring_view units) {
  if (units.empty()) return;
  const auto start = static_cast<uint32_t>(m_text.size());
  m_text += units;
  if (!m_ops.empty() && m_ops.back().kind == DrawOp::Kind::kText) {
    m_ops.back().length += static_cast<uint32_t>(units.size());
    return;
  }
  m_ops.push_back({DrawOp::Kind::kText, 0, start, static_cast<uint32_t>(units.size())});
}

void Drawing::AddColumn(int column) {
  m_ops.push_back({DrawOp::Kind::kColumn, static_cast<uint32_t>(column),
                   static_cast<uint32_t>(m_text.size()), 0});
}

void Drawing::AddReturn() {
  m_ops.push_back({DrawOp::Kind::kReturn, 0, static_cast<uint32_t>(m_text.size()), 1});
  m_text += kReturn;
}

void Drawing::AddRowEnd() {
  if (!m_ops.empty() && m_ops.back().kind == DrawOp::Kind::kReturn) {
    m_ops.back().kind = DrawOp::Kind::kRowEnd;
    m_ops.back().length = 2;
    m_text.push_back(L'\n');
    return;
  }
  m_ops.push_back({DrawOp::Kind::kRowEnd, 0, static_cast<uint32_t>(m_text.size()), 2});
  m_text += kLineBreak;
}

void AppendSequences(const Drawing& drawing, std::string* out) {
  for (const DrawOp& op : drawing.Ops()) {
    if (op.kind == DrawOp::Kind::kColumn) {
      AppendColumnMove(op.column, out);
    } else {
      AppendUtf8(drawing.TextOf(op), out);
    }
  }
}

void AppendSequences(const Drawing& drawing, std::wstring* out) {
  for (const DrawOp& op : drawing.Ops()) {
    if (op.kind == DrawOp::Kind::kColumn) {
      AppendColumnMove(op.column, out);
    } else {
      *out += drawing.TextOf(op);
    }
  }
}

// ---------------------------------------------------------------------------------------
// TerminalDrawing

void TerminalDrawing::SetWidth(int width) {
  m_nWidth = width > 0 ? width : kDefaultWidth;
  // Room for a wide character also on a row of one column, which it never fits in.
  const auto cells = static_cast<size_t>(std::max(m_nWidth, 2));
  if (m_row.size() < cells) m_row.resize(cells);
}

void TerminalDrawing::NewRow() {
  m_nColumn = 0;
  m_nRowCells = 0;
  m_rowText.clear();
  m_bRowKnown = true;
  m_nLastCell = -1;
  m_bRowUsed = false;
  m_bBrokeFullRow = false;
  m_bMarginDrawn = false;
}

void TerminalDrawing::BreakFullRow(Drawing* out) {
  out->AddRowEnd();
  NewRow();
  m_bBrokeFullRow = true;
}

TerminalDrawing::Shown TerminalDrawing::RowCell(int column) const {
  if (!m_bRowKnown || column < 0 || column >= m_nRowCells) return {};
  const Cell& cell = m_row[static_cast<size_t>(column)];
  return {std::wstring_view(m_rowText).substr(cell.start, cell.length), cell.part};
}

void TerminalDrawing::MoveToColumn(int column, Drawing* out) {
  out->AddColumn(column);
  m_nColumn = column;
  m_nLastCell = -1;
}

void TerminalDrawing::PutControl(wchar_t c, Drawing* out) {
  if (c == L'\t') {
    // Blanks: a tab stops at the row's end on some consoles and wraps on others.
    const int blanks = kTabStop - (m_nColumn % m_nWidth) % kTabStop;
    for (int i = 0; i < blanks; ++i) Put(L" ", L' ', out);
    return;
  }
  switch (c) {
    case L'\r':
      // Also from a full row: back to the start of the same row.
      out->AddReturn();
      m_nColumn = 0;
      m_nLastCell = -1;
      return;
    case L'\n':
      // With its CR: a console with delayed wrap does not add one.
      out->AddRowEnd();
      NewRow();
      return;
    default:
      // Consoles differ in where a step back leaves a cursor held at the row's end.
      if (AtFullRow()) BreakFullRow(out);
      out->AddText(std::wstring_view(&c, 1));
      if (c == L'\b') m_nColumn = std::max(0, m_nColumn - 1);
      m_nLastCell = -1;
  }
}

void TerminalDrawing::Put(std::wstring_view units, char32_t c, Drawing* out) {
  if (c < 0x20) {
    PutControl(static_cast<wchar_t>(c), out);
    return;
  }
  const int cells = CellWidth(c);
  if (cells == 0) {
    // A combining mark joins the character before it, in that character's cell; one with
    // none before it on the row is shown on a blank of its own, as consoles differ there.
    if (m_nLastCell < 0 || m_nLastCell >= m_nRowCells) Put(L" ", L' ', out);
    Cell& cell = m_row[static_cast<size_t>(m_nLastCell)];
    if (cell.start + cell.length != m_rowText.size()) {
      // The cell's units go last, so that the mark follows them.
      const auto start = static_cast<uint32_t>(m_rowText.size());
      m_rowText.append(m_rowText, cell.start, cell.length);
      cell.start = start;
    }
    m_rowText += units;
    cell.length += static_cast<uint32_t>(units.size());
    out->AddText(units);
    return;
  }
  // A character that does not fit in the rest of the row starts the next one (a wide one
  // leaves the row's last cell as it was).
  if (m_nColumn + cells > m_nWidth) NewRow();
  const int end = m_nColumn + cells;
  for (; m_nRowCells < end; ++m_nRowCells) m_row[static_cast<size_t>(m_nRowCells)] = {};
  // Written over a part of a wide character, it leaves that character's other cell blank.
  if (m_row[static_cast<size_t>(m_nColumn)].part == Cell::kWideSecond) {
    m_row[static_cast<size_t>(m_nColumn - 1)] = {};
  }
  if (end < m_nRowCells && m_row[static_cast<size_t>(end)].part == Cell::kWideSecond) {
    m_row[static_cast<size_t>(end)] = {};
  }
  m_row[static_cast<size_t>(m_nColumn)] = {static_cast<uint32_t>(m_rowText.size()),
                                           static_cast<uint32_t>(units.size()),
                                           cells == 2 ? Cell::kWideFirst : Cell::kNarrow};
  if (cells == 2) m_row[static_cast<size_t>(m_nColumn + 1)] = {0, 0, Cell::kWideSecond};
  m_rowText += units;
  out->AddText(units);
  m_nLastCell = m_nColumn;
  m_nColumn = end;
  m_bRowUsed = true;
  m_bBrokeFullRow = false;
}

size_t TerminalDrawing::PutAsciiRun(std::wstring_view text, Drawing* out) {
  size_t length = 0;
  while (length < text.size() && IsPrintableAscii(text[length])) ++length;
  const std::wstring_view run = text.substr(0, length);
  // Only the row the run ends on stays the cursor's: the rows before it are written, not
  // modelled. A character goes to the next row when the row is full.
  size_t modelled = 0;
  const size_t end = static_cast<size_t>(m_nColumn) + length;
  const auto width = static_cast<size_t>(m_nWidth);
  if (end > width) {
    const size_t lastRowStart = (end - 1) / width * width;
    if (lastRowStart > static_cast<size_t>(m_nColumn)) {
      modelled = lastRowStart - static_cast<size_t>(m_nColumn);
      out->AddText(run.substr(0, modelled));
      NewRow();
    }
  }
  for (size_t i = modelled; i < length; ++i) Put(run.substr(i, 1), run[i], out);
  return length;
}

void TerminalDrawing::PutText(std::wstring_view text, Drawing* out) {
  char32_t c;
  for (size_t i = 0; i < text.size();) {
    if (IsPrintableAscii(text[i])) {
      i += PutAsciiRun(text.substr(i), out);
      continue;
    }
    const size_t units = CodePointAt(text, i, &c);
    Put(text.substr(i, units), c, out);
    i += units;
  }
}

void TerminalDrawing::Write(std::wstring_view text, Drawing* out) {
  Flush(out);
  PutText(text, out);
  if (AtFullRow()) BreakFullRow(out);
}

TerminalDrawing::Shown TerminalDrawing::ShownAt(int column, int start, const Cells& margin) const {
  const int end = start + margin.Size();
  if (column >= start && column < end) {
    const Cell& cell = margin.cells[static_cast<size_t>(column - start)];
    return {margin.TextOf(cell), cell.part};
  }
  const Shown own = RowCell(column);
  if (margin.Size() > 0 && ((own.part == Cell::kWideFirst && column + 1 == start) ||
                            (own.part == Cell::kWideSecond && column == end))) {
    return {};
  }
  return own;
}

void TerminalDrawing::DrawCells(int from, int to, int start, const Cells& margin, Drawing* out) {
  // Whole characters: a wide one is written from its first cell.
  if (from > 0 && ShownAt(from, start, margin).part == Cell::kWideSecond) --from;
  if (to > from && to < m_nWidth && ShownAt(to - 1, start, margin).part == Cell::kWideFirst) {
    ++to;
  }
  MoveToColumn(from, out);
  int column = from;
  while (column < to) {
    const Shown cell = ShownAt(column, start, margin);
    const bool wide = cell.part == Cell::kWideFirst;
    if (cell.units.empty() || cell.part == Cell::kWideSecond || (wide && column + 1 >= m_nWidth)) {
      out->AddText(L" ");
      ++column;
    } else {
      out->AddText(cell.units);
      column += wide ? 2 : 1;
    }
  }
  m_nColumn = column;
}

void TerminalDrawing::Line(std::wstring_view mark, std::wstring_view text, Drawing* out) {
  // A text at the margin still held is never shown. The wipe covers the cells the one drawn
  // took, on the cursor's row, which it has not left since; the row's own text comes back
  // where it was covered.
  m_bMarginHeld = false;
  if (m_bMarginDrawn) {
    m_bMarginDrawn = false;
    const int from = m_nMarginStart;
    const int to = std::min(m_nMarginStart + m_drawn.Size(), m_nWidth);
    if (from < to) {
      DrawCells(from, to, 0, {}, out);
      if (AtFullRow()) BreakFullRow(out);
    }
  }
  // A cursor that the end of a full row took to the next row's start is there.
  if (!(m_bBrokeFullRow && m_nColumn == 0)) {
    out->AddRowEnd();
    NewRow();
  }
  PutText(mark, out);
  Write(text, out);
}

void TerminalDrawing::AtRightMargin(int margin, std::wstring_view text) {
  // In cells, cut to the width; a control character shows as a blank.
  m_held.Clear();
  int last = -1;
  char32_t c;
  for (size_t i = 0; i < text.size();) {
    const size_t units = CodePointAt(text, i, &c);
    const std::wstring_view shown = c < 0x20 ? std::wstring_view(L" ") : text.substr(i, units);
    const int cells = c < 0x20 ? 1 : CellWidth(c);
    i += units;
    if (cells == 0) {
      if (last >= 0) {
        m_held.text += shown;
        m_held.cells[static_cast<size_t>(last)].length += static_cast<uint32_t>(shown.size());
      }
      continue;
    }
    if (m_held.Size() + cells > m_nWidth) break;
    last = m_held.Size();
    m_held.cells.push_back({static_cast<uint32_t>(m_held.text.size()),
                            static_cast<uint32_t>(shown.size()),
                            cells == 2 ? Cell::kWideFirst : Cell::kNarrow});
    m_held.text += shown;
    if (cells == 2) m_held.cells.push_back({0, 0, Cell::kWideSecond});
  }
  m_nHeldStart = std::max(0, m_nWidth - std::max(margin, m_held.Size()));
  m_bMarginHeld = true;
  // The row counts as drawn on, whether the text goes out or not: the layout that follows does
  // not depend on how the operations were cut into drawings.
  m_bRowUsed = true;
  m_bBrokeFullRow = false;
}

void TerminalDrawing::Flush(Drawing* out) {
  if (!m_bMarginHeld) return;
  m_bMarginHeld = false;
  const int start = m_nHeldStart;
  int from = start;
  int to = start + m_held.Size();
  // A wide character of the row that the text covers in part is blanked whole.
  if (RowCell(from - 1).part == Cell::kWideFirst) --from;
  if (to < m_nWidth && RowCell(to).part == Cell::kWideSecond) ++to;
  if (m_bMarginDrawn) {
    from = std::min(from, m_nMarginStart);
    to = std::max(to, std::min(m_nMarginStart + m_drawn.Size(), m_nWidth));
  }
  DrawCells(from, to, start, m_held, out);
  m_bRowUsed = true;
  m_bBrokeFullRow = false;
  m_bMarginDrawn = true;
  m_nMarginStart = start;
  std::swap(m_drawn, m_held);
  if (AtFullRow()) {
    // Back from the row's end to its start, on the text's row whichever way a console wraps.
    MoveToColumn(0, out);
  }
}

void TerminalDrawing::EndLine(Drawing* out) {
  Flush(out);
  if (!m_bRowUsed) return;
  out->AddRowEnd();
  NewRow();
}

// ---------------------------------------------------------------------------------------
// PlayWithCursorCalls

namespace {

// What the player knows of the console's cursor from its last reading and the text written
// since.
struct Tracked {
  CursorState at;
  bool size = false;    // at.width and at.height hold the buffer's size
  bool column = false;  // at.column is the cursor's column
  bool row = false;     // at.row is the cursor's row
  // The last thing written was a printable character.
  bool printed = false;
  // It went into the row's last column, and the console went on to the next row's start.
  bool wrapped = false;

  bool Read(CursorConsole& console) {
    if (!console.ReadCursor(&at)) return false;
    size = column = row = true;
    // Writing goes forward: after a printable character, only a wrap leaves the cursor at a
    // row's start.
    wrapped = printed && at.column == 0;
    return true;
  }
  void Moved(int toColumn, int toRow) {
    at.column = toColumn;
    at.row = toRow;
    column = row = true;
    printed = wrapped = false;
  }
  // Follows the cursor over printable characters (and BS or BEL) written at it.
  void Over(std::wstring_view text) {
    for (size_t i = 0; i < text.size();) {
      const wchar_t c = text[i];
      if (c == L'\b') {
        at.column = std::max(0, at.column - 1);
        printed = wrapped = false;
        ++i;
        continue;
      }
      char32_t point;
      const size_t units = CodePointAt(text, i, &point);
      i += units;
      if (c < 0x20) continue;  // no other control moves the cursor
      const int cells = CellWidth(point);
      if (cells == 0) {
        // A combining mark moves the cursor on a console that gives it a cell of its own.
        column = row = false;
        continue;
      }
      printed = true;
      wrapped = false;
      if (!size || !column || cells != 1 || units != 1) {
        // A console counts cells its own way for characters that are not one cell wide.
        column = row = false;
        continue;
      }
      if (++at.column >= at.width) {
        at.column = 0;
        wrapped = true;
        if (row) at.row = std::min(at.row + 1, std::max(0, at.height - 1));
      }
    }
  }
  // Follows the cursor to the next row's start.
  void NextRow() {
    at.column = 0;
    column = true;
    if (row) at.row = std::min(at.row + 1, std::max(0, at.height - 1));
    printed = wrapped = false;
  }
};

}  // namespace

void PlayWithCursorCalls(const Drawing& drawing, CursorConsole& console) {
  if (drawing.Empty()) return;
  const std::wstring_view text = drawing.Text();
  Tracked t;
  t.Read(console);
  size_t written = 0;  // the drawing's text up to here is on the console
  auto writeUpTo = [&](size_t end) {
    if (end > written) console.WriteText(text.substr(written, end - written));
    written = end;
  };
  for (const DrawOp& op : drawing.Ops()) {
    switch (op.kind) {
      case DrawOp::Kind::kText:
        t.Over(drawing.TextOf(op));
        break;
      case DrawOp::Kind::kColumn: {
        writeUpTo(op.start);
        if (!(t.size && t.row && (t.column || !t.printed)) && !t.Read(console)) break;
        // Within the row the last text ended on, also where the console left it.
        const int row = std::max(0, t.at.row - (t.wrapped ? 1 : 0));
        const int column = std::clamp(static_cast<int>(op.column), 0, std::max(0, t.at.width - 1));
        console.MoveCursor(column, row);
        t.Moved(column, row);
        break;
      }
      case DrawOp::Kind::kReturn:
      case DrawOp::Kind::kRowEnd:
        if (t.printed && !t.column) {
          writeUpTo(op.start);
          t.Read(console);
        }
        if (t.wrapped) {
          writeUpTo(op.start);
          written = op.start + op.length;
          if (op.kind == DrawOp::Kind::kRowEnd) {
            // The end of the full row: the console is at the next row's start.
            t.printed = t.wrapped = false;
            break;
          }
          // Back to the start of the full row.
          if (t.row || t.Read(console)) {
            const int row = std::max(0, t.at.row - 1);
            console.MoveCursor(0, row);
            t.Moved(0, row);
          }
          break;
        }
        if (op.kind == DrawOp::Kind::kRowEnd) {
          t.NextRow();
        } else {
          t.at.column = 0;
          t.column = true;
          t.printed = false;
        }
        break;
    }
  }
  writeUpTo(text.size());
}

}  // namespace common
