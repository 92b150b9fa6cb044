#include "session/run_state.h"

#include "platform/handle.h"

std::error_code RunState::Init() {
  for (platform::WakeEvent& event : m_events) {
    if (platform::IsValidHandle(event.Native())) continue;
    if (const std::error_code error = event.Create()) return error;
  }
  return {};
}

void RunState::Clear() {
  m_data = {};
  for (const platform::WakeEvent& event : m_events) event.Reset();
}

void RunState::ConverterStarted(platform::ProcessId pid) noexcept {
  m_data.converterPid = pid;
  m_events[kStarted].Set();
  m_events[kNotice].Set();
}

void RunState::StopActedOn() noexcept {
  m_data.stopActedOn = 1;
  m_events[kNotice].Set();
}

void RunState::EndOnStop(int32_t exitCode) noexcept {
  m_data.endCode = exitCode;
  m_data.endOnStop = 1;
}

void RunState::EndedBeforeCommandPipe(bool pipeSeen) noexcept {
  m_data.endedBeforeCommandPipe = true;
  m_data.commandPipeSeen = pipeSeen;
}

void RunState::ConverterThreadEnded(std::wstring failure) {
  m_data.failure = std::move(failure);
  m_data.converterThreadEnded = 1;
  m_events[kStopPassedOn].Set();
  m_events[kStarted].Set();
  m_events[kNotice].Set();
}

void RunState::StopRequested(bool finished) noexcept {
  if (finished) {
    m_data.stopAfterFinish = 1;
    m_events[kStopAfterFinish].Set();
  }
  m_events[kStop].Set();
}

bool RunState::KnewItsSession() const {
  return !m_data.endedBeforeCommandPipe || m_data.commandPipeSeen || IsStatusConnected();
}
