#include "common/terminal_drawing.h"

#include <algorithm>

#include "common/text.h"

namespace common {

void AppendTerminalDrawing(int width, int margin, std::wstring_view text,
                           std::span<const ConsoleRun> runs, std::string* out) {
  if (width <= 0) width = 80;
  // CSI n G: cursor to column n (counted from 1) of the current row.
  const std::string toMargin = "\x1b[" + std::to_string(std::max(0, width - margin) + 1) + "G";
  size_t offset = 0;
  for (const ConsoleRun& run : runs) {
    if (run.atRightMargin) *out += toMargin;
    AppendUtf8(text.substr(offset, run.length), out);
    offset += run.length;
  }
}

}  // namespace common
