// An output for tests that takes the bytes of plain text or of a terminal of a fixed width.
#pragma once

#include <string>
#include <string_view>

#include "common/terminal_drawing.h"
#include "common/text.h"
#include "platform/console.h"

// Keeps what is written in `bytes`, as UTF-8 (a drawing as a terminal's control sequences); a
// test that must see each write overrides WritePlain().
class ByteDevice : public platform::ConsoleDevice {
 public:
  explicit ByteDevice(bool draws = false, int width = 80) : m_bDraws(draws), m_width(width) {}

  bool Draws() const override { return m_bDraws; }
  void WritePlain(std::string_view text) override { bytes += text; }
  void WriteDrawing(const common::Drawing& drawing, std::wstring_view control) override {
    common::AppendSequences(drawing, &bytes);
    common::AppendUtf8(control, &bytes);
  }
  int Width() override { return m_width; }

  std::string bytes;

 private:
  bool m_bDraws;
  int m_width;
};
