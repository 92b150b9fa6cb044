// The progress in a terminal's tab and taskbar: ESC ] 9 ; 4 ; state ; percent ST, written
// beside the drawing where the output reads control sequences.
#pragma once

#include <optional>
#include <string>

class TerminalProgress {
 public:
  // Off until this is called: on where `setting` says so, and without it only in a terminal
  // known to read it (ReadByTerminal()).
  void Enable(std::optional<bool> setting);
  // The converter runs: under way until its first percentage.
  void ConverterStarted() { m_converterStarted = true; }
  void Percent(int percent) { m_percent = percent; }
  // A step line: the converter's error shows as an error until its next step.
  void Step(bool converterError) { m_converterError = converterError; }
  // A stop was requested: paused.
  void StopRequested() { m_stopRequested = true; }
  // Appends the sequence of the state, when it changed since the last one appended; `ended`:
  // the progress is removed.
  void AppendChange(bool ended, std::wstring* out);

  // Whether the terminal the process runs in is known to read the sequence, from the marks
  // it leaves in the environment.
  static bool ReadByTerminal();

 private:
  bool m_enabled = false;
  bool m_converterStarted = false;
  bool m_converterError = false;
  bool m_stopRequested = false;
  std::optional<int> m_percent;
  int m_writtenState = 0;
  int m_writtenPercent = 0;
};
