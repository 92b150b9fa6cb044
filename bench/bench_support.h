// Pieces shared by the benchmarks: standard output caught in a pipe, and an
// install folder that the session's settings point at.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/handle.h"
#include "platform/pipe.h"
#include "session/converter_session.h"
#include "support/settings_writer.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Standard output (descriptor 1) sent into a pipe that this object reads, until Restore()
// or destruction. A console output made while it is active writes plain text.
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture() { Restore(); }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  bool Active() const { return m_saved.IsValid(); }
  // Puts the old standard output back; the pipe's reader then sees its end.
  void Restore();

  // Reads until the text read ends with a line feed; false on a timeout or the pipe's end.
  bool ReadLine(std::string* line, int timeoutMs);
  // Reads what is there, waiting up to `timeoutMs` for something: the number of bytes, or
  // 0 at the pipe's end or on a timeout.
  size_t ReadSome(char* buffer, size_t size, int timeoutMs);

 private:
  platform::UniqueHandle m_saved;
  platform::UniqueHandle m_read;
};

// A temporary install folder that the session's HomeDir setting names (with its trailing
// slash); removed afterwards, and the settings with it.
class InstallFolder {
 public:
  InstallFolder();
  ~InstallFolder();
  InstallFolder(const InstallFolder&) = delete;
  InstallFolder& operator=(const InstallFolder&) = delete;

  // Writes an executable shell script as the converter's executable.
  bool WriteConverter(const std::string& script) const;

 private:
  std::unique_ptr<TestSettings> m_settings;
  std::filesystem::path m_path;
};

// Runs a session the way the program does.
int32_t RunSession(CConverterSession& session, CConsoleOutput* console);

// Opens the client end of a pipe that another thread serves or is about to.
bool OpenWithRetry(platform::PipeClient& client, const std::wstring& pipeName);

}  // namespace bench
