// The messages of the relay benchmark and the bytes that show them on a terminal of a given
// width or in a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/text.h"

namespace relay_bench {

// A step of natural size ("Copying table i"), or one filled with letters so that its whole
// message takes about `messageBytes` bytes (never more). A filled step's last row on an
// 80-column terminal ends in column 40, clear of the percentage and of the row's end, so
// that its screen bytes are those of ScreenBytes().
inline std::string StepText(int i, size_t messageBytes = 0) {
  std::string text = "Copying table " + std::to_string(i);
  if (messageBytes == 0) return text;
  // UTF-16LE: the tags (11 + 12 + 10 + 11 units), the percentage's digits and the NUL.
  const size_t fixed = 45 + std::to_string(i % 101).size();
  size_t length = messageBytes / 2 > fixed ? messageBytes / 2 - fixed : 0;
  length = length >= 40 ? length - (length - 40) % 80 : length;
  if (text.size() < length) text.append(length - text.size(), 'x');
  return text;
}
inline int Percent(int i) { return i % 101; }

// Step plus progress in one message, UTF-16LE with its NUL, as a converter sends it.
inline std::vector<uint8_t> Message(int i, size_t messageBytes = 0) {
  return common::ToUtf16Le(
      common::FromUtf8("<OPERATION>" + StepText(i, messageBytes) + "</OPERATION><PROGRESS>" +
                       std::to_string(Percent(i)) + "</PROGRESS>"),
      true);
}

inline void MakeMessages(int count, size_t messageBytes, std::vector<std::vector<uint8_t>>* out) {
  out->clear();
  out->reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) out->push_back(Message(i, messageBytes));
}

// What the front end writes for these messages after its header line when it draws each on
// its own: the wipe of the last percentage's cells, the new line, then the percentage at
// width - 5 (CSI n G counts from 1); at the end, the last row's line end.
inline std::string ScreenBytes(int count, size_t messageBytes, int width) {
  const std::string margin = "\x1b[" + std::to_string(width - 5 + 1) + "G";
  std::string bytes;
  size_t lastPercent = 0;
  for (int i = 0; i < count; ++i) {
    if (i > 0) bytes += margin + std::string(lastPercent, ' ');
    const std::string percent = std::to_string(Percent(i)) + "%";
    bytes += "\r\n" + StepText(i, messageBytes) + margin + percent;
    lastPercent = percent.size();
  }
  return bytes + "\r\n";
}

// What the front end writes for them after its header line when its output is a file: each
// step on a line of its own.
inline std::string PlainBytes(int count, size_t messageBytes) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes += StepText(i, messageBytes) + "\n";
  return bytes;
}

}  // namespace relay_bench
