// A converter that sends as fast as the status pipe takes them a number of step-plus-
// progress messages, for the relay benchmark. It serves the command pipe (never reading it),
// connects to the status pipe, writes the time of its first send (CLOCK_MONOTONIC, in
// nanoseconds) to the file that FLOOD_STAMP names, sends FLOOD_COUNT messages and exits 0.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/pipe.h"
#include "platform/text.h"
#include "relay_messages.h"

namespace {

// The value of `/Name:"value"` or `/Name:value` in the command line's arguments.
std::wstring Option(int argc, char* argv[], const std::string& name) {
  std::string prefix = "/" + name + ":";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.compare(0, prefix.size(), prefix) != 0) continue;
    std::string value = arg.substr(prefix.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return platform::FromUtf8(value);
  }
  return {};
}

}  // namespace

int main(int argc, char* argv[]) {
  const char* count = std::getenv("FLOOD_COUNT");
  const char* stampPath = std::getenv("FLOOD_STAMP");
  if (!count || !stampPath) return 1;
  std::vector<std::vector<uint8_t>> messages;
  relay_bench::MakeMessages(std::atoi(count), &messages);

  platform::PipeServer command;
  if (!command.Create(Option(argc, argv, "Pipe_Command"))) return 4;
  platform::PipeClient status;
  const std::wstring statusName = Option(argc, argv, "Pipe_Status");
  while (status.Open(statusName) != platform::PipeClient::OpenResult::kOk) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  if (FILE* f = std::fopen(stampPath, "w")) {
    std::fprintf(f, "%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fclose(f);
  }
  for (const auto& message : messages) {
    if (!status.Write(message.data(), message.size())) return 5;
  }
  return 0;
}
