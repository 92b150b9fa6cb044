/*
 * Keeps the run state's ordering rules: events are made once and reused by later runs, the
 * converter thread's result is stored before its waiters wake, and a stop request after the
 * converter's end cuts the runner's unlimited wait short.
 */
#include "session/run_state.h"

#include "platform/handle.h"
#include "platform/wait.h"

std::error_code RunFlag::Init() {
  if (platform::IsValidHandle(m_event.Native())) return {};
  return m_event.Create();
}

std::error_code RunState::Init() {
  for (RunFlag* flag : {&m_stopAfterFinish, &m_stopPassedOn, &m_statusEnded, &m_notesEnded}) {
    if (const std::error_code error = flag->Init()) return error;
  }
  if (platform::IsValidHandle(m_notes.Native())) return {};
  return m_notes.Create();
}

void RunState::Clear() {
  for (RunFlag* flag : {&m_stopAfterFinish, &m_stopPassedOn, &m_statusEnded, &m_notesEnded}) {
    flag->Clear();
  }
  m_notes.Reset();
  m_converterThreadEnded = 0;
  m_converterFailed = 0;
  m_endOnStop = 0;
  m_endCode = 0;
  m_statusConnected = 0;
  m_endedBeforeCommandPipe = false;
  m_commandPipeThere = false;
  m_failure.clear();
  m_exePath.clear();
}

bool RunState::WaitForEndOrStop(const RunFlag& ended) const {
  if (ended.Wait(0)) return true;
  // A wait that failed tells nothing: the end is then waited for alone.
  const platform::Waited waited =
      platform::WaitFor(ended.Event().Native(), &m_stopAfterFinish.Event(), -1).first;
  // Both may be set by the time the wait returns: reading `ended` again lets an end win over the
  // stop.
  return waited != platform::Waited::kWoken || ended.Wait(0);
}

void RunState::ConverterThreadEnded(std::wstring failure) {
  m_converterFailed = failure.empty() ? 0 : 1;
  m_failure = std::move(failure);
  // Must precede the notes event: the notes thread resets that event, then reads this flag, and on
  // a 0 would wait again with nothing left to wake it.
  m_converterThreadEnded = 1;
  m_stopPassedOn.Set();
  m_notes.Set();
}
