#include "console/console_output.h"

#include <algorithm>
#include <cstdio>

#include "common/text.h"
#include "platform/app.h"
#include "protocol/names.h"

namespace {

// The front end's own errors are marked.
constexpr wchar_t kErrorMark[] = L"-- ";
// The percentage starts this many columns before the right edge of the buffer.
constexpr int kRightMargin = 5;

bool IsConverterText(ConsoleOp::Kind kind) {
  return kind == ConsoleOp::Kind::kOperation || kind == ConsoleOp::Kind::kConverterError;
}

// A percentage's text, without allocating: "%d%%".
std::wstring_view PercentText(int percent, wchar_t (&buffer)[16]) {
  wchar_t* end = buffer + std::size(buffer);
  wchar_t* p = end;
  *--p = L'%';
  long long value = percent;
  const bool negative = value < 0;
  if (negative) value = -value;
  do {
    *--p = static_cast<wchar_t>(L'0' + value % 10);
    value /= 10;
  } while (value > 0);
  if (negative) *--p = L'-';
  return {p, static_cast<size_t>(end - p)};
}

}  // namespace

void AppendSanitized(std::wstring_view text, std::wstring* out) {
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.remove_suffix(1);
  const size_t start = out->size();
  *out += text;
  for (auto c = out->begin() + static_cast<std::ptrdiff_t>(start); c != out->end(); ++c) {
    if (*c >= 0x20 && *c < 0x7F) continue;
    if (*c == L'\t' || *c == L'\r' || *c == L'\n') {
      *c = L' ';
    } else if (*c < 0x20 || (*c >= 0x7F && *c <= 0x9F)) {
      *c = common::kReplacementChar;
    }
  }
}

// ---------------------------------------------------------------------------------------
// CConsoleBatch

void CConsoleBatch::Add(const ConsoleOp& op, std::wstring_view text) {
  ConsoleOp added = op;
  const size_t start = m_strText.size();
  if (IsConverterText(op.kind)) {
    AppendSanitized(text, &m_strText);
  } else {
    m_strText += text;
  }
  added.length = m_strText.size() - start;
  m_ops.push_back(added);
}

void CConsoleBatch::Clear() {
  m_strText.clear();
  m_ops.clear();
}

// ---------------------------------------------------------------------------------------
// CConsoleOutput

CConsoleOutput::CConsoleOutput() : CConsoleOutput(platform::OpenStandardOutput()) {}

CConsoleOutput::CConsoleOutput(std::unique_ptr<platform::ConsoleDevice> device)
    : CConsoleOutput(*device) {
  m_pOwnDevice = std::move(device);
}

CConsoleOutput::CConsoleOutput(platform::ConsoleDevice& device)
    : m_pDevice(&device), m_bDraws(device.Draws()) {}

CConsoleOutput::~CConsoleOutput() { Finish(); }

void CConsoleOutput::Finish() {
  std::lock_guard lock(m_mutex);
  if (!m_bDraws) return;
  m_drawing.EndLine(&m_drawn);
  WriteLocked(true);
}

void CConsoleOutput::Add(const ConsoleOp& op, std::wstring_view text) {
  // Where nothing is drawn on, the front end's own lines go to standard error, where a
  // scheduler looks for them; they do not wait for standard output.
  if (!m_bDraws && op.kind == ConsoleOp::Kind::kError) {
    WriteOwnLine(text);
    return;
  }
  std::lock_guard lock(m_mutex);
  ConsoleOp added = op;
  if (IsConverterText(op.kind)) {
    m_strSanitized.clear();
    AppendSanitized(text, &m_strSanitized);
    text = m_strSanitized;
    added.length = text.size();
  }
  DrawLocked(text, {&added, 1});
}

void CConsoleOutput::Draw(CConsoleBatch& batch) {
  {
    std::lock_guard lock(m_mutex);
    DrawLocked(batch.m_strText, batch.m_ops);
  }
  batch.Clear();
}

void CConsoleOutput::WriteOwnLine(std::wstring_view text) {
  // A system text's own trailing line break is not doubled.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.remove_suffix(1);
  std::wstring line(kErrorMark);
  line += text;
  line += L'\n';
  // The C runtime gives the line the platform's line end.
  std::fputs(common::ToUtf8(line).c_str(), stderr);
  std::fflush(stderr);
}

void CConsoleOutput::PrintResourceString(unsigned id) {
  Write(common::FormatText(platform::LoadResourceText(id), {std::wstring_view(APP_EXE_NAME)}));
}

