#include "session/run_state.h"

#include "platform/handle.h"
#include "platform/wait.h"

std::error_code RunFlag::Init() {
  if (platform::IsValidHandle(m_event.Native())) return {};
  return m_event.Create();
}

std::error_code RunState::Init() {
  for (RunFlag* flag : {&m_stopAfterFinish, &m_stopPassedOn, &m_statusEnded}) {
    if (const std::error_code error = flag->Init()) return error;
  }
  return {};
}

void RunState::Clear() {
  for (RunFlag* flag : {&m_stopAfterFinish, &m_stopPassedOn, &m_statusEnded}) flag->Clear();
  m_statusConnected = 0;
  m_endedBeforeCommandPipe = false;
  m_commandPipeThere = false;
  m_failure.clear();
  m_exePath.clear();
}

bool RunState::WaitForStatusEndOrStop() const {
  // A wait that failed tells nothing: the status thread's end is then waited for alone.
  const platform::Waited waited =
      platform::WaitFor(m_statusEnded.Event().Native(), &m_stopAfterFinish.Event(), -1).first;
  return waited != platform::Waited::kWoken || m_statusEnded.Wait(0);
}

void RunState::ConverterThreadEnded(std::wstring failure) {
  m_failure = std::move(failure);
  m_stopPassedOn.Set();
}
