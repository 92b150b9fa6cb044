#include "common/terminal_drawing.h"

#include <algorithm>

namespace common {
namespace {

constexpr wchar_t kEscape = L'\x1b';
constexpr wchar_t kCursorUp[] = L"\x1b[A";
constexpr wchar_t kStepOff[] = L" \b";
constexpr wchar_t kLineBreak[] = L"\r\n";
constexpr int kDefaultWidth = 80;
constexpr int kTabStop = 8;

}  // namespace

void TerminalDrawing::SetWidth(int width) { m_nWidth = width > 0 ? width : kDefaultWidth; }

void TerminalDrawing::NewRow() {
  m_nColumn = 0;
  m_row.clear();
  m_bRowKnown = true;
  m_bRowUsed = false;
  m_bSteppedOff = false;
  m_bMarginDrawn = false;
}

void TerminalDrawing::StepOffRowEnd(std::wstring* out) {
  *out += kStepOff;
  NewRow();
  m_bSteppedOff = true;
}

wchar_t TerminalDrawing::RowCell(int column) const {
  return m_bRowKnown && column < static_cast<int>(m_row.size()) ? m_row[column] : L' ';
}

void TerminalDrawing::MoveToColumn(int column, std::wstring* out) {
  *out += L"\x1b[";
  *out += std::to_wstring(column + 1);
  *out += L'G';
  m_nColumn = column;
}

void TerminalDrawing::Put(wchar_t c, std::wstring* out) {
  if (c == L'\t') {
    // Blanks: a tab stops at the row's end on some consoles and wraps on others.
    const int blanks = kTabStop - (m_nColumn % m_nWidth) % kTabStop;
    for (int i = 0; i < blanks; ++i) Put(L' ', out);
    return;
  }
  const bool control = c < 0x20;
  // A character in the last column leaves the cursor where consoles differ; anything but a
  // printable character then starts from the next row's start on all of them.
  if (m_nColumn >= m_nWidth) {
    if (control) {
      StepOffRowEnd(out);
    } else {
      NewRow();
    }
  }
  out->push_back(c);
  switch (c) {
    case L'\r':
      m_nColumn = 0;
      return;
    case L'\n':
      NewRow();
      return;
    case L'\b':
      m_nColumn = std::max(0, m_nColumn - 1);
      return;
    default:
      if (control) return;
      if (static_cast<int>(m_row.size()) <= m_nColumn) m_row.resize(m_nColumn + 1, L' ');
      m_row[m_nColumn] = c;
      ++m_nColumn;
      m_bRowUsed = true;
      m_bSteppedOff = false;
  }
}

void TerminalDrawing::Write(std::wstring_view text, std::wstring* out) {
  Flush(out);
  for (wchar_t c : text) Put(c, out);
  if (m_nColumn >= m_nWidth) StepOffRowEnd(out);
}

void TerminalDrawing::Line(std::wstring_view mark, std::wstring_view text, std::wstring* out) {
  // A text at the margin still held is never shown. The wipe covers exactly the cells the
  // one drawn took, on the cursor's row, which it has not left since; the row's own text comes
  // back where it was covered.
  m_bMarginHeld = false;
  if (m_bMarginDrawn) {
    const int start = m_nMarginStart;
    const int end = std::min(m_nMarginStart + m_nMarginLength, m_nWidth);
    m_bMarginDrawn = false;
    if (start < end) {
      MoveToColumn(start, out);
      for (int i = start; i < end; ++i) out->push_back(RowCell(i));
      m_nColumn = end;
      if (m_nColumn >= m_nWidth) StepOffRowEnd(out);
    }
  }
  // A cursor that has just stepped off a full row is at the new row's start already.
  if (!(m_bSteppedOff && m_nColumn == 0)) {
    *out += kLineBreak;
    NewRow();
  }
  for (wchar_t c : mark) Put(c, out);
  Write(text, out);
}

void TerminalDrawing::AtRightMargin(int margin, std::wstring_view text) {
  text = text.substr(0, static_cast<size_t>(m_nWidth));
  const int length = static_cast<int>(text.size());
  m_heldText.assign(text);
  m_nHeldStart = std::max(0, m_nWidth - std::max(margin, length));
  m_bMarginHeld = true;
  // The row counts as drawn on, whether the text goes out or not: the layout that follows does
  // not depend on how the operations were cut into drawings.
  m_bRowUsed = true;
  m_bSteppedOff = false;
}

void TerminalDrawing::Flush(std::wstring* out) {
  if (!m_bMarginHeld) return;
  m_bMarginHeld = false;
  const std::wstring_view text = m_heldText;
  const int length = static_cast<int>(text.size());
  const int start = m_nHeldStart;
  int from = start;
  int to = start + length;
  if (m_bMarginDrawn) {
    from = std::min(from, m_nMarginStart);
    to = std::max(to, std::min(m_nMarginStart + m_nMarginLength, m_nWidth));
  }
  MoveToColumn(from, out);
  for (int i = from; i < to; ++i) {
    out->push_back(i >= start && i < start + length ? text[i - start] : RowCell(i));
  }
  m_nColumn = to;
  m_bRowUsed = true;
  m_bSteppedOff = false;
  m_bMarginDrawn = true;
  m_nMarginStart = start;
  m_nMarginLength = length;
  if (m_nColumn >= m_nWidth) {
    // Back to the text's row, at its start, whichever way the console wrapped.
    *out += kStepOff;
    *out += kCursorUp;
    m_nColumn = 0;
  }
}

void TerminalDrawing::EndLine(std::wstring* out) {
  Flush(out);
  if (!m_bRowUsed) return;
  *out += kLineBreak;
  NewRow();
}

namespace {

// Follows the cursor through a text written at it; false once that is no longer sure.
bool FollowCursor(std::wstring_view text, CursorState* at) {
  for (wchar_t c : text) {
    switch (c) {
      case L'\r':
        at->column = 0;
        break;
      case L'\n':
        at->column = 0;
        at->row = std::min(at->row + 1, std::max(0, at->height - 1));
        break;
      case L'\b':
        at->column = std::max(0, at->column - 1);
        break;
      default:
        if (c < 0x20 || ++at->column >= at->width) return false;
    }
  }
  return true;
}

}  // namespace

void PlayDrawing(std::wstring_view drawing, CursorConsole& console) {
  CursorState at;
  bool known = false;
  size_t i = 0;
  while (i < drawing.size()) {
    size_t escape = drawing.find(kEscape, i);
    if (escape == std::wstring_view::npos) escape = drawing.size();
    if (escape > i) {
      const std::wstring_view text = drawing.substr(i, escape - i);
      console.WriteText(text);
      known = known && FollowCursor(text, &at);
    }
    if (escape == drawing.size()) return;
    if (escape + 1 < drawing.size() && drawing[escape + 1] == L']') {
      // An operating system command (the terminal's progress) has nothing to show on a
      // console: skipped up to its end (ST or BEL).
      size_t end = drawing.find_first_of(L"\x07\\", escape + 2);
      i = end == std::wstring_view::npos ? drawing.size() : end + 1;
      continue;
    }
    // CSI, the digits, and the final character.
    size_t end = escape + 1;
    if (end < drawing.size() && drawing[end] == L'[') ++end;
    int number = 0;
    while (end < drawing.size() && drawing[end] >= L'0' && drawing[end] <= L'9') {
      number = std::min(number * 10 + (drawing[end] - L'0'), 1 << 20);
      ++end;
    }
    const wchar_t final = end < drawing.size() ? drawing[end] : L'\0';
    i = std::min(end + 1, drawing.size());
    if (final != L'G' && final != L'A') continue;
    if (!known && !console.ReadCursor(&at)) continue;
    known = true;
    if (final == L'G') {
      at.column = std::clamp(number - 1, 0, std::max(0, at.width - 1));
    } else {
      at.row = std::max(0, at.row - 1);
    }
    console.MoveCursor(at.column, at.row);
  }
}

}  // namespace common
