#include "console/console_output.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/text.h"
#include "platform/app.h"
#include "protocol/names.h"

namespace {

// The front end's own errors are marked.
constexpr wchar_t kErrorMark[] = L"-- ";
constexpr wchar_t kProgressFormat[] = L"%d%%";
// The progress in a terminal's tab and taskbar: ESC ] 9 ; 4 ; state ; percent ST, with
// these states.
constexpr wchar_t kProgressSequence[] = L"\x1b]9;4;%d;%d\x1b\\";
constexpr int kProgressRemoved = 0;
constexpr int kProgressNormal = 1;
constexpr int kProgressError = 2;
constexpr int kProgressIndeterminate = 3;
constexpr int kProgressPaused = 4;
// The percentage starts this many columns before the right edge of the buffer.
constexpr int kRightMargin = 5;

}  // namespace

bool TerminalReadsProgress() {
  auto is = [](const char* name, const char* value) {
    const char* set = std::getenv(name);
    return set != nullptr && (value == nullptr ? *set != '\0' : std::strcmp(set, value) == 0);
  };
  // Each terminal's own mark: Windows Terminal sets WT_SESSION in every tab; ConEmu sets
  // ConEmuANSI=ON where it reads control sequences; WezTerm and Ghostty name themselves in
  // TERM_PROGRAM. A terminal that reads OSC 9 as a notification (as iTerm2 did) is not
  // among them.
  return is("WT_SESSION", nullptr) || is("ConEmuANSI", "ON") || is("TERM_PROGRAM", "WezTerm") ||
         is("TERM_PROGRAM", "ghostty");
}

// ---------------------------------------------------------------------------------------
// CConsoleBatch

void CConsoleBatch::Add(const ConsoleOp& op, std::wstring_view text) {
  m_strText += text;
  m_ops.push_back(op);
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
  m_strText.clear();
  m_drawing.EndLine(&m_strText);
  AddProgressStateLocked(true);
  if (!m_strText.empty()) m_pDevice->Write(m_strText);
}

void CConsoleOutput::Add(const ConsoleOp& op, std::wstring_view text) {
  // Where nothing is drawn on, the front end's own lines go to standard error, where a
  // scheduler looks for them; they do not wait for standard output.
  if (!m_bDraws && op.kind == ConsoleOp::Kind::kError) {
    WriteOwnLine(text);
    return;
  }
  std::lock_guard lock(m_mutex);
  DrawLocked(text, {&op, 1});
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
  m_strText.clear();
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
  if (m_bDraws) m_drawing.Flush(&m_strText);
  AddProgressStateLocked(false);
  if (!m_strText.empty()) m_pDevice->Write(m_strText);
}

void CConsoleOutput::EnableTerminalProgress(std::optional<bool> setting) {
  std::lock_guard lock(m_mutex);
  m_bTerminalProgress = m_bDraws && setting.value_or(TerminalReadsProgress());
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
  return (m_bConverterStartedNoted && !m_bConverterStarted) ||
         (m_bStopRequestedNoted && !m_bStopRequested);
}

void CConsoleOutput::AddNotedLocked() {
  if (m_bConverterStartedNoted) m_bConverterStarted = true;
  if (!m_bStopRequestedNoted || m_bStopRequested) return;
  m_bStopRequested = true;
  TellStopNotice();
}

void CConsoleOutput::TellStopNotice() {
  if (m_strStopNotice.empty() || m_bStopNoticeTold.exchange(true)) return;
  if (m_bDraws) {
    m_drawing.Line(kErrorMark, m_strStopNotice, &m_strText);
  } else {
    WriteOwnLine(m_strStopNotice);
  }
}

void CConsoleOutput::AddProgressStateLocked(bool ended) {
  if (!m_bTerminalProgress) return;
  int state = kProgressRemoved;
  if (ended) {
    state = kProgressRemoved;
  } else if (m_bStopRequested) {
    state = kProgressPaused;
  } else if (m_bConverterError) {
    state = kProgressError;
  } else if (m_nPercent) {
    state = kProgressNormal;
  } else if (m_bConverterStarted) {
    state = kProgressIndeterminate;
  }
  const int percent = state == kProgressRemoved || state == kProgressIndeterminate
                          ? 0
                          : std::clamp(m_nPercent.value_or(0), 0, 100);
  if (state == m_nWrittenState && percent == m_nWrittenPercent) return;
  m_nWrittenState = state;
  m_nWrittenPercent = percent;
  m_strText += common::FormatText(kProgressSequence,
                                  {static_cast<long long>(state), static_cast<long long>(percent)});
}

void CConsoleOutput::AddDrawn(const ConsoleOp& op, std::wstring_view text) {
  const ConsoleOp::Kind kind = op.kind;
  switch (kind) {
    case ConsoleOp::Kind::kWrite:
      m_drawing.Write(text, &m_strText);
      break;
    case ConsoleOp::Kind::kProgress:
      m_nPercent = op.percent;
      m_drawing.AtRightMargin(
          kRightMargin, common::FormatText(kProgressFormat, {static_cast<long long>(op.percent)}));
      break;
    case ConsoleOp::Kind::kAtRightMargin:
      m_drawing.AtRightMargin(kRightMargin, text);
      break;
    case ConsoleOp::Kind::kOperation:
    case ConsoleOp::Kind::kConverterError:
      m_bConverterError = kind == ConsoleOp::Kind::kConverterError;
      m_drawing.Line({}, text, &m_strText);
      break;
    case ConsoleOp::Kind::kError:
      m_drawing.Line(kErrorMark, text, &m_strText);
      break;
  }
}

void CConsoleOutput::AddPlain(ConsoleOp::Kind kind, std::wstring_view text) {
  switch (kind) {
    case ConsoleOp::Kind::kWrite:
      // "\r\n" becomes the platform's line end.
      for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') {
          m_strText += platform::kPlainLineEnd;
          ++i;
        } else {
          m_strText.push_back(text[i]);
        }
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
      if (kind == ConsoleOp::Kind::kError) m_strText += kErrorMark;
      while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) {
        text.remove_suffix(1);
      }
      m_strText += text;
      m_strText += platform::kPlainLineEnd;
      break;
  }
}
