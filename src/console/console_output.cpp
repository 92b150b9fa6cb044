#include "console/console_output.h"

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

// Plain output: "\r\n" becomes the platform's line end.
std::wstring ToPlainLines(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') {
      out += platform::kPlainLineEnd;
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

CConsoleOutput::CConsoleOutput() = default;

void CConsoleOutput::WriteLocked(std::wstring_view text) {
  if (m_output.IsConsole()) {
    m_output.Write(text);
  } else {
    m_output.WritePlain(ToPlainLines(text));
  }
}

void CConsoleOutput::WriteAtRightMarginLocked(std::wstring_view text) {
  // Plain output has no margin to draw at: percentages and the filler are left out.
  if (!m_output.IsConsole()) return;
  m_output.WriteAtRightMargin(kRightMargin, text);
}

void CConsoleOutput::Write(std::wstring_view text) {
  std::lock_guard lock(m_mutex);
  WriteLocked(text);
}

void CConsoleOutput::WriteAtRightMargin(std::wstring_view text) {
  std::lock_guard lock(m_mutex);
  WriteAtRightMarginLocked(text);
}

void CConsoleOutput::PrintLine(std::wstring_view mark, std::wstring_view text) {
  std::lock_guard lock(m_mutex);
  if (m_output.IsConsole()) {
    WriteAtRightMarginLocked(kBlankFiller);
    std::wstring line(kLineBreak);
    line += mark;
    line += text;
    m_output.Write(line);
    return;
  }
  // One line of its own; a system text's own trailing line break is not doubled.
  std::wstring line(mark);
  line += text;
  while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r')) line.pop_back();
  line += platform::kPlainLineEnd;
  m_output.WritePlain(line);
}

void CConsoleOutput::PrintOperation(std::wstring_view text) { PrintLine({}, text); }

void CConsoleOutput::PrintError(std::wstring_view text) { PrintLine(kErrorMark, text); }

void CConsoleOutput::PrintProgress(int percent) {
  WriteAtRightMargin(platform::FormatText(kProgressFormat, {static_cast<long long>(percent)}));
}

void CConsoleOutput::PrintResourceString(unsigned id) {
  Write(platform::FormatText(platform::LoadResourceText(id), {std::wstring_view(APP_EXE_NAME)}));
}
