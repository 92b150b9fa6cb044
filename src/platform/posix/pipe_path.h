// Where a pipe named \\.\pipe\NAME lives on this system: a Unix-domain socket.
#pragma once

#include <sys/un.h>

#include <string>

namespace platform::posix {

// The socket path for a pipe name: DIR/NAME, with DIR the absolute $XDG_RUNTIME_DIR, or
// /tmp. False when the name is not a pipe name or the path does not fit a socket address.
bool PipeSocketAddress(const std::wstring& pipeName, sockaddr_un* address, std::string* path);

}  // namespace platform::posix
