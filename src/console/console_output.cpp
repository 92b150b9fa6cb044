#include "console/console_output.h"

#include "common/text.h"
#include "platform/app.h"
#include "protocol/names.h"

namespace {

// The front end's own errors are marked.
constexpr wchar_t kErrorMark[] = L"-- ";
constexpr wchar_t kProgressFormat[] = L"%d%%";
// The percentage starts this many columns before the right edge of the buffer.
constexpr int kRightMargin = 5;

}  // namespace

std::wstring FormatProgress(int percent) {
  return common::FormatText(kProgressFormat, {static_cast<long long>(percent)});
}

// ---------------------------------------------------------------------------------------
// CConsoleBatch

void CConsoleBatch::Add(ConsoleOp::Kind kind, std::wstring_view text) {
  m_text += text;
  m_ops.push_back({kind, text.size()});
}

void CConsoleBatch::Clear() {
  m_text.clear();
  m_ops.clear();
}

// ---------------------------------------------------------------------------------------
// CConsoleOutput

CConsoleOutput::CConsoleOutput() : CConsoleOutput(platform::OpenStandardOutput()) {}

CConsoleOutput::CConsoleOutput(std::unique_ptr<platform::ConsoleDevice> device)
    : CConsoleOutput(*device) {
  m_ownDevice = std::move(device);
}

CConsoleOutput::CConsoleOutput(platform::ConsoleDevice& device)
    : m_device(&device), m_bDraws(device.Draws()) {}

CConsoleOutput::~CConsoleOutput() { Finish(); }

void CConsoleOutput::Finish() {
  std::lock_guard lock(m_mutex);
  if (!m_bDraws) return;
  m_text.clear();
  m_drawing.EndLine(&m_text);
  if (!m_text.empty()) m_device->Write(m_text);
}

void CConsoleOutput::Add(ConsoleOp::Kind kind, std::wstring_view text) {
  const ConsoleOp op{kind, text.size()};
  std::lock_guard lock(m_mutex);
  DrawLocked(text, {&op, 1});
}

void CConsoleOutput::Draw(CConsoleBatch& batch) {
  {
    std::lock_guard lock(m_mutex);
    DrawLocked(batch.m_text, batch.m_ops);
  }
  batch.Clear();
}

void CConsoleOutput::PrintResourceString(unsigned id) {
  Write(common::FormatText(platform::LoadResourceText(id), {std::wstring_view(APP_EXE_NAME)}));
}

void CConsoleOutput::DrawLocked(std::wstring_view texts, std::span<const ConsoleOp> ops) {
  if (ops.empty()) return;
  m_text.clear();
  // One reading of the width for the whole drawing, and one write.
  if (m_bDraws) m_drawing.SetWidth(m_device->Width());
  size_t offset = 0;
  for (const ConsoleOp& op : ops) {
    std::wstring_view text = texts.substr(offset, op.length);
    offset += op.length;
    if (m_bDraws) {
      AddDrawn(op.kind, text);
    } else {
      AddPlain(op.kind, text);
    }
  }
  if (!m_text.empty()) m_device->Write(m_text);
}

void CConsoleOutput::AddDrawn(ConsoleOp::Kind kind, std::wstring_view text) {
  switch (kind) {
    case ConsoleOp::Kind::kWrite:
      m_drawing.Write(text, &m_text);
      break;
    case ConsoleOp::Kind::kAtRightMargin:
      m_drawing.AtRightMargin(kRightMargin, text, &m_text);
      break;
    case ConsoleOp::Kind::kOperation:
      m_drawing.Line({}, text, &m_text);
      break;
    case ConsoleOp::Kind::kError:
      m_drawing.Line(kErrorMark, text, &m_text);
      break;
  }
}

void CConsoleOutput::AddPlain(ConsoleOp::Kind kind, std::wstring_view text) {
  switch (kind) {
    case ConsoleOp::Kind::kWrite:
      // "\r\n" becomes the platform's line end.
      for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') {
          m_text += platform::kPlainLineEnd;
          ++i;
        } else {
          m_text.push_back(text[i]);
        }
      }
      break;
    case ConsoleOp::Kind::kAtRightMargin:
      // Plain output has no margin to draw at: percentages are left out.
      break;
    case ConsoleOp::Kind::kOperation:
    case ConsoleOp::Kind::kError:
      // One line of its own; a system text's own trailing line break is not doubled.
      if (kind == ConsoleOp::Kind::kError) m_text += kErrorMark;
      while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) {
        text.remove_suffix(1);
      }
      m_text += text;
      m_text += platform::kPlainLineEnd;
      break;
  }
}
