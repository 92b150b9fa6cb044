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
void AppendPlainLines(std::wstring_view text, std::wstring* out) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') {
      *out += platform::kPlainLineEnd;
      ++i;
    } else {
      out->push_back(text[i]);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// CConsoleBatch

void CConsoleBatch::Add(Kind kind, std::wstring_view text) {
  m_text += text;
  m_ops.push_back({kind, text.size()});
}

void CConsoleBatch::Write(std::wstring_view text) { Add(Kind::kWrite, text); }

void CConsoleBatch::WriteAtRightMargin(std::wstring_view text) { Add(Kind::kAtRightMargin, text); }

void CConsoleBatch::PrintOperation(std::wstring_view text) { Add(Kind::kOperation, text); }

void CConsoleBatch::PrintError(std::wstring_view text) { Add(Kind::kError, text); }

void CConsoleBatch::PrintProgress(int percent) {
  WriteAtRightMargin(common::FormatText(kProgressFormat, {static_cast<long long>(percent)}));
}

void CConsoleBatch::Clear() {
  m_text.clear();
  m_ops.clear();
}

// ---------------------------------------------------------------------------------------
// CConsoleOutput

CConsoleOutput::CConsoleOutput() = default;

CConsoleOutput::CConsoleOutput(platform::ByteSink& sink, bool console) : m_output(sink, console) {}

void CConsoleOutput::DrawConsoleLocked(const CConsoleBatch& batch) {
  m_text.clear();
  m_runs.clear();
  // Consecutive texts at the cursor make one run.
  auto add = [this](bool atRightMargin, std::wstring_view text) {
    m_text += text;
    if (!atRightMargin && !m_runs.empty() && !m_runs.back().atRightMargin) {
      m_runs.back().length += text.size();
    } else {
      m_runs.push_back({text.size(), atRightMargin});
    }
  };
  size_t offset = 0;
  for (const CConsoleBatch::Op& op : batch.m_ops) {
    std::wstring_view text = std::wstring_view(batch.m_text).substr(offset, op.length);
    offset += op.length;
    switch (op.kind) {
      case CConsoleBatch::Kind::kWrite:
        add(false, text);
        break;
      case CConsoleBatch::Kind::kAtRightMargin:
        add(true, text);
        break;
      case CConsoleBatch::Kind::kOperation:
      case CConsoleBatch::Kind::kError:
        // The filler wipes any percentage on the row being left.
        add(true, kBlankFiller);
        add(false, kLineBreak);
        if (op.kind == CConsoleBatch::Kind::kError) add(false, kErrorMark);
        add(false, text);
        break;
    }
  }
  if (!m_runs.empty()) m_output.Draw(kRightMargin, m_text, m_runs);
}

void CConsoleOutput::DrawPlainLocked(const CConsoleBatch& batch) {
  m_text.clear();
  size_t offset = 0;
  for (const CConsoleBatch::Op& op : batch.m_ops) {
    std::wstring_view text = std::wstring_view(batch.m_text).substr(offset, op.length);
    offset += op.length;
    switch (op.kind) {
      case CConsoleBatch::Kind::kWrite:
        AppendPlainLines(text, &m_text);
        break;
      case CConsoleBatch::Kind::kAtRightMargin:
        // Plain output has no margin to draw at: percentages and the filler are left out.
        break;
      case CConsoleBatch::Kind::kOperation:
      case CConsoleBatch::Kind::kError: {
        // One line of its own; a system text's own trailing line break is not doubled.
        if (op.kind == CConsoleBatch::Kind::kError) m_text += kErrorMark;
        while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) {
          text.remove_suffix(1);
        }
        m_text += text;
        m_text += platform::kPlainLineEnd;
        break;
      }
    }
  }
  if (!m_text.empty()) m_output.WritePlain(m_text);
}

void CConsoleOutput::Draw(CConsoleBatch& batch) {
  {
    std::lock_guard lock(m_mutex);
    if (m_output.IsConsole()) {
      DrawConsoleLocked(batch);
    } else {
      DrawPlainLocked(batch);
    }
  }
  batch.Clear();
}

void CConsoleOutput::Write(std::wstring_view text) {
  CConsoleBatch batch;
  batch.Write(text);
  Draw(batch);
}

void CConsoleOutput::WriteAtRightMargin(std::wstring_view text) {
  CConsoleBatch batch;
  batch.WriteAtRightMargin(text);
  Draw(batch);
}

void CConsoleOutput::PrintOperation(std::wstring_view text) {
  CConsoleBatch batch;
  batch.PrintOperation(text);
  Draw(batch);
}

void CConsoleOutput::PrintError(std::wstring_view text) {
  CConsoleBatch batch;
  batch.PrintError(text);
  Draw(batch);
}

void CConsoleOutput::PrintProgress(int percent) {
  CConsoleBatch batch;
  batch.PrintProgress(percent);
  Draw(batch);
}

void CConsoleOutput::PrintResourceString(unsigned id) {
  Write(common::FormatText(platform::LoadResourceText(id), {std::wstring_view(APP_EXE_NAME)}));
}
