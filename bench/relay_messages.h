// The messages of the relay benchmark and the screen bytes that show them on a terminal
// of a given width.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/text.h"

namespace relay_bench {

inline std::wstring StepText(int i) { return L"Copying table " + std::to_wstring(i); }
inline int Percent(int i) { return i % 101; }

// Step plus progress in one message, UTF-16LE with its NUL, as a converter sends it.
inline std::vector<uint8_t> Message(int i) {
  return common::ToUtf16Le(L"<OPERATION>" + StepText(i) + L"</OPERATION><PROGRESS>" +
                               std::to_wstring(Percent(i)) + L"</PROGRESS>",
                           true);
}

inline void MakeMessages(int count, std::vector<std::vector<uint8_t>>* out) {
  out->clear();
  out->reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) out->push_back(Message(i));
}

// What the front end writes for these messages after its header line when it draws each on
// its own: the wipe of the last percentage's cells, the new line, then the percentage at
// width - 5 (CSI n G counts from 1); at the end, the last row's line end.
inline std::string ScreenBytes(int count, int width) {
  const std::string margin = "\x1b[" + std::to_string(width - 5 + 1) + "G";
  std::string bytes;
  size_t lastPercent = 0;
  for (int i = 0; i < count; ++i) {
    if (i > 0) bytes += margin + std::string(lastPercent, ' ');
    const std::string percent = std::to_string(Percent(i)) + "%";
    bytes += "\r\n" + common::ToUtf8(StepText(i)) + margin + percent;
    lastPercent = percent.size();
  }
  return bytes + "\r\n";
}

}  // namespace relay_bench
