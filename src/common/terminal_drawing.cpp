#include "common/terminal_drawing.h"

#include <utf8proc.h>

#include <algorithm>

namespace common {
namespace {

constexpr wchar_t kEscape = L'\x1b';
constexpr wchar_t kLineBreak[] = L"\r\n";
constexpr int kDefaultWidth = 80;
constexpr int kTabStop = 8;

}  // namespace

int CellWidth(char32_t c) {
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
// TerminalDrawing

void TerminalDrawing::SetWidth(int width) { m_nWidth = width > 0 ? width : kDefaultWidth; }

void TerminalDrawing::NewRow() {
  m_nColumn = 0;
  m_row.clear();
  m_bRowKnown = true;
  m_nLastCell = -1;
  m_bRowUsed = false;
  m_bBrokeFullRow = false;
  m_bMarginDrawn = false;
}

void TerminalDrawing::BreakFullRow(std::wstring* out) {
  *out += kLineBreak;
  NewRow();
  m_bBrokeFullRow = true;
}

const TerminalDrawing::Cell& TerminalDrawing::RowCell(int column) const {
  static const Cell kBlank;
  return m_bRowKnown && column >= 0 && column < static_cast<int>(m_row.size()) ? m_row[column]
                                                                               : kBlank;
}

void TerminalDrawing::MoveToColumn(int column, std::wstring* out) {
  *out += L"\x1b[";
  *out += std::to_wstring(column + 1);
  *out += L'G';
  m_nColumn = column;
  m_nLastCell = -1;
}

void TerminalDrawing::PutControl(wchar_t c, std::wstring* out) {
  if (c == L'\t') {
    // Blanks: a tab stops at the row's end on some consoles and wraps on others.
    const int blanks = kTabStop - (m_nColumn % m_nWidth) % kTabStop;
    for (int i = 0; i < blanks; ++i) Put(L" ", L' ', out);
    return;
  }
  switch (c) {
    case L'\r':
      // Also from a full row: back to the start of the same row.
      out->push_back(c);
      m_nColumn = 0;
      m_nLastCell = -1;
      return;
    case L'\n':
      // With its CR: a console with delayed wrap does not add one.
      if (out->empty() || out->back() != L'\r') out->push_back(L'\r');
      out->push_back(c);
      NewRow();
      return;
    default:
      // Consoles differ in where a step back leaves a cursor held at the row's end.
      if (m_nColumn >= m_nWidth) BreakFullRow(out);
      out->push_back(c);
      if (c == L'\b') m_nColumn = std::max(0, m_nColumn - 1);
      m_nLastCell = -1;
  }
}

void TerminalDrawing::Put(std::wstring_view units, char32_t c, std::wstring* out) {
  if (c < 0x20) {
    PutControl(static_cast<wchar_t>(c), out);
    return;
  }
  const int cells = CellWidth(c);
  if (cells == 0) {
    // A combining mark joins the character before it, in that character's cell; one with
    // none before it on the row is shown on a blank of its own, as consoles differ there.
    if (m_nLastCell < 0 || m_nLastCell >= static_cast<int>(m_row.size())) Put(L" ", L' ', out);
    m_row[m_nLastCell].text += units;
    *out += units;
    return;
  }
  // A character that does not fit in the rest of the row starts the next one (a wide one
  // leaves the row's last cell as it was).
  if (m_nColumn + cells > m_nWidth) NewRow();
  const size_t end = static_cast<size_t>(m_nColumn + cells);
  if (m_row.size() < end) m_row.resize(end);
  // Written over a part of a wide character, it leaves that character's other cell blank.
  if (m_row[m_nColumn].part == Cell::kWideSecond) m_row[m_nColumn - 1] = {};
  if (end < m_row.size() && m_row[end].part == Cell::kWideSecond) m_row[end] = {};
  m_row[m_nColumn] = {std::wstring(units), cells == 2 ? Cell::kWideFirst : Cell::kNarrow};
  if (cells == 2) m_row[m_nColumn + 1] = {{}, Cell::kWideSecond};
  *out += units;
  m_nLastCell = m_nColumn;
  m_nColumn += cells;
  m_bRowUsed = true;
  m_bBrokeFullRow = false;
}

void TerminalDrawing::PutText(std::wstring_view text, std::wstring* out) {
  char32_t c;
  for (size_t i = 0; i < text.size();) {
    const size_t units = CodePointAt(text, i, &c);
    Put(text.substr(i, units), c, out);
    i += units;
  }
}

void TerminalDrawing::Write(std::wstring_view text, std::wstring* out) {
  Flush(out);
  PutText(text, out);
  if (m_nColumn >= m_nWidth) BreakFullRow(out);
}

TerminalDrawing::Cell TerminalDrawing::Shown(int column, int start,
                                             const std::vector<Cell>& margin) const {
  const int end = start + static_cast<int>(margin.size());
  if (column >= start && column < end) return margin[column - start];
  const Cell& own = RowCell(column);
  if (!margin.empty() && ((own.part == Cell::kWideFirst && column + 1 == start) ||
                          (own.part == Cell::kWideSecond && column == end))) {
    return {};
  }
  return own;
}

void TerminalDrawing::DrawCells(int from, int to, int start, const std::vector<Cell>& margin,
                                std::wstring* out) {
  // Whole characters: a wide one is written from its first cell.
  if (from > 0 && Shown(from, start, margin).part == Cell::kWideSecond) --from;
  if (to > from && to < m_nWidth && Shown(to - 1, start, margin).part == Cell::kWideFirst) ++to;
  MoveToColumn(from, out);
  int column = from;
  while (column < to) {
    const Cell cell = Shown(column, start, margin);
    const bool wide = cell.part == Cell::kWideFirst;
    if (cell.text.empty() || cell.part == Cell::kWideSecond || (wide && column + 1 >= m_nWidth)) {
      out->push_back(L' ');
      ++column;
    } else {
      *out += cell.text;
      column += wide ? 2 : 1;
    }
  }
  m_nColumn = column;
}

void TerminalDrawing::Line(std::wstring_view mark, std::wstring_view text, std::wstring* out) {
  // A text at the margin still held is never shown. The wipe covers the cells the one drawn
  // took, on the cursor's row, which it has not left since; the row's own text comes back
  // where it was covered.
  m_bMarginHeld = false;
  if (m_bMarginDrawn) {
    m_bMarginDrawn = false;
    const int from = m_nMarginStart;
    const int to = std::min(m_nMarginStart + static_cast<int>(m_drawn.size()), m_nWidth);
    if (from < to) {
      DrawCells(from, to, 0, {}, out);
      if (m_nColumn >= m_nWidth) BreakFullRow(out);
    }
  }
  // A cursor that the line break after a full row took to the next row's start is there.
  if (!(m_bBrokeFullRow && m_nColumn == 0)) {
    *out += kLineBreak;
    NewRow();
  }
  PutText(mark, out);
  Write(text, out);
}

void TerminalDrawing::AtRightMargin(int margin, std::wstring_view text) {
  // In cells, cut to the width; a control character shows as a blank.
  m_held.clear();
  int last = -1;
  char32_t c;
  for (size_t i = 0; i < text.size();) {
    const size_t units = CodePointAt(text, i, &c);
    const std::wstring_view shown = c < 0x20 ? std::wstring_view(L" ") : text.substr(i, units);
    const int cells = c < 0x20 ? 1 : CellWidth(c);
    i += units;
    if (cells == 0) {
      if (last >= 0) m_held[last].text += shown;
      continue;
    }
    if (static_cast<int>(m_held.size()) + cells > m_nWidth) break;
    last = static_cast<int>(m_held.size());
    m_held.push_back({std::wstring(shown), cells == 2 ? Cell::kWideFirst : Cell::kNarrow});
    if (cells == 2) m_held.push_back({{}, Cell::kWideSecond});
  }
  const int cells = static_cast<int>(m_held.size());
  m_nHeldStart = std::max(0, m_nWidth - std::max(margin, cells));
  m_bMarginHeld = true;
  // The row counts as drawn on, whether the text goes out or not: the layout that follows does
  // not depend on how the operations were cut into drawings.
  m_bRowUsed = true;
  m_bBrokeFullRow = false;
}

void TerminalDrawing::Flush(std::wstring* out) {
  if (!m_bMarginHeld) return;
  m_bMarginHeld = false;
  const int start = m_nHeldStart;
  int from = start;
  int to = start + static_cast<int>(m_held.size());
  // A wide character of the row that the text covers in part is blanked whole.
  if (RowCell(from - 1).part == Cell::kWideFirst) --from;
  if (to < m_nWidth && RowCell(to).part == Cell::kWideSecond) ++to;
  if (m_bMarginDrawn) {
    from = std::min(from, m_nMarginStart);
    to = std::max(to, std::min(m_nMarginStart + static_cast<int>(m_drawn.size()), m_nWidth));
  }
  DrawCells(from, to, start, m_held, out);
  m_bRowUsed = true;
  m_bBrokeFullRow = false;
  m_bMarginDrawn = true;
  m_nMarginStart = start;
  m_drawn.swap(m_held);
  if (m_nColumn >= m_nWidth) {
    // Back from the row's end to its start, on the text's row whichever way a console wraps.
    MoveToColumn(0, out);
  }
}

void TerminalDrawing::EndLine(std::wstring* out) {
  Flush(out);
  if (!m_bRowUsed) return;
  *out += kLineBreak;
  NewRow();
}

// ---------------------------------------------------------------------------------------
// PlayDrawing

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
};

}  // namespace

