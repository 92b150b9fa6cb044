// An output for tests that takes the bytes of plain text or of a terminal of a fixed width.
#pragma once

#include <string>
#include <string_view>

#include "platform/console.h"

// Keeps what is written in `bytes`; a test that must see each write overrides WriteBytes().
class ByteDevice : public platform::ConsoleDevice {
 public:
  explicit ByteDevice(platform::ConsoleStyle style = platform::ConsoleStyle::kPlain, int width = 80)
      : m_style(style), m_width(width) {}

  platform::ConsoleStyle Style() const override { return m_style; }
  void WriteBytes(std::string_view written) override { bytes.append(written); }
  void WriteText(std::wstring_view) override {}
  bool ReadScreen(platform::ScreenState* state) override {
    *state = {m_width, 0, 0};
    return true;
  }
  void MoveCursor(int, int) override {}

  std::string bytes;

 private:
  platform::ConsoleStyle m_style;
  int m_width;
};
