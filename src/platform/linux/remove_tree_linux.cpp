#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/handle.h"
#include "platform/linux/remove_tree.h"

// Changes a mode through a descriptor opened with O_PATH (Linux 6.6); the number is the same
// on every architecture.
#ifndef SYS_fchmodat2
#define SYS_fchmodat2 452
#endif

namespace platform::posix {
namespace {

// The kernel's statx record, with the mount id that the C library's record leaves out.
struct KernelStatx {
  uint32_t mask;
  uint32_t blksize;
  uint64_t attributes;
  uint32_t nlink;
  uint32_t uid;
  uint32_t gid;
  uint16_t mode;
  uint16_t pad1;
  uint64_t ino;
  uint64_t size;
  uint64_t blocks;
  uint64_t attributesMask;
  struct {
    int64_t sec;
    uint32_t nsec;
    int32_t reserved;
  } atime, btime, ctime, mtime;
  uint32_t rdevMajor;
  uint32_t rdevMinor;
  uint32_t devMajor;
  uint32_t devMinor;
  uint64_t mountId;
  uint64_t spare[13];
};
static_assert(sizeof(KernelStatx) == 256, "the kernel's statx record");

constexpr unsigned kStatxType = 0x0001;     // STATX_TYPE
constexpr unsigned kStatxMode = 0x0002;     // STATX_MODE
constexpr unsigned kStatxUid = 0x0008;      // STATX_UID
constexpr unsigned kStatxIno = 0x0100;      // STATX_INO
constexpr unsigned kStatxMountId = 0x1000;  // STATX_MNT_ID (Linux 5.8)

// What the walk needs to know of a folder: where it is mounted, which it is, whose, and its
// mode. Where the kernel tells no mount id (before 5.8), the device number stands in for it;
// that cannot tell a bind mount of the same file system, but openat2() refuses those.
struct FolderInfo {
  bool hasMountId = false;
  uint64_t mount = 0;
  dev_t device = 0;
  ino_t inode = 0;
  uid_t owner = 0;
  mode_t mode = 0;

  bool SameMount(const FolderInfo& other) const {
    if (hasMountId && other.hasMountId) return mount == other.mount;
    return device == other.device;
  }
};

// What the folder open as `fd` is (a descriptor of any kind, O_PATH included); false when it
// is no folder or cannot be asked.
bool Inspect(int fd, FolderInfo* info) {
  KernelStatx record{};
  const unsigned wanted = kStatxType | kStatxMode | kStatxUid | kStatxIno | kStatxMountId;
  struct stat status {};
  if (::syscall(SYS_statx, fd, "", AT_EMPTY_PATH, wanted, &record) == 0 &&
      (record.mask & (kStatxType | kStatxMode | kStatxUid | kStatxIno)) ==
          (kStatxType | kStatxMode | kStatxUid | kStatxIno)) {
    info->hasMountId = (record.mask & kStatxMountId) != 0;
    info->mount = record.mountId;
    info->device = makedev(record.devMajor, record.devMinor);
    info->inode = record.ino;
    info->owner = record.uid;
    info->mode = record.mode;
  } else if (::fstat(fd, &status) == 0) {
    *info = {};
    info->device = status.st_dev;
    info->inode = status.st_ino;
    info->owner = status.st_uid;
    info->mode = status.st_mode;
  } else {
    return false;
  }
  return S_ISDIR(info->mode);
}

// openat() that follows no link and crosses no mount point anywhere on the way, where the
// kernel has openat2() (Linux 5.6); elsewhere plain openat(), whose result the caller checks.
int OpenBelow(int dir, const char* name, int flags) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags);
  how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS;
  const int fd = static_cast<int>(::syscall(SYS_openat2, dir, name, &how, sizeof how));
  if (fd >= 0 || (errno != ENOSYS && errno != EINVAL && errno != E2BIG)) return fd;
  return ::openat(dir, name, flags);
}

