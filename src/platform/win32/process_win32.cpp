#include <windows.h>

#include <vector>

#include "platform/error.h"
#include "platform/handle.h"
#include "platform/process.h"
#include "platform/process_wait.h"
#include "platform/wait.h"

namespace platform {
namespace {

// The system's limits, each with its terminating NUL: a command line of CreateProcessW, and
// the path of the program it starts.
constexpr size_t kMaxCommandLine = 32767;
constexpr size_t kMaxProgramPath = MAX_PATH;

}  // namespace

struct Process::Impl {
  UniqueHandle process;
  UniqueHandle thread;
  // Holds the process and whatever it starts, to be terminated with it; none where the
  // system gives no job. Closing it ends nothing: a process outlives whoever started it.
  UniqueHandle job;
};

namespace {

// A job for a process about to start, that lets a process in it start others outside it on
// request, as it could before it was in a job; none when the system has none to give.
UniqueHandle NewJob() {
  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
  if (job) {
    (void)SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits,
                                  sizeof limits);
  }
  return job;
}

}  // namespace

Process::Process(const RuntimeFolder& folder)
    : m_folder(folder), m_impl(std::make_unique<Impl>()) {}
Process::~Process() = default;

std::error_code Process::Start(const std::wstring& exePath, const std::wstring& commandLine,
                               const std::wstring& workDir) {
  // Past these limits the system cuts the command line or fails with a misleading error.
  if (commandLine.size() + 1 > kMaxCommandLine || exePath.size() + 1 > kMaxProgramPath) {
    return SystemError(ERROR_FILENAME_EXCED_RANGE);
  }
  // CreateProcessW may write into the command line.
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  // An empty working directory is passed as it is: the system refuses it, where no
  // directory at all would mean the current one.
  // A process group of its own: Ctrl-C typed in the console does not reach it. Suspended
  // until it is in its job, so that nothing it starts escapes the job.
  if (!CreateProcessW(exePath.c_str(), line.data(), nullptr, nullptr, FALSE,
                      CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED, nullptr, workDir.c_str(),
                      &startup, &info)) {
    return LastSystemError();
  }
  UniqueHandle process(info.hProcess);
  UniqueHandle thread(info.hThread);
  UniqueHandle job = NewJob();
  if (job && !AssignProcessToJobObject(job.Get(), process.Get())) job.Reset();
  if (ResumeThread(thread.Get()) == static_cast<DWORD>(-1)) {
    const std::error_code error = LastSystemError();
    TerminateProcess(process.Get(), 0);
    WaitForSingleObject(process.Get(), INFINITE);
    return error;
  }
  m_impl->process = std::move(process);
  m_impl->thread = std::move(thread);
  m_impl->job = std::move(job);
  return {};
}

std::pair<Process::WaitResult, std::error_code> Process::Wait(int milliseconds,
                                                              const WakeEvent* wake) {
  if (!m_impl->process) return {WaitResult::kFailed, SystemError(ERROR_INVALID_HANDLE)};
  return ProcessWaitResult(WaitFor(m_impl->process.Get(), wake, milliseconds));
}

std::error_code Process::Terminate() {
  if (!m_impl->process) return SystemError(ERROR_INVALID_HANDLE);
  // The job ends it with what it started (a process that has ended keeps its code).
  if (m_impl->job && TerminateJobObject(m_impl->job.Get(), 0)) return {};
  if (TerminateProcess(m_impl->process.Get(), 0)) return {};
  const std::error_code error = LastSystemError();
  // A process that has ended by itself meanwhile cannot be terminated, and need not be.
  if (WaitFor(m_impl->process.Get(), nullptr, 0).first == Waited::kReady) return {};
  return error;
}

std::pair<int, std::error_code> Process::ExitCode() {
  DWORD code = 0;
  if (!m_impl->process) return {0, SystemError(ERROR_INVALID_HANDLE)};
  if (!GetExitCodeProcess(m_impl->process.Get(), &code)) return {0, LastSystemError()};
  return {static_cast<int>(code), {}};
}

const wchar_t kPathSeparators[] = L"\\/";

}  // namespace platform