void PlayDrawing(std::wstring_view drawing, CursorConsole& console) {
  if (drawing.empty()) return;
  Tracked t;
  t.Read(console);
  size_t written = 0;  // the drawing up to here is on the console
  auto writeUpTo = [&](size_t end) {
    if (end > written) console.WriteText(drawing.substr(written, end - written));
    written = end;
  };
  size_t i = 0;
  while (i < drawing.size()) {
    const wchar_t c = drawing[i];
    if (c == kEscape) {
      writeUpTo(i);
      if (i + 1 < drawing.size() && drawing[i + 1] == L']') {
        // An operating system command (the terminal's progress) has nothing to show on a
        // console: skipped up to its end (ST or BEL).
        const size_t end = drawing.find_first_of(L"\x07\\", i + 2);
        i = written = end == std::wstring_view::npos ? drawing.size() : end + 1;
        continue;
      }
      // CSI, the digits, and the final character.
      size_t end = i + 1;
      if (end < drawing.size() && drawing[end] == L'[') ++end;
      int number = 0;
      while (end < drawing.size() && drawing[end] >= L'0' && drawing[end] <= L'9') {
        number = std::min(number * 10 + (drawing[end] - L'0'), 1 << 20);
        ++end;
      }
      const wchar_t final = end < drawing.size() ? drawing[end] : L'\0';
      i = written = std::min(end + 1, drawing.size());
      if (final != L'G' && final != L'A') continue;
      if (!(t.size && t.row && (t.column || !t.printed)) && !t.Read(console)) continue;
      // Within the row the last text ended on, also where the console left it.
      int row = t.at.row - (t.wrapped ? 1 : 0);
      int column = t.at.column;
      if (final == L'G') {
        column = std::clamp(number - 1, 0, std::max(0, t.at.width - 1));
      } else {
        row -= 1;
        column = std::min(column, std::max(0, t.at.width - 1));
      }
      row = std::max(0, row);
      console.MoveCursor(column, row);
      t.Moved(column, row);
      continue;
    }
    if (c == L'\r') {
      if (t.printed && !t.column) {
        writeUpTo(i);
        t.Read(console);
      }
      if (t.wrapped) {
        writeUpTo(i);
        if (i + 1 < drawing.size() && drawing[i + 1] == L'\n') {
          // The line break after the full row: the console is at the next row's start.
          i = written = i + 2;
          t.printed = t.wrapped = false;
          continue;
        }
        // Back to the start of the full row.
        if (t.row || t.Read(console)) {
          const int row = std::max(0, t.at.row - 1);
          console.MoveCursor(0, row);
          t.Moved(0, row);
        }
        i = written = i + 1;
        continue;
      }
      t.at.column = 0;
      t.column = true;
      t.printed = false;
      ++i;
      continue;
    }
    if (c == L'\n' || c == L'\b') {
      if (c == L'\n') {
        t.at.column = 0;
        t.column = true;
        if (t.row) t.at.row = std::min(t.at.row + 1, std::max(0, t.at.height - 1));
      } else {
        t.at.column = std::max(0, t.at.column - 1);
      }
      t.printed = t.wrapped = false;
      ++i;
      continue;
    }
    char32_t point;
    const size_t units = CodePointAt(drawing, i, &point);
    i += units;
    if (c < 0x20) continue;  // no other control moves the cursor
    const int cells = CellWidth(point);
    if (cells == 0) {
      // A combining mark moves the cursor on a console that gives it a cell of its own.
      t.column = t.row = false;
      continue;
    }
    t.printed = true;
    t.wrapped = false;
    if (!t.size || !t.column || cells != 1 || units != 1) {
      // A console counts cells its own way for characters that are not one cell wide.
      t.column = t.row = false;
      continue;
    }
    if (++t.at.column >= t.at.width) {
      t.at.column = 0;
      t.wrapped = true;
      if (t.row) t.at.row = std::min(t.at.row + 1, std::max(0, t.at.height - 1));
    }
  }
  writeUpTo(drawing.size());
}

}  // namespace common