// Gives the folder open as `pathFd` u+rwx, so that its entries can be listed and removed:
// through the descriptor, never through a name that could be a link by now.
void MakeRemovable(int pathFd, const FolderInfo& info, const std::string& name,
                   const std::function<void(const std::string&)>& beforeModeChange) {
  if ((info.mode & S_IRWXU) == S_IRWXU) return;
  if (beforeModeChange) beforeModeChange(name);
  const mode_t mode = (info.mode & 07777) | S_IRWXU;
  if (::syscall(SYS_fchmodat2, pathFd, "", mode, AT_EMPTY_PATH) == 0) return;
  // Before fchmodat2(): the descriptor's own entry in /proc, which names this very folder.
  if (errno == ENOSYS) ::chmod(("/proc/self/fd/" + std::to_string(pathFd)).c_str(), mode);
}

// Opens the folder `name` in `parent` (or the path `name` with AT_FDCWD) for listing, never
// through a symbolic link and, with `top`, never off the top folder's mount; makes it
// removable on the way. `info` gets what the folder is. Invalid when it cannot be opened.
UniqueHandle OpenForRemoval(int parent, const char* name, const FolderInfo* top, FolderInfo* info,
                            const std::function<void(const std::string&)>& beforeModeChange) {
  // A path descriptor needs no permission on the folder, so its mode can be put right first.
  constexpr int kPathFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  const UniqueHandle path(top ? OpenBelow(parent, name, kPathFlags)
                              : ::openat(parent, name, kPathFlags));
  if (!path || !Inspect(path.Get(), info) || (top && !info->SameMount(*top))) return {};
  MakeRemovable(path.Get(), *info, name, beforeModeChange);
  return UniqueHandle(::openat(path.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

struct DirStreamTraits {
  using Type = DIR*;
  static Type Invalid() noexcept { return nullptr; }
  static bool IsValid(Type value) noexcept { return value != nullptr; }
  static void Close(Type value) noexcept { ::closedir(value); }
};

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
    // folder is refused as one. A mount point is busy and stays.
    if (entry->d_type == DT_DIR || (::unlinkat(dir, entry->d_name, 0) != 0 && errno == EISDIR)) {
      folders.emplace_back(name);
    }
  }
  return folders;
}

}  // namespace

// However deep the tree, at most three descriptors are open: a folder is left for its parent
// through "..", which must be the folder it was entered from (otherwise the rest is left as
// it is).
void RemoveTree(const std::string& path,
                const std::function<void(const std::string& name)>& beforeModeChange) {
  struct Level {
    ino_t inode;
    std::string name;                  // in the parent folder
    std::vector<std::string> folders;  // still to go into
  };
  FolderInfo top;
  UniqueHandle dir = OpenForRemoval(AT_FDCWD, path.c_str(), nullptr, &top, beforeModeChange);
  if (!dir) {
    // With no descriptor to spare, or no way in, an empty folder still goes.
    ::rmdir(path.c_str());
    return;
  }
  FolderInfo info;
  std::vector<Level> levels;
  levels.push_back({top.inode, path, RemoveAllButFolders(dir.Get())});
  while (levels.size() > 1 || !levels.back().folders.empty()) {
    if (!levels.back().folders.empty()) {
      const std::string name = std::move(levels.back().folders.back());
      levels.back().folders.pop_back();
      UniqueHandle child = OpenForRemoval(dir.Get(), name.c_str(), &top, &info, beforeModeChange);
      if (!child) continue;
      dir = std::move(child);
      levels.push_back({info.inode, name, RemoveAllButFolders(dir.Get())});
      continue;
    }
    // Done below this folder: back to its parent, and the folder goes if it is empty now.
    const Level& parent = levels[levels.size() - 2];
    UniqueHandle up(OpenBelow(dir.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!up || !Inspect(up.Get(), &info) || !info.SameMount(top) || info.inode != parent.inode) {
      return;
    }
    dir = std::move(up);
    ::unlinkat(dir.Get(), levels.back().name.c_str(), AT_REMOVEDIR);
    levels.pop_back();
  }
  dir.Reset();
  ::rmdir(path.c_str());
}

}  // namespace platform::posix
