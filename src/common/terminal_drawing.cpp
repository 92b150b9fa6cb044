#include "common/terminal_drawing.h"

#include <algorithm>

namespace common {

void TerminalDrawing::Track(wchar_t c, int width) {
  switch (c) {
    case L'\r':
      m_nColumn = 0;
      return;
    case L'\n':
      m_nColumn = 0;
      m_bRowUnsent = false;  // the line feed sends the row
      return;
    case L'\b':
      m_nColumn = std::max(0, std::min(m_nColumn, width - 1) - 1);
      return;
    case L'\t': {
      int blanks = std::min(width - m_nColumn, 8 - m_nColumn % 8);
      for (blanks = blanks == 0 ? 8 : blanks; blanks > 0; --blanks) Track(L' ', width);
      return;
    }
    default:
      if (m_nColumn >= width) m_nColumn = 0;
      ++m_nColumn;
      m_bRowUnsent = true;
  }
}

void TerminalDrawing::Append(int width, int margin, std::wstring_view text,
                             std::span<const ConsoleRun> runs, std::wstring* out,
                             std::vector<size_t>* writeStarts) {
  if (width <= 0) width = 80;
  // CSI n G: cursor to column n (counted from 1) of the current row.
  const std::wstring toMargin = L"\x1b[" + std::to_wstring(std::max(0, width - margin) + 1) + L"G";
  auto emit = [&](std::wstring_view part) {
    *out += part;
    if (m_bForConsole) {
      for (wchar_t c : part) Track(c, width);
    }
  };
  m_bRowUnsent = false;
  size_t offset = 0;
  for (const ConsoleRun& run : runs) {
    std::wstring_view runText = text.substr(offset, run.length);
    offset += run.length;
    if (run.atRightMargin && m_bForConsole) {
      for (size_t i = 0; i < m_nMarginChars; ++i) emit(L"\b");
      m_nMarginChars = toMargin.size() + runText.size();
      // Held at the row's end, the copy puts the move on the next row, as the console
      // puts the cursor there.
      if (m_nColumn < width && m_nColumn + static_cast<int>(m_nMarginChars) >= width) {
        if (m_bRowUnsent && writeStarts) {
          writeStarts->push_back(out->size());
          m_bRowUnsent = false;
        }
        emit(L"\r");
      }
    } else if (!runText.empty()) {
      m_nMarginChars = 0;
    }
    if (run.atRightMargin) emit(toMargin);
    emit(runText);
    // A console that holds its cursor at the end of a row that a text has just filled would
    // take the next margin move onto that row, over the text. A blank written and stepped
    // back over leaves the cursor at the start of the next row, where a console that wraps
    // at once has put it already.
    if (m_bForConsole && !run.atRightMargin && !runText.empty() && m_nColumn == width) {
      emit(L" \b");
    }
  }
}

}  // namespace common
