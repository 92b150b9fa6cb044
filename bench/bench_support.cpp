/*
 * Redirects descriptor 1 into a pipe and reads it back, makes a temporary install folder with a
 * script as converter, and starts sessions and pipe clients. The constructors report no errors: a
 * failed step leaves the handles or the path empty, and later calls turn that into 0 or false.
 * RunSession reads the user settings on each call, so an InstallFolder has to exist before it and
 * outlive it.
 */
#include "bench_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

#include "common/reg_types.h"
#include "common/text.h"
#include "protocol/names.h"
#include "session/user_settings.h"

namespace bench {

StdoutCapture::StdoutCapture() {
  // Whatever the reporter has buffered goes out before the switch.
  std::cout.flush();
  std::fflush(stdout);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  platform::UniqueHandle read(fds[0]);
  platform::UniqueHandle write(fds[1]);
  // Room for a whole burst of lines, so that the reader may lag behind the writer.
  ::fcntl(read.Get(), F_SETPIPE_SZ, 1 << 20);
  // The minimum of 3 keeps the saved copy clear of descriptors 0 to 2, even if one of those is
  // closed.
  platform::UniqueHandle saved(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
  if (!saved || ::dup2(write.Get(), STDOUT_FILENO) < 0) return;
  // Descriptor 1 is now the pipe's only write end.
  m_saved.Reset(saved.Release());
  m_read.Reset(read.Release());
}

void StdoutCapture::Restore() {
  // Makes a second call harmless, such as the destructor's after an explicit Restore().
  if (!m_saved) return;
  ::dup2(m_saved.Get(), STDOUT_FILENO);
  m_saved.Reset();
}

size_t StdoutCapture::ReadSome(char* buffer, size_t size, int timeoutMs) {
  if (!m_read) return 0;
  pollfd p{m_read.Get(), POLLIN, 0};
  int ready;
  // A signal restarts the wait with the full timeout.
  while ((ready = ::poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
  }
  if (ready <= 0) return 0;
  ssize_t n;
  while ((n = ::read(m_read.Get(), buffer, size)) < 0 && errno == EINTR) {
  }
  return n > 0 ? static_cast<size_t>(n) : 0;
}

bool StdoutCapture::ReadLine(std::string* line, int timeoutMs) {
  line->clear();
  char buffer[512];
  // One read may bring several lines, which all stay in the result. The timeout applies to each
  // read, and on false the partial text remains.
  while (line->empty() || line->back() != '\n') {
    size_t n = ReadSome(buffer, sizeof buffer, timeoutMs);
    if (n == 0) return false;
    line->append(buffer, n);
  }
  return true;
}

InstallFolder::InstallFolder() : m_settings(std::make_unique<TestSettings>()) {
  char pattern[] = "/tmp/lumaxel-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return;
  m_path = pattern;
  m_settings->Set(SettingsBranch(APP_DISPLAY_NAME) + L"\\Common", L"HomeDir", common::kRegSz,
                  common::ToUtf16Le(common::FromUtf8(m_path.string() + "/"), true));
}

InstallFolder::~InstallFolder() {
  std::error_code ignored;
  if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
}

bool InstallFolder::WriteConverter(const std::string& script) const {
  if (m_path.empty()) return false;
  std::filesystem::path exe = m_path / (common::ToUtf8(APP_EXE_NAME) + ".exe");
  {
    std::ofstream out(exe, std::ios::binary | std::ios::trunc);
    out << script;
    if (!out) return false;
  }
  // The block above has closed the stream: Linux refuses to execute a file still open for writing.
  return ::chmod(exe.c_str(), 0755) == 0;
}

int32_t RunSession(CConverterSession& session, CConsoleOutput* console) {
  return session.Run(ReadUserSettings(APP_DISPLAY_NAME), APP_EXE_NAME, L"Benchmark", console);
}

bool OpenWithRetry(platform::PipeClient& client, const std::wstring& pipeName) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  for (;;) {
    platform::PipeClient::OpenResult result = client.Open(pipeName).first;
    if (result == platform::PipeClient::OpenResult::kOk) return true;
    // Only a missing pipe is worth retrying; other failures return at once.
    if (result != platform::PipeClient::OpenResult::kNotFound || Clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace bench
