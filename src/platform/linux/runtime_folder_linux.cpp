#include <fcntl.h>
#include <fts.h>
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
#include "platform/runtime_folder.h"

namespace platform {
namespace {

// The private folder's name, below $TMPDIR or /tmp; mkdtemp() fills in the X's.
constexpr char kPrivateFolderName[] = "/lumaxel-XXXXXX";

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

// Whether the folder `entry` is one that the removal must not enter: a mount point (of
// another file system, or of the same one bound there; the latter told from Linux 5.8 on).
bool IsMountPoint(const FTSENT& entry, dev_t topDevice) {
  if (entry.fts_statp->st_dev != topDevice) return true;
  struct statx info {};
  return ::statx(AT_FDCWD, entry.fts_accpath, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &info) == 0 &&
         (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
         (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// Removes the folder `path` with everything in it that can be removed, going on past what
// cannot be, with the system's own walk: links are removed, never followed; nothing mounted
// in it is entered; a folder made read-only (by its owner, this user) is made writable on the
// way down, so that it can be emptied.
void RemoveTree(const std::string& path) {
  std::string top = path;
  char* const roots[] = {top.data(), nullptr};
  // No change of folder: other threads may use relative paths.
  FTS* walk = ::fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR | FTS_XDEV, nullptr);
  if (!walk) return;
  dev_t topDevice = 0;
  while (FTSENT* entry = ::fts_read(walk)) {
    switch (entry->fts_info) {
      case FTS_D:
        if (entry->fts_level == FTS_ROOTLEVEL) {
          topDevice = entry->fts_statp->st_dev;
        } else if (IsMountPoint(*entry, topDevice)) {
          ::fts_set(walk, entry, FTS_SKIP);
          break;
        }
        if ((entry->fts_statp->st_mode & S_IRWXU) != S_IRWXU) {
          ::chmod(entry->fts_accpath, (entry->fts_statp->st_mode & 07777) | S_IRWXU);
        }
        break;
      case FTS_DP:
      case FTS_DNR:
        // A mount point is busy and stays.
        ::rmdir(entry->fts_accpath);
        break;
      case FTS_DC:
      case FTS_ERR:
        break;
      default:  // files, links, sockets, and what could not be looked at
        ::unlink(entry->fts_accpath);
        break;
    }
  }
  ::fts_close(walk);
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
  if (m_private) RemoveTree(m_folder);
}

std::error_code RuntimeFolder::Prepare(std::initializer_list<std::wstring> pipeNames) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/' && IsOwnPrivateDirectory(runtime) &&
      SocketsFit(runtime, pipeNames)) {
    m_folder = runtime;
    return {};
  }

  // Under $TMPDIR when that is an absolute path short enough for the socket paths, else /tmp.
  std::string base = "/tmp";
  if (const char* tmp = std::getenv("TMPDIR"); tmp && tmp[0] == '/') {
    std::string given = tmp;
    while (!given.empty() && given.back() == '/') given.pop_back();  // "/" gives ""
    if (SocketsFit(given + kPrivateFolderName, pipeNames)) base = given;
  }
  const std::string pattern = base + kPrivateFolderName;
  std::string path = pattern;
  if (!::mkdtemp(path.data())) {
    m_tried = pattern;  // what mkdtemp() leaves of its template is not said
    return LastSystemError();
  }
  // Made with mode 0700 under this user; checked all the same before it is trusted.
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 07777) != 0700) {
    ::rmdir(path.c_str());  // removes only an empty folder: nothing of anyone else's
    m_tried = path;
    return SystemError(EACCES);
  }
  m_folder = path;
  m_private = true;
  return {};
}

}  // namespace platform
