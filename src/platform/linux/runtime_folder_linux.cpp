#include <dirent.h>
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
#include "platform/runtime_folder.h"

namespace platform {
namespace {

// The folder of the prepared RuntimeFolder, and whether it is one of its own making. Set
// before the threads that use pipes start and cleared after they have ended.
std::string g_folder;
bool g_private = false;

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

// ---- Removing a private folder ---------------------------------------------------------------

struct DirStreamTraits {
  using Type = DIR*;
  static Type Invalid() noexcept { return nullptr; }
  static bool IsValid(Type value) noexcept { return value != nullptr; }
  static void Close(Type value) noexcept { ::closedir(value); }
};

// Opens the folder `name` in `parent` (or the path `name` with AT_FDCWD), never through a
// symbolic link nor, with `device`, onto another file system, and makes it removable: a folder
// of this user's that lacks u+rwx gets it, so that its entries can be listed and removed.
// `info` gets what the folder is. Invalid when it cannot be opened.
UniqueHandle OpenForRemoval(int parent, const char* name, const dev_t* device, struct stat* info) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  const auto onDevice = [&] { return !device || info->st_dev == *device; };
  UniqueHandle dir(::openat(parent, name, kFlags));
  if (!dir && errno == EACCES && ::fstatat(parent, name, info, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(info->st_mode) && onDevice() &&
      ::fchmodat(parent, name, (info->st_mode & 07777) | S_IRWXU, 0) == 0) {
    dir.Reset(::openat(parent, name, kFlags));
  }
  if (!dir || ::fstat(dir.Get(), info) != 0 || !onDevice()) return {};
  if ((info->st_mode & S_IRWXU) != S_IRWXU) ::fchmod(dir.Get(), (info->st_mode & 07777) | S_IRWXU);
  return dir;
}

// Removes every entry of the folder `dir` that is no folder, and returns the names of those
// that are.
std::vector<std::string> RemoveAllButFolders(int dir) {
  std::vector<std::string> folders;
  UniqueHandle copy(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  UniqueResource<DirStreamTraits> stream(copy ? ::fdopendir(copy.Get()) : nullptr);
  if (!stream) return folders;
  (void)copy.Release();  // the stream owns it now
  while (const dirent* entry = ::readdir(stream.Get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // A symbolic link is removed as a file; an entry of unknown type that turns out to be a
    // folder is refused as one.
    if (entry->d_type == DT_DIR || (::unlinkat(dir, entry->d_name, 0) != 0 && errno == EISDIR)) {
      folders.emplace_back(name);
    }
  }
  return folders;
}

// Removes the folder `path` with everything in it that can be removed, going on past what
// cannot be; links are removed, never followed, and no other file system is entered. However
// deep the tree, at most two descriptors are open: a folder is left for its parent through
// "..", which must be the folder it was entered from (otherwise the rest is left as it is).
void RemoveTree(const std::string& path) {
  // Every level is on the file system of the top one.
  struct Level {
    ino_t inode;
    std::string name;                  // in the parent folder
    std::vector<std::string> folders;  // still to go into
  };
  struct stat info {};
  UniqueHandle dir = OpenForRemoval(AT_FDCWD, path.c_str(), nullptr, &info);
  if (!dir) return;
  const dev_t device = info.st_dev;
  std::vector<Level> levels;
  levels.push_back({info.st_ino, path, RemoveAllButFolders(dir.Get())});
  while (levels.size() > 1 || !levels.back().folders.empty()) {
    if (!levels.back().folders.empty()) {
      const std::string name = std::move(levels.back().folders.back());
      levels.back().folders.pop_back();
      UniqueHandle child = OpenForRemoval(dir.Get(), name.c_str(), &device, &info);
      if (!child) continue;
      dir = std::move(child);
      levels.push_back({info.st_ino, name, RemoveAllButFolders(dir.Get())});
      continue;
    }
    // Done below this folder: back to its parent, and the folder goes if it is empty now.
    const Level& parent = levels[levels.size() - 2];
    UniqueHandle up(::openat(dir.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!up || ::fstat(up.Get(), &info) != 0 || info.st_dev != device ||
        info.st_ino != parent.inode) {
      return;
    }
    dir = std::move(up);
    ::unlinkat(dir.Get(), levels.back().name.c_str(), AT_REMOVEDIR);
    levels.pop_back();
  }
  dir.Reset();
  ::rmdir(path.c_str());
}

}  // namespace

namespace posix {

std::string PipeFolder() {
  if (!g_folder.empty()) return g_folder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && runtime[0] == '/' ? runtime : "/tmp";
}

std::string RuntimeDirForChildren() { return g_private ? g_folder : std::string(); }

}  // namespace posix

struct RuntimeFolder::Impl {
  std::string privateFolder;  // made by this object, removed by it
  bool prepared = false;
};

RuntimeFolder::RuntimeFolder() : m_impl(std::make_unique<Impl>()) {}

RuntimeFolder::~RuntimeFolder() {
  if (!m_impl->prepared) return;
  g_folder.clear();
  g_private = false;
  // What cannot be removed is left: the run's result does not depend on it.
  if (!m_impl->privateFolder.empty()) RemoveTree(m_impl->privateFolder);
}

bool RuntimeFolder::Prepare(std::initializer_list<std::wstring> pipeNames) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/' && IsOwnPrivateDirectory(runtime) &&
      SocketsFit(runtime, pipeNames)) {
    g_folder = runtime;
    g_private = false;
    m_impl->prepared = true;
    return true;
  }

  char path[] = "/tmp/lumaxel-XXXXXX";
  if (!::mkdtemp(path)) {
    m_lastError = LastSystemError();
    return false;
  }
  // Made with mode 0700 under this user; checked all the same before it is trusted.
  struct stat info {};
  if (::lstat(path, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 07777) != 0700) {
    ::rmdir(path);  // removes only an empty folder: nothing of anyone else's
    m_lastError = SystemError(EACCES);
    return false;
  }
  m_impl->privateFolder = path;
  g_folder = path;
  g_private = true;
  m_impl->prepared = true;
  return true;
}

}  // namespace platform
