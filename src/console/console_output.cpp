#include "console/console_output.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// 0 to 99 as two digits.
std::wstring TwoDigits(long long value) {
  return {static_cast<wchar_t>(L'0' + value / 10), static_cast<wchar_t>(L'0' + value % 10)};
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

bool IsPrintableAscii(char32_t c) { return c >= 0x20 && c < 0x7F; }

bool NeedsReplacing(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// What a replaced character shows: a blank for a tab or a line break, U+FFFD for another
// control character.
char32_t Replacement(char32_t c) {
  return c == '\t' || c == '\r' || c == '\n' ? U' ' : common::kReplacementChar;
}

template <typename Char>
std::basic_string_view<Char> WithoutTrailingLineBreaks(std::basic_string_view<Char> text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// The code point that a converter's text shows at `*i`, made safe, and the units it takes.
char32_t ShownAt(std::u16string_view text, size_t* i) {
  char32_t c = text[(*i)++];
  if (c >= 0xD800 && c <= 0xDFFF) {
    if (c <= 0xDBFF && *i < text.size() && text[*i] >= 0xDC00 && text[*i] <= 0xDFFF) {
      return 0x10000 + ((c - 0xD800) << 10) + (text[(*i)++] - 0xDC00);
    }
    return common::kReplacementChar;
  }
  return NeedsReplacing(c) ? Replacement(c) : c;
}

// Plain output's UTF-8 of a converter's text, made safe, on a line of its own; in one pass.
void AppendSanitizedLine(std::u16string_view text, std::string* out) {
  text = WithoutTrailingLineBreaks(text);
  // Printable ASCII as it is, in room for that alone; from the first other character on, room
  // for three bytes a unit (a pair of units takes four).
  const size_t start = out->size();
  out->resize(start + text.size());
  char* p = out->data() + start;
  size_t i = common::NarrowPrintableAscii(text, p);
  p += i;
  if (i < text.size()) {
    const auto done = static_cast<size_t>(p - out->data());
    out->resize(done + 3 * (text.size() - i));
    p = out->data() + done;
    while (i < text.size()) {
      if (IsPrintableAscii(text[i])) {
        *p++ = static_cast<char>(text[i++]);
      } else {
        p = common::EncodeUtf8(ShownAt(text, &i), p);
      }
    }
  }
  out->resize(static_cast<size_t>(p - out->data()));
  common::AppendUtf8(platform::kPlainLineEnd, out);
}

// Appends plain output's UTF-8 text for one of the front end's own operations.
void AppendPlain(ConsoleOp::Kind kind, std::wstring_view text, std::string* out) {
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
        common::AppendUtf8(platform::kPlainLineEnd, out);
      }
      break;
    case ConsoleOp::Kind::kAtRightMargin:
    case ConsoleOp::Kind::kProgress:
      // Plain output has no margin to draw at: percentages are left out.
      break;
    case ConsoleOp::Kind::kOperation:
    case ConsoleOp::Kind::kConverterError:
      AppendSanitizedLine(common::ToUtf16(text), out);
      break;
    case ConsoleOp::Kind::kError:
      // A line of its own; a system text's own trailing line break is not doubled.
      common::AppendUtf8(kErrorMark, out);
      common::AppendUtf8(WithoutTrailingLineBreaks(text), out);
      common::AppendUtf8(platform::kPlainLineEnd, out);
      break;
  }
}

}  // namespace

void AppendSanitized(std::u16string_view text, std::wstring* out) {
  text = WithoutTrailingLineBreaks(text);
  // At most one wide character a unit.
  const size_t start = out->size();
  out->resize(start + text.size());
  wchar_t* p = out->data() + start;
  const size_t ascii = common::PrintableAsciiRun(text);
  for (size_t k = 0; k < ascii; ++k) *p++ = static_cast<wchar_t>(text[k]);
  for (size_t i = ascii; i < text.size();) {
    if (IsPrintableAscii(text[i])) {
      *p++ = static_cast<wchar_t>(text[i++]);
      continue;
    }
    const char32_t c = ShownAt(text, &i);
    if (sizeof(wchar_t) == 2 && c >= 0x10000) {
      *p++ = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
      *p++ = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      *p++ = static_cast<wchar_t>(c);
    }
  }
  out->resize(static_cast<size_t>(p - out->data()));
}

// ---------------------------------------------------------------------------------------
// CConsoleBatch

CConsoleBatch::CConsoleBatch(const CConsoleOutput* output)
    // The log form is written by the output itself, which knows the times.
    : m_bPlain(output != nullptr && !output->Draws() && !output->LogsDetail()) {}

void CConsoleBatch::Add(const ConsoleOp& op, std::wstring_view text) {
  if (IsConverterText(op.kind)) {
    AddConverterText(op.kind, common::ToUtf16(text));
  } else if (m_bPlain) {
    AppendPlain(op.kind, text, &m_strPlain);
  } else {
    m_strText += text;
    m_ops.push_back(op);
  }
}

