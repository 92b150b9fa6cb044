// Where a pipe named \\.\pipe\NAME lives on this system: a Unix-domain socket DIR/NAME.
#pragma once

#include <sys/un.h>

#include <string>

#include "platform/runtime_folder.h"

namespace platform::posix {

// NAME of a pipe name \\.\pipe\NAME, in UTF-8. False when it is no pipe name.
bool PipeLeaf(const std::wstring& pipeName, std::string* leaf);

// The socket path for a pipe name: FOLDER/NAME, in the pipe folder of `folder`. False when
// the name is not a pipe name or the path does not fit a socket address.
bool PipeSocketPath(const RuntimeFolder& folder, const std::wstring& pipeName, std::string* path);

// The address of a socket path that PipeSocketPath() gave.
sockaddr_un SocketAddress(const std::string& path);

}  // namespace platform::posix
