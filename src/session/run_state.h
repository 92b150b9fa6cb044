// How a run of the converter is going, beyond the session record's own flags: who moves each
// state, and what the threads wait on. Every state starts over with Clear().
//
//   runner            SetExePath() before the threads start; StatusThreadEnded() once the
//                     status thread returns.
//   converter thread  ConverterStarted(pid) once the converter runs; EndedBeforeCommandPipe()
//                     when it ended before its command pipe opened; StopActedOn() when it
//                     starts to stop the converter; StopPassedOn() once "<STOP>" is on that
//                     pipe; ConverterThreadEnded(failure) as it ends.
//   notices thread    NoticesEnded() once it has shown what the converter thread told.
//   status thread     StatusConnected() once the converter has connected to the status pipe.
//   stop request      StopRequested(finished), from any thread or a signal handler.
//   end of the run    Finished(), once the converter thread has ended; EndOnStop(code) once
//                     nothing but output is left to do.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <system_error>

#include "platform/event.h"
#include "platform/process.h"

class RunState {
 public:
  // Makes the wake events; those already made are kept.
  [[nodiscard]] std::error_code Init();
  // Back to the state before a run, events reset. Not while a session's threads run.
  void Clear();

  // The runner's: the converter's program, the path that also begins its command line.
  void SetExePath(std::wstring path) { m_data.exePath = std::move(path); }
  const std::wstring& ExePath() const { return m_data.exePath; }
  void StatusThreadEnded() noexcept { m_events[kStatusEnded].Set(); }

  // The converter thread's.
  void ConverterStarted(platform::ProcessId pid) noexcept;
  // `pipeSeen`: its command pipe was there all the same.
  void EndedBeforeCommandPipe(bool pipeSeen) noexcept;
  void StopActedOn() noexcept;
  void StopPassedOn() noexcept { m_events[kStopPassedOn].Set(); }
  // `failure`: the session's own error, shown after everything the converter sent; empty
  // when none. Wakes whoever waits for the start or for the stop to be passed on.
  void ConverterThreadEnded(std::wstring failure);

  // The notices thread's: it waits on NoticeEvent(), set whenever the converter thread has
  // something to tell (its start, the stop, its end), resets it, then reads the state.
  const platform::WakeEvent& NoticeEvent() const { return m_events[kNotice]; }
  bool IsStopActedOn() const { return m_data.stopActedOn != 0; }
  bool IsConverterThreadEnded() const { return m_data.converterThreadEnded != 0; }
  void NoticesEnded() noexcept { m_events[kNoticesEnded].Set(); }
  bool WaitForNoticesEnd(int milliseconds) const {
    return m_events[kNoticesEnded].Wait(milliseconds);
  }

  // From here on only output is left to write, and `exitCode` is the process's result: a stop
  // request then ends the process at once with it, whatever the output does.
  void EndOnStop(int32_t exitCode) noexcept;
  // Whether a stop request should end the process now, and with what.
  bool EndsOnStop() const { return m_data.endOnStop != 0; }
  int32_t EndCode() const { return m_data.endCode; }

  // The status thread's.
  void StatusConnected() noexcept { m_data.statusConnected = 1; }

  // A stop request; `finished`: it came after the converter had ended, so nothing is left to
  // wait for. Async-signal-safe.
  void StopRequested(bool finished) noexcept;
  void Finished() noexcept { m_events[kFinished].Set(); }

  // Waits up to `milliseconds` until the converter runs or its thread has ended.
  bool WaitForStart(int milliseconds) const { return m_events[kStarted].Wait(milliseconds); }
  // The converter's process once it runs; 0 when it does not.
  platform::ProcessId ConverterPid() const { return m_data.converterPid; }
  bool StopAfterFinish() const { return m_data.stopAfterFinish != 0; }
  bool IsStatusConnected() const { return m_data.statusConnected != 0; }
  // Once the run has finished, whether the converter may still run: only when its thread
  // ended with a failure rather than with the converter's exit code.
  bool ConverterMayRun() const { return !m_data.failure.empty(); }
  // False for a converter that ended before its command pipe could be opened and left no
  // sign of its session: neither that pipe nor a connection to the status pipe.
  bool KnewItsSession() const;
  const std::wstring& Failure() const { return m_data.failure; }
  bool WaitForStatusEnd(int milliseconds) const {
    return m_events[kStatusEnded].Wait(milliseconds);
  }
  bool WaitForStopPassedOn(int milliseconds) const {
    return m_events[kStopPassedOn].Wait(milliseconds);
  }
  // Set with a stop request, with the end of the run, with a stop after it.
  const platform::WakeEvent& StopEvent() const { return m_events[kStop]; }
  const platform::WakeEvent& FinishedEvent() const { return m_events[kFinished]; }
  const platform::WakeEvent& StopAfterFinishEvent() const { return m_events[kStopAfterFinish]; }

 private:
  // An atomic that a struct of them can be reset with `= {}`.
  template <typename T>
  struct Atomic : std::atomic<T> {
    Atomic() noexcept : std::atomic<T>(T{}) {}
    Atomic(const Atomic& other) noexcept : std::atomic<T>(other.load()) {}
    Atomic& operator=(const Atomic& other) noexcept {
      this->store(other.load());
      return *this;
    }
    using std::atomic<T>::operator=;
  };
  struct Data {
    Atomic<int32_t> stopAfterFinish;
    Atomic<int32_t> stopActedOn;
    Atomic<int32_t> converterThreadEnded;
    Atomic<int32_t> endOnStop;
    Atomic<int32_t> endCode;
    Atomic<int32_t> statusConnected;
    Atomic<platform::ProcessId> converterPid;
    // Written by the converter thread, read once it has ended.
    bool endedBeforeCommandPipe = false;
    bool commandPipeSeen = false;
    std::wstring failure;
    std::wstring exePath;
  };
  enum Event {
    kStop,
    kFinished,
    kStopPassedOn,
    kStopAfterFinish,
    kStatusEnded,
    kStarted,
    kNotice,
    kNoticesEnded,
    kEvents
  };

  Data m_data;
  std::array<platform::WakeEvent, kEvents> m_events;
};
