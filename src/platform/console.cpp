// What every platform's standard output shares: the output over a byte sink, and a
// drawing rendered as a terminal's bytes.
#include "platform/console.h"

#include <algorithm>
#include <string>

#include "common/text.h"

namespace platform {

StdOutput::StdOutput(ByteSink& sink, bool console) : m_bConsole(console), m_sink(&sink) {}

void StdOutput::DrawBytes(int width, int margin, std::wstring_view text,
                          std::span<const ConsoleRun> runs) {
  if (width <= 0) width = 80;
  // CSI n G: cursor to column n (counted from 1) of the current row.
  const std::string toMargin = "\x1b[" + std::to_string(std::max(0, width - margin) + 1) + "G";
  m_bytes.clear();
  size_t offset = 0;
  for (const ConsoleRun& run : runs) {
    if (run.atRightMargin) m_bytes += toMargin;
    AppendUtf8(text.substr(offset, run.length), &m_bytes);
    offset += run.length;
  }
  WriteBytes(m_bytes);
}

}  // namespace platform
