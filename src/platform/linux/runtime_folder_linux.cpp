#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "platform/error.h"
#include "platform/handle.h"
#include "platform/linux/pipe_path.h"
#include "platform/linux/remove_tree.h"
#include "platform/runtime_folder.h"

namespace platform {
namespace {

// True when every pipe's socket path in `dir` fits a socket address.
bool SocketsFit(const std::string& dir, std::initializer_list<std::wstring> pipeNames) {
  for (const std::wstring& name : pipeNames) {
    std::string leaf;
    if (!posix::PipeLeaf(name, &leaf)) continue;  // no pipe name: it fails wherever it goes
    if (dir.size() + 1 + leaf.size() >= sizeof(sockaddr_un::sun_path)) return false;
  }
  return true;
}

// An existing directory, no symbolic link, of this user's, that this user can search and
// write to and nobody else can write to.
bool IsOwnPrivateDirectory(const std::string& dir) {
  struct stat info {};
  return ::lstat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
         ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace

std::string RuntimeFolder::PipeFolder() const {
  if (!m_folder.empty()) return m_folder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && runtime[0] == '/' ? runtime : "/tmp";
}

RuntimeFolder::RuntimeFolder() = default;

RuntimeFolder::~RuntimeFolder() {
  // What cannot be removed is left: the run's result does not depend on it.
  if (m_private) posix::RemoveTree(m_folder);
}

std::error_code RuntimeFolder::Prepare(std::initializer_list<std::wstring> pipeNames) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/' && IsOwnPrivateDirectory(runtime) &&
      SocketsFit(runtime, pipeNames)) {
    m_folder = runtime;
    return {};
  }

  char path[] = "/tmp/lumaxel-XXXXXX";
  if (!::mkdtemp(path)) return LastSystemError();
  // Made with mode 0700 under this user; checked all the same before it is trusted.
  struct stat info {};
  if (::lstat(path, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 07777) != 0700) {
    ::rmdir(path);  // removes only an empty folder: nothing of anyone else's
    return SystemError(EACCES);
  }
  m_folder = path;
  m_private = true;
  return {};
}

}  // namespace platform
