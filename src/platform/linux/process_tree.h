// Who a process descends from, as /proc tells it.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <cstring>
#include <string>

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

}  // namespace platform::posix
