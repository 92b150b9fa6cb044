// The bytes that draw console text on a terminal: text at the cursor, and text placed at the
// right margin of the cursor's row.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace common {

// One stretch of a console drawing: `length` characters written at the cursor, or from
// the right margin of the cursor's row.
struct ConsoleRun {
  size_t length = 0;
  bool atRightMargin = false;
};

// Appends to `out` the UTF-8 bytes that draw `text`, cut into `runs` in order, on a terminal
// `width` columns wide (80 when not positive). A run at the right margin first moves the
// cursor to column width - `margin` (column 0 at the least) of its row with CSI n G.
void AppendTerminalDrawing(int width, int margin, std::wstring_view text,
                           std::span<const ConsoleRun> runs, std::string* out);

}  // namespace common
