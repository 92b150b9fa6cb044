#include "console/console_output.h"

#include <algorithm>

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

bool IsPrintableAscii(wchar_t c) { return c >= 0x20 && c < 0x7F; }

bool NeedsReplacing(wchar_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// What a replaced character shows: a blank for a tab or a line break, U+FFFD for another
// control character.
wchar_t Replacement(wchar_t c) {
  return c == L'\t' || c == L'\r' || c == L'\n' ? L' ' : common::kReplacementChar;
}

std::wstring_view WithoutTrailingLineBreaks(std::wstring_view text) {
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.remove_suffix(1);
  return text;
}

// Appends plain output's UTF-8 text for one operation: a converter's text made safe as
// AppendSanitized() makes it, in the same pass.
void AppendPlain(ConsoleOp::Kind kind, std::wstring_view text, std::string* out) {
  const std::wstring_view lineEnd = platform::kPlainLineEnd;
  switch (kind) {
    case ConsoleOp::Kind::kWrite:
      // "\r\n" becomes the platform's line end.
      for (size_t end; !text.empty(); text.remove_prefix(end + 2)) {
        end = text.find(L"\r\n");
        if (end == std::wstring_view::npos) {
          common::AppendUtf8(text, out);
          break;
        }
        common::AppendUtf8(text.substr(0, end), out);
        common::AppendUtf8(lineEnd, out);
      }
      break;
    case ConsoleOp::Kind::kAtRightMargin:
    case ConsoleOp::Kind::kProgress:
      // Plain output has no margin to draw at: percentages are left out.
      break;
    case ConsoleOp::Kind::kOperation:
    case ConsoleOp::Kind::kConverterError: {
      // One line of its own. Printable ASCII goes as it is, in one pass; from the first other
      // character on, in runs.
      text = WithoutTrailingLineBreaks(text);
      const size_t start = out->size();
      out->resize(start + text.size());
      char* ascii = out->data() + start;
      size_t done = 0;
      while (done < text.size() && IsPrintableAscii(text[done])) {
        ascii[done] = static_cast<char>(text[done]);
        ++done;
      }
      out->resize(start + done);
      text.remove_prefix(done);
      for (size_t run = 0; !text.empty(); text.remove_prefix(run + 1)) {
        run = 0;
        while (run < text.size() && !NeedsReplacing(text[run])) ++run;
        common::AppendUtf8(text.substr(0, run), out);
        if (run == text.size()) break;
        const wchar_t replaced = Replacement(text[run]);
        common::AppendUtf8({&replaced, 1}, out);
      }
      common::AppendUtf8(lineEnd, out);
      break;
    }
    case ConsoleOp::Kind::kError:
      // A line of its own; a system text's own trailing line break is not doubled.
      common::AppendUtf8(kErrorMark, out);
      common::AppendUtf8(WithoutTrailingLineBreaks(text), out);
      common::AppendUtf8(lineEnd, out);
      break;
  }
}

}  // namespace

void AppendSanitized(std::wstring_view text, std::wstring* out) {
  text = WithoutTrailingLineBreaks(text);
  const size_t start = out->size();
  out->resize(start + text.size());
  wchar_t* p = out->data() + start;
  for (const wchar_t c : text) *p++ = NeedsReplacing(c) ? Replacement(c) : c;
}

// ---------------------------------------------------------------------------------------
// CConsoleBatch

CConsoleBatch::CConsoleBatch(const CConsoleOutput* output)
    : m_bPlain(output != nullptr && !output->Draws()) {}

void CConsoleBatch::Add(const ConsoleOp& op, std::wstring_view text) {
  if (m_bPlain) {
    AppendPlain(op.kind, text, &m_strPlain);
    return;
  }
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
  m_strPlain.clear();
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
  std::lock_guard lock(m_mutex);
  if (!m_bDraws) {
    AppendPlain(op.kind, text, &m_strPlain);
    WritePlainLocked();
    return;
  }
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
    if (batch.m_bPlain) {
      m_strPlain.swap(batch.m_strPlain);
      WritePlainLocked();
    } else {
      DrawLocked(batch.m_strText, batch.m_ops);
    }
  }
  batch.Clear();
}

void CConsoleOutput::WritePlainLocked() {
  if (!m_strPlain.empty()) m_pDevice->WritePlain(m_strPlain);
  m_strPlain.clear();
}

void CConsoleOutput::PrintResourceString(unsigned id) {
  Write(common::FormatText(platform::LoadResourceText(id), {std::wstring_view(APP_EXE_NAME)}));
}

void CConsoleOutput::DrawLocked(std::wstring_view texts, std::span<const ConsoleOp> ops) {
  if (ops.empty() || !m_bDraws) return;
  // One reading of the width for the whole drawing, and one write.
  m_drawing.SetWidth(m_pDevice->Width());
  size_t offset = 0;
  for (const ConsoleOp& op : ops) {
    AddDrawn(op, texts.substr(offset, op.length));
    offset += op.length;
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

void CConsoleOutput::ShowConverterStarted() {
  std::lock_guard lock(m_mutex);
  m_progress.ConverterStarted();
  WriteLocked(false);
}

void CConsoleOutput::ShowStopRequested() {
  std::lock_guard lock(m_mutex);
  m_progress.StopRequested();
  WriteLocked(false);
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
