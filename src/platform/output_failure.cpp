/*
 * Turns an error code into one UTF-8 line on stderr, at most once per process.
 */
#include "platform/output_failure.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "common/text.h"
#include "platform/error.h"

namespace platform {

void ReportOutputFailureOnce(const std::error_code& error) {
  static std::atomic<bool> reported{false};
  // exchange() sets the flag and returns its old value in one step, so racing threads cannot both
  // pass.
  if (reported.exchange(true)) return;
  std::wstring text = ErrorText(error);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  const std::string line = "-- Error writing to standard output: " + common::ToUtf8(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace platform
