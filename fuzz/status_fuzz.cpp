// The status path: the converter's messages as the pipe delivers them, taken as UTF-16LE,
// parsed, dispatched and drawn by the console output in console mode and in plain mode. The
// bytes each mode writes must be valid UTF-8 and hold no control character but the output's own
// line ends and, in console mode, the move to the right margin; plain output ends every line.
//
// Input: one byte, the screen width (as a signed number: 0 and below stand for a width that
// cannot be read), then records of a three-byte little-endian header and a message. The
// header's low 23 bits are the message's length in bytes (cut short by the end of the input);
// its top bit draws what has been read so far after this message, as the status thread does
// when no further message is waiting. The pipe delivers each message whole in one read, a
// message longer than the status thread's bound cut to its first bytes, the rest dropped. A
// record without bytes ends the input, as a read without data ends the channel. What is left
// is drawn at the end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "console/console_output.h"
#include "platform/console.h"
#include "protocol/protocol.h"
#include "session/status_message.h"
#include "support/byte_device.h"

namespace {

[[noreturn]] void Fail(const char* mode, const char* what, const std::string& bytes, size_t at) {
  std::fprintf(stderr, "%s output: %s at byte %zu of %zu\n", mode, what, at, bytes.size());
  const size_t from = at < 16 ? 0 : at - 16;
  std::fprintf(stderr, "bytes from %zu:", from);
  for (size_t i = from; i < bytes.size() && i < at + 16; ++i) {
    std::fprintf(stderr, " %02x", static_cast<unsigned char>(bytes[i]));
  }
  std::fprintf(stderr, "\n");
  std::abort();
}

// The code point that starts at `at` and its length in bytes, or a length of 0 when the bytes
// there are not a valid, shortest UTF-8 sequence of a scalar value.
struct Decoded {
  uint32_t cp = 0;
  size_t length = 0;
};

Decoded DecodeUtf8(std::string_view bytes, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
  const unsigned char lead = byte(0);
  size_t length = 0;
  uint32_t cp = 0;
  uint32_t least = 0;
  if (lead < 0x80) return {lead, 1};
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, least = 0x10000;
  } else {
    return {};
  }
  if (bytes.size() - at < length) return {};
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {cp, length};
}

bool IsControl(uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// The length of the control sequence at the start of `rest` that drawing on a terminal of
// `columns` uses (a column move within the row), or 0.
size_t DrawingSequence(std::string_view rest, int columns) {
  if (!rest.starts_with("\x1b[")) return 0;
  size_t at = 2;
  int column = 0;
  while (at < rest.size() && at < 8 && rest[at] >= '0' && rest[at] <= '9') {
    column = column * 10 + (rest[at++] - '0');
  }
  if (at == 2 || at >= rest.size() || rest[at] != 'G') return 0;
  return column >= 1 && column <= columns ? at + 1 : 0;
}

// Checks one mode's output: `lineEnd` is the only line end it may hold and, where it draws on
// a terminal of `columns` (0: plain text), the drawing's own sequences the only other controls.
void CheckOutput(const char* mode, const std::string& bytes, std::string_view lineEnd, int columns,
                 bool endsLines) {
  size_t at = 0;
  while (at < bytes.size()) {
    const std::string_view rest = std::string_view(bytes).substr(at);
    if (rest.starts_with(lineEnd)) {
      at += lineEnd.size();
      continue;
    }
    if (const size_t sequence = columns > 0 ? DrawingSequence(rest, columns) : 0) {
      at += sequence;
      continue;
    }
    const Decoded decoded = DecodeUtf8(bytes, at);
    if (decoded.length == 0) Fail(mode, "invalid UTF-8", bytes, at);
    if (IsControl(decoded.cp)) Fail(mode, "a control character", bytes, at);
    at += decoded.length;
  }
  if (endsLines && !bytes.empty() && !std::string_view(bytes).ends_with(lineEnd)) {
    Fail(mode, "a line without its line end", bytes, bytes.size());
  }
}

// One output with its sink and the batch that collects its messages between drawings.
struct Screen {
  Screen(int width, bool console) : sink(console, width), output(sink) {}
  ByteDevice sink;
  CConsoleOutput output;
  CConsoleBatch batch{&output};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int width = static_cast<int8_t>(data[0]);
  ++data, --size;

  Screen console(width, true);
  Screen plain(width, false);
  std::vector<char16_t> read;  // exactly the units of one read, so that reading past them shows
  while (size >= 3) {
    const uint32_t header = data[0] | (data[1] << 8) | (uint32_t{data[2]} << 16);
    data += 3, size -= 3;
    const size_t length = std::min<size_t>(header & 0x7FFFFF, size);
    const bool drawAfter = (header & 0x800000) != 0;
    if (length == 0) continue;  // a message of no bytes says nothing
    const size_t bytes = std::min(length, protocol::kMaxStatusMessageBytes);
    read.assign((bytes + 1) / 2, 0);
    std::memcpy(read.data(), data, bytes);
    data += length, size -= length;
    const std::u16string_view text = common::Utf16LeUnits(read.data(), bytes);
    DispatchStatusMessage(text, console.batch);
    DispatchStatusMessage(text, plain.batch);
    if (drawAfter) {
      console.output.Draw(console.batch);
      plain.output.Draw(plain.batch);
    }
  }
  console.output.Draw(console.batch);
  plain.output.Draw(plain.batch);

  // Column moves stay within the row; 80 columns when the width cannot be read.
  const int columns = width > 0 ? width : 80;
  CheckOutput("console", console.sink.bytes, "\r\n", columns, false);
  CheckOutput("plain", plain.sink.bytes, common::ToUtf8(platform::kPlainLineEnd), 0, true);
  return 0;
}
