#include "console/console_output.h"

#include <algorithm>

#include "common/text.h"
#include "platform/app.h"
#include "protocol/names.h"

namespace {

constexpr wchar_t kBlankFiller[] = L"    ";
// Every line starts with the line break in front of it; the front end's own errors are
// marked.
constexpr wchar_t kLineBreak[] = L"\r\n";
constexpr wchar_t kErrorMark[] = L"-- ";
constexpr wchar_t kProgressFormat[] = L"%d%%";
// The percentage starts this many columns before the right edge of the buffer.
constexpr int kRightMargin = 5;
// The width taken when the buffer's cannot be read.
constexpr int kDefaultWidth = 80;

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
    : m_device(&device),
      m_style(device.Style()),
      m_terminal(m_style == platform::ConsoleStyle::kVtConsole) {}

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
  const bool plain = m_style == platform::ConsoleStyle::kPlain;
  m_text.clear();
  m_runs.clear();
  size_t offset = 0;
  for (const ConsoleOp& op : ops) {
    std::wstring_view text = texts.substr(offset, op.length);
    offset += op.length;
    if (plain) {
      AddPlain(op.kind, text);
    } else {
      AddConsole(op.kind, text);
    }
  }

  if (plain) {
    if (m_text.empty()) return;
    m_bytes.clear();
    common::AppendUtf8(m_text, &m_bytes);
    m_device->WriteBytes(m_bytes);
    return;
  }
  if (m_runs.empty()) return;
  if (m_style == platform::ConsoleStyle::kCursorCalls) {
    DrawWithCursorCallsLocked();
    return;
  }
  // One reading of the width for the whole drawing, and one write.
  platform::ScreenState screen;
  const int width = m_device->ReadScreen(&screen) ? screen.width : 0;
  m_drawing.clear();
  m_writeStarts.clear();
  m_terminal.Append(width, kRightMargin, m_text, m_runs, &m_drawing, &m_writeStarts);
  if (m_style == platform::ConsoleStyle::kVtConsole) {
    size_t start = 0;
    m_writeStarts.push_back(m_drawing.size());
    for (size_t end : m_writeStarts) {
      m_device->WriteText(std::wstring_view(m_drawing).substr(start, end - start));
      start = end;
    }
  } else {
    m_bytes.clear();
    common::AppendUtf8(m_drawing, &m_bytes);
    m_device->WriteBytes(m_bytes);
  }
}

void CConsoleOutput::AddConsoleText(bool atRightMargin, std::wstring_view text) {
  // Consecutive texts at the cursor make one run.
  m_text += text;
  if (!atRightMargin && !m_runs.empty() && !m_runs.back().atRightMargin) {
    m_runs.back().length += text.size();
  } else {
    m_runs.push_back({text.size(), atRightMargin});
  }
}

void CConsoleOutput::AddConsole(ConsoleOp::Kind kind, std::wstring_view text) {
  switch (kind) {
    case ConsoleOp::Kind::kWrite:
      AddConsoleText(false, text);
      break;
    case ConsoleOp::Kind::kAtRightMargin:
      AddConsoleText(true, text);
      break;
    case ConsoleOp::Kind::kOperation:
    case ConsoleOp::Kind::kError:
      // The filler wipes any percentage on the row being left.
      AddConsoleText(true, kBlankFiller);
      AddConsoleText(false, kLineBreak);
      if (kind == ConsoleOp::Kind::kError) AddConsoleText(false, kErrorMark);
      AddConsoleText(false, text);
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
      // Plain output has no margin to draw at: percentages and the filler are left out.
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

void CConsoleOutput::DrawWithCursorCallsLocked() {
  // The row of a percentage drawn just before, while nothing else has moved the cursor:
  // the next text at the margin (the filler before a new line) goes on that row without
  // reading the buffer again.
  bool rowKnown = false;
  int column = 0;
  int row = 0;
  int width = kDefaultWidth;
  size_t offset = 0;
  for (size_t i = 0; i < m_runs.size(); ++i) {
    size_t length = m_runs[i].length;
    if (m_runs[i].atRightMargin) {
      platform::ScreenState screen;
      if (!rowKnown && m_device->ReadScreen(&screen)) {
        // One reading of the buffer gives both its width and the cursor's row.
        width = screen.width > 0 ? screen.width : kDefaultWidth;
        column = std::max(0, width - kRightMargin);
        row = screen.row;
        rowKnown = true;
      }
      if (rowKnown) m_device->MoveCursor(column, row);
      // A text at the margin that ends before the last column leaves the cursor on its row.
      rowKnown = rowKnown && column + static_cast<int>(length) < width;
      // What follows at the cursor goes out with it, in one write.
      if (i + 1 < m_runs.size() && !m_runs[i + 1].atRightMargin) {
        length += m_runs[++i].length;
        rowKnown = false;
      }
    } else {
      rowKnown = false;
    }
    m_device->WriteText(std::wstring_view(m_text).substr(offset, length));
    offset += length;
  }
}
