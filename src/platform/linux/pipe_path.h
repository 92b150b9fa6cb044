// Where a pipe named \\.\pipe\NAME lives on this system: a Unix-domain socket DIR/NAME.
#pragma once

#include <sys/un.h>

#include <string>

namespace platform::posix {

// NAME of a pipe name \\.\pipe\NAME, in UTF-8. False when it is no pipe name.
bool PipeLeaf(const std::wstring& pipeName, std::string* leaf);

// The folder the pipes live in: the one a prepared RuntimeFolder chose, otherwise the
// absolute $XDG_RUNTIME_DIR, otherwise /tmp.
std::string PipeFolder();

// The XDG_RUNTIME_DIR that started processes get in place of this process's own: the
// private folder of a prepared RuntimeFolder, or empty when the environment is passed on
// unchanged.
std::string RuntimeDirForChildren();

// The socket path for a pipe name: PipeFolder()/NAME. False when the name is not a pipe
// name or the path does not fit a socket address.
bool PipeSocketAddress(const std::wstring& pipeName, sockaddr_un* address, std::string* path);

}  // namespace platform::posix
