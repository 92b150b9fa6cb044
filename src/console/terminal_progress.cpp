#include "console/terminal_progress.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

enum State {
  kRemoved = 0,
  kNormal = 1,
  kError = 2,
  kIndeterminate = 3,
  kPaused = 4,
};

}  // namespace

void TerminalProgress::Enable(std::optional<bool> setting) {
  m_enabled = setting.value_or(ReadByTerminal());
}

bool TerminalProgress::ReadByTerminal() {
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

void TerminalProgress::AppendChange(bool ended, std::wstring* out) {
  if (!m_enabled) return;
  int state = kRemoved;
  if (ended) {
    state = kRemoved;
  } else if (m_stopRequested) {
    state = kPaused;
  } else if (m_converterError) {
    state = kError;
  } else if (m_percent) {
    state = kNormal;
  } else if (m_converterStarted) {
    state = kIndeterminate;
  }
  const int percent =
      state == kRemoved || state == kIndeterminate ? 0 : std::clamp(m_percent.value_or(0), 0, 100);
  if (state == m_writtenState && percent == m_writtenPercent) return;
  m_writtenState = state;
  m_writtenPercent = percent;
  *out += L"\x1b]9;4;";
  *out += static_cast<wchar_t>(L'0' + state);
  *out += L';';
  if (percent >= 100) *out += L'1';
  if (percent >= 10) *out += static_cast<wchar_t>(L'0' + percent / 10 % 10);
  *out += static_cast<wchar_t>(L'0' + percent % 10);
  *out += L"\x1b\\";
}
