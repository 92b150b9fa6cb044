// Takes a pipe's name before its rightful server does, as a hostile neighbour would, and
// records what reaches it: "ready" once the pipe exists, "connected" for each client and
// "received <bytes>" for each message. Runs until it is killed.
//   pipe_squatter \\.\pipe\NAME RECORD_FILE
// On Unix systems the pipe is a socket in $XDG_RUNTIME_DIR (or /tmp).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

std::FILE* g_record = nullptr;

void Record(const std::string& line) {
  std::fprintf(g_record, "%s\n", line.c_str());
  std::fflush(g_record);
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  if (argc != 3 || !(g_record = _wfopen(argv[2], L"a"))) return 2;
  // As many instances as anyone likes, so that the rightful server can still add its own.
  HANDLE pipe = CreateNamedPipeW(argv[1], PIPE_ACCESS_DUPLEX,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                 PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return 3;
  Record("ready");
  // One client: an instance that listened again could be the one every later client finds.
  if (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
    Record("connected");
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) ||
           GetLastError() == ERROR_MORE_DATA) {
      Record("received " + std::to_string(read));
    }
    DisconnectNamedPipe(pipe);
  }
  for (;;) Sleep(1000);
}
#else
int main(int argc, char** argv) {
  if (argc != 3 || !(g_record = std::fopen(argv[2], "a"))) return 2;
  const std::string name = argv[1];
  const std::string prefix = "\\\\.\\pipe\\";
  if (name.compare(0, prefix.size(), prefix) != 0) return 2;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string path = std::string(runtime && runtime[0] == '/' ? runtime : "/tmp") + "/" +
                           name.substr(prefix.size());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return 2;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
  if (listener < 0 ||
      ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 8) != 0) {
    return 3;
  }
  Record("ready");
  for (;;) {
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    Record("connected");
    char buffer[4096];
    ssize_t read;
    while ((read = ::recv(client, buffer, sizeof buffer, 0)) > 0) {
      Record("received " + std::to_string(read));
    }
    ::close(client);
  }
}
#endif
