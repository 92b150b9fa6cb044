// A converter that sends as fast as the status pipe takes them a number of step-plus-
// progress messages, for the relay benchmark: of natural size, or of about FLOOD_MESSAGE_BYTES
// each when that is set. It serves the command pipe (never reading it), makes its messages,
// connects to the status pipe, writes the time of its first send (CLOCK_MONOTONIC, in
// nanoseconds) to the file that FLOOD_STAMP names, sends FLOOD_COUNT messages, and exits 0
// once the front end has connected to the command pipe and, with FLOOD_HOLD naming a file,
// once that file exists (so that the front end can be looked at before it ends).
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "platform/event.h"
#include "platform/pipe.h"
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
    return common::FromUtf8(value);
  }
  return {};
}

}  // namespace

int main(int argc, char* argv[]) {
  const char* count = std::getenv("FLOOD_COUNT");
  const char* stampPath = std::getenv("FLOOD_STAMP");
  if (!count || !stampPath) return 1;
  const int total = std::atoi(count);
  const char* size = std::getenv("FLOOD_MESSAGE_BYTES");
  std::vector<std::vector<uint8_t>> messages;
  relay_bench::MakeMessages(total, size ? std::strtoul(size, nullptr, 10) : 0, &messages);

  platform::RuntimeFolder folder;  // the one the front end handed on
  platform::PipeServer command(folder);
  if (command.Create(Option(argc, argv, "Pipe_Command"))) return 4;
  platform::PipeClient status(folder);
  const std::wstring statusName = Option(argc, argv, "Pipe_Status");
  // The front end that started this serves the status pipe and connects to the command pipe.
  for (int i = 0; status.Open(statusName).first != platform::PipeClient::OpenResult::kOk; ++i) {
    if (i == 10000) return 6;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  if (FILE* f = std::fopen(stampPath, "w")) {
    std::fprintf(f, "%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fclose(f);
  }
  for (const std::vector<uint8_t>& message : messages) {
    if (status.Write(message.data(), message.size())) return 5;
  }
  // The front end looks for the command pipe while this runs: ending first would make it
  // report a converter that never served one.
  platform::WakeEvent never;
  if (never.Create()) return 6;
  platform::PipeServer::Io connected = command.StartConnect().first;
  for (int i = 0; i < 100 && connected == platform::PipeServer::Io::kPending; ++i) {
    command.Wait(100, never);
    size_t unused = 0;
    connected = command.Finish(&unused).first;
  }
  if (const char* hold = std::getenv("FLOOD_HOLD")) {
    for (int i = 0; i < 1000 && ::access(hold, F_OK) != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return 0;
}
