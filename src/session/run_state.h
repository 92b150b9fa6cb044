// How a run of the converter is going, beyond the session record's own flags: who moves each
// state, and what the threads wait on. Every state starts over with Clear().
//
//   runner            SetExePath() before the threads start; StatusThreadEnded() once the
//                     status thread returns.
//   converter thread  ConverterStarted() once the converter runs; EndedBeforeCommandPipe()
//                     when the converter ended before its command pipe opened; StopActedOn()
//                     when it starts to stop the converter; StopPassedOn() once "<STOP>" is
//                     on that pipe; ConverterThreadEnded(failure) as it ends.
//   notes thread      NotesEnded() once it has drawn what the converter thread noted.
//   status thread     StatusConnected() once the converter has connected to the status pipe.
//   stop request      StopRequested(finished), from any thread or a signal handler.
//   end of the run    EndOnStop(code) once nothing but output is left to do.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <system_error>

#include "platform/event.h"

// A flag of a run that only goes from 0 to 1, and the event that announces it: one object, so
// that it is never raised without waking whoever waits for it. Reads as the 0 or 1 it holds.
class RunFlag {
 public:
  // Makes the event; one made already is kept.
  [[nodiscard]] std::error_code Init();
  // Async-signal-safe.
  void Set() noexcept {
    m_value = 1;
    m_event.Set();
  }
  void Clear() noexcept {
    m_value = 0;
    m_event.Reset();
  }
  operator int32_t() const noexcept { return m_value.load(); }
  // Waits up to `milliseconds` (no limit when negative); true once set. The flag is read
  // after the event, so that what its writer did before it is seen.
  bool Wait(int milliseconds) const {
    if (m_value.load() != 0) return true;
    (void)m_event.Wait(milliseconds);
    return m_value.load() != 0;
  }
  const platform::WakeEvent& Event() const { return m_event; }

 private:
  std::atomic<int32_t> m_value{0};
  platform::WakeEvent m_event;
};

class RunState {
 public:
  // Makes the flags' events; those already made are kept.
  [[nodiscard]] std::error_code Init();
  // Back to the state before a run. Not while a session's threads run.
  void Clear();

  // The runner's: the converter's program, the path that also begins its command line.
  void SetExePath(std::wstring path) { m_exePath = std::move(path); }
  const std::wstring& ExePath() const { return m_exePath; }
  void StatusThreadEnded() noexcept { m_statusEnded.Set(); }

  // The converter thread's. `pipeThere`: its command pipe was there all the same.
  void EndedBeforeCommandPipe(bool pipeThere) noexcept {
    m_endedBeforeCommandPipe = true;
    m_commandPipeThere = pipeThere;
  }
  void StopPassedOn() noexcept { m_stopPassedOn.Set(); }
  // `failure`: the session's own error, shown after everything the converter sent; empty
  // when none. Wakes whoever waits for the stop to be passed on.
  void ConverterThreadEnded(std::wstring failure);
  // The converter runs, or a stop is being acted on: what the console shows of it has been
  // noted there (CConsoleOutput::Note...()), for the notes thread to draw.
  void ConverterStarted() noexcept { m_notes.Set(); }
  void StopActedOn() noexcept { m_notes.Set(); }

  // The notes thread's: it waits on NotesEvent(), set whenever the converter thread has noted
  // something (and when it ends), resets it, then draws what was noted.
  const platform::WakeEvent& NotesEvent() const { return m_notes; }
  bool IsConverterThreadEnded() const { return m_converterThreadEnded != 0; }
  void NotesEnded() noexcept { m_notesEnded.Set(); }
  const RunFlag& NotesEndedFlag() const { return m_notesEnded; }

  // From here on only output is left to write, and `exitCode` is the process's result: a stop
  // request then ends the process at once with it, whatever the output does.
  void EndOnStop(int32_t exitCode) noexcept {
    m_endCode = exitCode;
    m_endOnStop = 1;
  }
  bool EndsOnStop() const { return m_endOnStop != 0; }
  int32_t EndCode() const { return m_endCode; }

  // The status thread's.
  void StatusConnected() noexcept { m_statusConnected = 1; }

  // A stop request; `finished`: it came after the converter had ended, so nothing is left to
  // wait for. Async-signal-safe.
  void StopRequested(bool finished) noexcept {
    if (finished) m_stopAfterFinish.Set();
  }

  bool IsStatusConnected() const { return m_statusConnected != 0; }
  // Once the run has finished, whether the converter may still run: only when its thread
  // ended with a failure rather than with the converter's exit code.
  bool ConverterMayRun() const { return m_converterFailed != 0; }
  // False for a converter that ended before its command pipe could be opened and left no
  // sign of its session: neither that pipe nor a connection to the status pipe.
  bool KnewItsSession() const {
    return !m_endedBeforeCommandPipe || m_commandPipeThere || IsStatusConnected();
  }
  const std::wstring& Failure() const { return m_failure; }

  const RunFlag& StatusEnded() const { return m_statusEnded; }
  // Waits without a limit until `ended` (the status thread's end, the notes thread's) is set
  // (true) or a stop request has come after the converter's end (false).
  bool WaitForEndOrStop(const RunFlag& ended) const;
  const RunFlag& StopPassedOnFlag() const { return m_stopPassedOn; }
  // Set by a stop request that comes once the converter has ended.
  const RunFlag& StopAfterFinish() const { return m_stopAfterFinish; }

 private:
  RunFlag m_stopAfterFinish;
  RunFlag m_stopPassedOn;
  RunFlag m_statusEnded;
  RunFlag m_notesEnded;
  platform::WakeEvent m_notes;
  std::atomic<int32_t> m_converterThreadEnded{0};
  // Read by the status thread while the run ends; the failure's text only once it has.
  std::atomic<int32_t> m_converterFailed{0};
  std::atomic<int32_t> m_endOnStop{0};
  std::atomic<int32_t> m_endCode{0};
  std::atomic<int32_t> m_statusConnected{0};
  // Written by the converter thread, read once it has ended.
  bool m_endedBeforeCommandPipe = false;
  bool m_commandPipeThere = false;
  std::wstring m_failure;
  std::wstring m_exePath;
};