void CConsoleOutput::DrawLocked(std::wstring_view texts, std::span<const ConsoleOp> ops) {
  if (ops.empty() && !NotedLocked()) return;
  // One reading of the width for the whole drawing, and one write.
  if (m_bDraws) m_drawing.SetWidth(m_pDevice->Width());
  AddNotedLocked();
  size_t offset = 0;
  for (const ConsoleOp& op : ops) {
    std::wstring_view text = texts.substr(offset, op.length);
    offset += op.length;
    if (m_bDraws) {
      AddDrawn(op, text);
    } else {
      AddPlain(op.kind, text);
    }
  }
  if (!m_bDraws) {
    if (!m_strPlain.empty()) m_pDevice->WritePlain(m_strPlain);
    m_strPlain.clear();
    return;
  }
  m_drawing.Flush(&m_drawn);
  WriteLocked(false);
}

void CConsoleOutput::WriteLocked(bool ended) {
  m_strControl.clear();
  m_progress.AppendChange(ended, &m_strControl);
  if (!m_drawn.Empty() || !m_strControl.empty()) m_pDevice->WriteDrawing(m_drawn, m_strControl);
  m_drawn.Clear();
}

void CConsoleOutput::EnableTerminalProgress(std::optional<bool> setting) {
  std::lock_guard lock(m_mutex);
  m_progress.Enable(m_bDraws ? setting : std::optional<bool>(false));
}

void CConsoleOutput::DrawNoted() {
  // Plain output shows only the stop notice of what is noted, on standard error: it does not
  // wait for standard output.
  if (!m_bDraws) {
    if (m_bStopRequestedNoted) TellStopNotice();
    return;
  }
  std::lock_guard lock(m_mutex);
  DrawLocked({}, {});
}

bool CConsoleOutput::NotedLocked() const {
  return (m_bConverterStartedNoted && !m_bConverterStartedShown) ||
         (m_bStopRequestedNoted && !m_bStopRequestedShown);
}

void CConsoleOutput::AddNotedLocked() {
  if (m_bConverterStartedNoted && !m_bConverterStartedShown) {
    m_bConverterStartedShown = true;
    m_progress.ConverterStarted();
  }
  if (m_bStopRequestedNoted && !m_bStopRequestedShown) {
    m_bStopRequestedShown = true;
    m_progress.StopRequested();
    TellStopNotice();
  }
}

void CConsoleOutput::TellStopNotice() {
  if (m_strStopNotice.empty() || m_bStopNoticeTold.exchange(true)) return;
  if (m_bDraws) {
    m_drawing.Line(kErrorMark, m_strStopNotice, &m_drawn);
  } else {
    WriteOwnLine(m_strStopNotice);
  }
}

void CConsoleOutput::AddDrawn(const ConsoleOp& op, std::wstring_view text) {
  const ConsoleOp::Kind kind = op.kind;
  switch (kind) {
    case ConsoleOp::Kind::kWrite:
      m_drawing.Write(text, &m_drawn);
      break;
    case ConsoleOp::Kind::kProgress: {
      m_progress.Percent(op.percent);
      wchar_t buffer[16];
      m_drawing.AtRightMargin(kRightMargin, PercentText(op.percent, buffer));
      break;
    }
    case ConsoleOp::Kind::kAtRightMargin:
      m_drawing.AtRightMargin(kRightMargin, text);
      break;
    case ConsoleOp::Kind::kOperation:
    case ConsoleOp::Kind::kConverterError:
      m_progress.Step(kind == ConsoleOp::Kind::kConverterError);
      m_drawing.Line({}, text, &m_drawn);
      break;
    case ConsoleOp::Kind::kError:
      m_drawing.Line(kErrorMark, text, &m_drawn);
      break;
  }
}

void CConsoleOutput::AddPlain(ConsoleOp::Kind kind, std::wstring_view text) {
  const std::wstring_view lineEnd = platform::kPlainLineEnd;
  switch (kind) {
    case ConsoleOp::Kind::kWrite:
      // "\r\n" becomes the platform's line end.
      for (size_t end; !text.empty(); text.remove_prefix(end + 2)) {
        end = text.find(L"\r\n");
        if (end == std::wstring_view::npos) {
          common::AppendUtf8(text, &m_strPlain);
          break;
        }
        common::AppendUtf8(text.substr(0, end), &m_strPlain);
        common::AppendUtf8(lineEnd, &m_strPlain);
      }
      break;
    case ConsoleOp::Kind::kAtRightMargin:
    case ConsoleOp::Kind::kProgress:
      // Plain output has no margin to draw at: percentages are left out.
      break;
    case ConsoleOp::Kind::kOperation:
    case ConsoleOp::Kind::kConverterError:
    case ConsoleOp::Kind::kError:
      // One line of its own; a system text's own trailing line break is not doubled.
      if (kind == ConsoleOp::Kind::kError) common::AppendUtf8(kErrorMark, &m_strPlain);
      while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) {
        text.remove_suffix(1);
      }
      common::AppendUtf8(text, &m_strPlain);
      common::AppendUtf8(lineEnd, &m_strPlain);
      break;
  }
}
