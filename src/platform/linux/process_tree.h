// Who a process descends from, as /proc tells it, and what the kernel's pidfds tell of a
// process that may have ended: whether it still holds its number, and whether it was made
// after another process.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/handle.h"

// Older C library headers lack the kernel's newer names.
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace platform::posix {

// The parent of `pid` (0 when it cannot be read: the process is gone, or no /proc).
inline pid_t ParentOf(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  std::FILE* file = std::fopen(path.c_str(), "re");
  if (!file) return 0;
  char text[1024];
  const size_t length = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  text[length] = '\0';
  // "PID (NAME) STATE PPID ...": the name may hold anything, ")" included, so the fields
  // are counted from the last ")".
  const char* end = std::strrchr(text, ')');
  char state = 0;
  int parent = 0;
  if (!end || std::sscanf(end + 1, " %c %d", &state, &parent) != 2 || parent < 0) return 0;
  return parent;
}

// True when `pid` is `ancestor` or one of its descendants. A descendant whose parent has
// ended is adopted by another process and no longer counts.
inline bool IsSameOrDescendant(pid_t pid, pid_t ancestor) {
  if (ancestor <= 0) return false;
  // The chain is short in practice; the bound keeps a changing tree from holding us up.
  for (int depth = 0; pid > 0 && depth < 1024; ++depth) {
    if (pid == ancestor) return true;
    if (pid == 1) return false;
    pid = ParentOf(pid);
  }
  return false;
}

// A pidfd of the process `pid` (Linux 5.3), or none.
inline UniqueHandle PidfdOf(pid_t pid) {
  return UniqueHandle(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

// The kernel's pidfd of the process at the other end of the connected Unix socket `fd`, as it
// was when it connected (Linux 6.5; also of a process already reaped since Linux 6.16), or
// none.
inline UniqueHandle PeerPidfd(int fd) {
  int pidfd = -1;
  socklen_t length = sizeof pidfd;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) != 0 || length != sizeof pidfd) {
    return UniqueHandle();
  }
  return UniqueHandle(pidfd);
}

// Whether the process of `pidfd` still holds its number: it runs, or has ended and not been
// reaped. Once it is reaped, its number may name another process.
inline bool HoldsItsNumber(int pidfd) {
  return ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0 || errno != ESRCH;
}

// Where pidfds are files of the kernel's pidfs (Linux 6.9), each process's has an inode
// number of its own, given as the process was made: that number, or 0 when the kernel does
// not tell. Whether the numbers keep the order of making is CreationOrderIsSystemWide()'s.
inline uint64_t CreationOrder(int pidfd) {
  constexpr decltype(statfs::f_type) kPidfsMagic = 0x50494446;
  struct statfs fs {};
  struct stat info {};
  if (pidfd < 0 || ::fstatfs(pidfd, &fs) != 0 || fs.f_type != kPidfsMagic ||
      ::fstat(pidfd, &info) != 0) {
    return 0;
  }
  return info.st_ino;
}

// Whether the numbers of CreationOrder() keep the order in which processes were made across
// the whole system. Some kernels give each CPU a batch of numbers of its own, so that they keep
// the order only among the processes made on one CPU. Told once, by making three threads one
// after another from two CPUs (the first, the second, the first again): in order only when
// their numbers rise. A process confined to one CPU of several cannot tell (false).
bool CreationOrderIsSystemWide();

// What can be told of a peer process `pid` (with `pidfd`, the kernel's own handle on it,
// where there is one) against the process `ancestor`.
enum class Lineage {
  kDescendant,  // `ancestor` itself or one of its descendants
  kOther,       // anyone else, or a descendant whose parent has ended
  kGone,        // reaped before its parent chain could be read
};

inline Lineage LineageOf(pid_t pid, int pidfd, pid_t ancestor) {
  auto gone = [&] {
    if (pidfd >= 0) return !HoldsItsNumber(pidfd);
    return ::kill(pid, 0) != 0 && errno == ESRCH;
  };
  if (gone()) return Lineage::kGone;
  const bool descendant = IsSameOrDescendant(pid, ancestor);
  // The chain read is the peer's own only while the peer held its number throughout: a pid
  // that was taken again after the peer was reaped names someone else.
  if (gone()) return Lineage::kGone;
  return descendant ? Lineage::kDescendant : Lineage::kOther;
}

}  // namespace platform::posix