void CConsoleBatch::AddConverterText(ConsoleOp::Kind kind, std::u16string_view text) {
  if (m_bPlain) {
    AppendSanitizedLine(text, &m_strPlain);
    return;
  }
  const size_t start = m_strText.size();
  AppendSanitized(text, &m_strText);
  m_ops.push_back({kind, m_strText.size() - start});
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
  // Where nothing is drawn on, the front end's own lines go to standard error, where a
  // scheduler looks for them; they do not wait for standard output.
  if (!m_bDraws && op.kind == ConsoleOp::Kind::kError) {
    WriteOwnLine(text);
    return;
  }
  std::lock_guard lock(m_mutex);
  if (!m_bDraws) {
    AddNotedLocked();
    if (m_bDetailedLog) {
      AppendLoggedLocked(op, text);
    } else {
      AppendPlain(op.kind, text, &m_strPlain);
    }
    WritePlainLocked();
    return;
  }
  ConsoleOp added = op;
  if (IsConverterText(op.kind)) {
    m_strSanitized.clear();
    AppendSanitized(common::ToUtf16(text), &m_strSanitized);
    text = m_strSanitized;
    added.length = text.size();
  }
  DrawLocked(text, {&added, 1});
}

void CConsoleOutput::Draw(CConsoleBatch& batch) {
  {
    std::lock_guard lock(m_mutex);
    if (batch.m_bPlain) {
      AddNotedLocked();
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
  m_strStamp.clear();
}

void CConsoleOutput::EnableDetailedLog(bool on, int points, std::chrono::seconds every) {
  std::lock_guard lock(m_mutex);
  m_bDetailedLog = on && !m_bDraws;
  m_nLogPercentPoints = points;
  m_logPercentEvery = every;
}

const std::string& CConsoleOutput::StampLocked() {
  if (m_strStamp.empty()) common::AppendUtf8(platform::LocalTimeText() + L" ", &m_strStamp);
  return m_strStamp;
}

void CConsoleOutput::AppendLoggedLocked(const ConsoleOp& op, std::wstring_view text) {
  if (op.kind == ConsoleOp::Kind::kProgress) {
    const auto now = std::chrono::steady_clock::now();
    const bool due =
        !m_nLoggedPercent ||
        (op.percent != *m_nLoggedPercent &&
         (std::abs(static_cast<long long>(op.percent) - *m_nLoggedPercent) >= m_nLogPercentPoints ||
          now - m_loggedPercentAt >= m_logPercentEvery));
    if (!due) return;
    m_nLoggedPercent = op.percent;
    m_loggedPercentAt = now;
    wchar_t buffer[16];
    if (!m_bAtLineStart) common::AppendUtf8(platform::kPlainLineEnd, &m_strPlain);
    m_strPlain += StampLocked();
    common::AppendUtf8(PercentText(op.percent, buffer), &m_strPlain);
    common::AppendUtf8(platform::kPlainLineEnd, &m_strPlain);
    m_bAtLineStart = true;
    return;
  }
  // The plain text, with the time before each line that starts with something.
  m_strLogged.clear();
  AppendPlain(op.kind, text, &m_strLogged);
  for (size_t start = 0; start < m_strLogged.size();) {
    size_t end = m_strLogged.find('\n', start);
    end = end == std::string::npos ? m_strLogged.size() : end + 1;
    const std::string_view line(m_strLogged.data() + start, end - start);
    if (m_bAtLineStart && line != "\n" && line != "\r\n") m_strPlain += StampLocked();
    m_strPlain += line;
    m_bAtLineStart = line.back() == '\n';
    start = end;
  }
}

void CConsoleOutput::LogEnd(int exitStatus, std::chrono::steady_clock::duration ran) {
  if (!m_bDetailedLog) return;
  std::lock_guard lock(m_mutex);
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(ran).count();
  const std::wstring line =
      common::FormatText(L"Ended with exit status %d after %d:%s:%s",
                         {static_cast<long long>(exitStatus), seconds / 3600,
                          TwoDigits(seconds / 60 % 60), TwoDigits(seconds % 60)});
  if (!m_bAtLineStart) common::AppendUtf8(platform::kPlainLineEnd, &m_strPlain);
  m_strPlain += StampLocked();
  common::AppendUtf8(line, &m_strPlain);
  common::AppendUtf8(platform::kPlainLineEnd, &m_strPlain);
  m_bAtLineStart = true;
  WritePlainLocked();
}

void CConsoleOutput::WriteOwnLine(std::wstring_view text) {
  // A system text's own trailing line break is not doubled.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.remove_suffix(1);
  // In the log form, standard error's lines tell their time too.
  std::wstring line = m_bDetailedLog ? platform::LocalTimeText() + L" " : L"";
  line += kErrorMark;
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
  if (!m_bDraws) {
    // Operations collected for an output that draws: their plain text.
    AddNotedLocked();
    size_t offset = 0;
    for (const ConsoleOp& op : ops) {
      if (m_bDetailedLog) {
        AppendLoggedLocked(op, texts.substr(offset, op.length));
      } else {
        AppendPlain(op.kind, texts.substr(offset, op.length), &m_strPlain);
      }
      offset += op.length;
    }
    WritePlainLocked();
    return;
  }
  // One reading of the width for the whole drawing, and one write.
  m_drawing.SetWidth(m_pDevice->Width());
  AddNotedLocked();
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
