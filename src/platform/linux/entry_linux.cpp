// The Linux entry point: wide arguments from the UTF-8 argv, then the common wmain.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "common/text.h"

int wmain(int argc, wchar_t* argv[]);

namespace {

// Standard input, output and error that the program was started without are opened on
// /dev/null, before any static object is built: otherwise the first descriptor the program
// opens would take a standard stream's number, and output would land in it.
[[gnu::constructor(101)]] void OpenMissingStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number: `fd` itself, the ones below it being open.
    int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened > fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  // An ignored SIGCHLD, which a program inherits from whoever started it, would let the
  // system reap the converter before its exit code is read.
  std::signal(SIGCHLD, SIG_DFL);
  std::vector<std::wstring> args;
  args.reserve(argc);
  // Bytes that are no UTF-8 are kept, to reach the converter as they were given.
  for (int i = 0; i < argc; ++i) args.push_back(common::FromUtf8Bytes(argv[i]));
  std::vector<wchar_t*> pointers;
  for (auto& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  return wmain(argc, pointers.data());
}
