// Where the pipes of a run live on Linux: $XDG_RUNTIME_DIR when it is a private folder of
// this user's, otherwise a private folder made for the run and removed afterwards.
#include "platform/runtime_folder.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/pipe_path.h"
#include "platform/pipe.h"

namespace fs = std::filesystem;

namespace {

const std::wstring kCommand = L"\\\\.\\pipe\\{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}_Command";
const std::wstring kStatus = L"\\\\.\\pipe\\{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}_Status";

// Sets an environment variable (or unsets it) for one test and puts the old value back.
class EnvValue {
 public:
  EnvValue(const char* name, const std::optional<std::string>& value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    Set(value);
  }
  ~EnvValue() { Set(m_old); }

 private:
  void Set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(m_name, value->c_str(), 1);
    } else {
      ::unsetenv(m_name);
    }
  }
  const char* m_name;
  std::optional<std::string> m_old;
};

// XDG_RUNTIME_DIR for one test, with TMPDIR unset: a private folder goes to /tmp.
class RuntimeDirValue {
 public:
  explicit RuntimeDirValue(const std::optional<std::string>& value)
      : m_runtime("XDG_RUNTIME_DIR", value), m_tmp("TMPDIR", std::nullopt) {}

 private:
  EnvValue m_runtime;
  EnvValue m_tmp;
};

class RuntimeFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/runtime-folder-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_scratch = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(m_scratch, fs::perms::owner_all, ignored);
    fs::remove_all(m_scratch, ignored);
  }
  // A folder of this user's with the given mode.
  std::string Folder(const std::string& name, mode_t mode) {
    std::string path = m_scratch + "/" + name;
    EXPECT_EQ(::mkdir(path.c_str(), mode), 0) << path;
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
    return path;
  }
  std::string m_scratch;
};

bool SetImmutable(const std::string& path, bool immutable);

// Removes the folder `path` with everything in it, whatever modes and flags kept it: for what a
// test made and what a failing removal left behind.
void RemoveAnyway(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    ::chmod(path.c_str(), 0700);
    std::error_code error;
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(path, error)) entries.push_back(entry.path());
    for (const auto& entry : entries) RemoveAnyway(entry);
    ::rmdir(path.c_str());
    return;
  }
  if (S_ISREG(info.st_mode)) SetImmutable(path, false);
  ::unlink(path.c_str());
}

// Removes the folders it is given when it goes, however the test ended.
class Cleanup {
 public:
  ~Cleanup() {
    for (const auto& path : m_paths) RemoveAnyway(path);
  }
  const std::string& Add(std::string path) { return m_paths.emplace_back(std::move(path)); }

 private:
  std::vector<std::string> m_paths;
};

// A folder of the test's own in /tmp that `cleanup` removes; `mode` lets another user in.
std::string ScratchFolder(Cleanup& cleanup, const char* prefix, mode_t mode = 0700) {
  std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) return {};
  cleanup.Add(pattern);
  ::chmod(pattern.c_str(), mode);
  return pattern;
}

// The private folder that a child process made, as it reports it through `pipe`: read once the
// child has ended, for removal by the parent.
std::string ReportedFolder(int pipe) {
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(pipe, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

}  // namespace

TEST_F(RuntimeFolderTest, AUsableRuntimeDirIsUsedAsItIs) {
  const std::string usable = Folder("run", 0700);
  RuntimeDirValue value(usable);
  {
    platform::RuntimeFolder folder;
    ASSERT_FALSE(folder.Prepare({kCommand, kStatus}));
    EXPECT_EQ(folder.PipeFolder(), usable);
    EXPECT_EQ(folder.RuntimeDirForChildren(), "");  // passed on unchanged
    std::ofstream(usable + "/left by the converter") << "x";
  }
  // Not the run's to remove.
  EXPECT_TRUE(fs::exists(usable + "/left by the converter"));
}

TEST_F(RuntimeFolderTest, AnUnusableRuntimeDirIsReplacedByAPrivateFolder) {
  const std::string file = m_scratch + "/file";
  std::ofstream(file) << "x";
  const std::string link = m_scratch + "/link";
  fs::create_directory_symlink(Folder("target", 0700), link);
  // With the longest pipe name the socket path would not fit 108 bytes.
  const std::string tooLong = Folder(std::string(60, 'l'), 0700);
  struct Case {
    const char* what;
    std::optional<std::string> value;
  } cases[] = {
      {"not set", std::nullopt},
      {"empty", ""},
      {"relative", "run"},
      {"missing", m_scratch + "/missing"},
      {"a file", file},
      {"a symbolic link to a folder", link},
      {"too long for a socket path", tooLong},
      {"writable by the group", Folder("group", 0770)},
      {"writable by everyone", Folder("everyone", 0777)},
      {"sticky and writable by everyone", Folder("sticky", 01777)},
      {"not writable", Folder("read-only", 0500)},
      {"not searchable", Folder("no-search", 0600)},
  };
  Cleanup cleanup;
  for (const auto& c : cases) {
    if (::geteuid() == 0 && std::string(c.what).rfind("not ", 0) == 0) continue;  // root may
    RuntimeDirValue value(c.value);
    std::string made;
    {
      platform::RuntimeFolder folder;
      ASSERT_FALSE(folder.Prepare({kCommand, kStatus})) << c.what;
      made = cleanup.Add(folder.PipeFolder());
      EXPECT_EQ(made.rfind("/tmp/", 0), 0u) << c.what << ": " << made;
      EXPECT_NE(std::optional<std::string>(made), c.value) << c.what;
      EXPECT_EQ(folder.RuntimeDirForChildren(), made) << c.what;
      struct stat info {};
      ASSERT_EQ(::lstat(made.c_str(), &info), 0) << c.what;
      EXPECT_TRUE(S_ISDIR(info.st_mode)) << c.what;
      EXPECT_EQ(info.st_uid, ::geteuid()) << c.what;
      EXPECT_EQ(info.st_mode & 07777, 0700u) << c.what;
      // What the run leaves in it goes with it: sockets, files, folders, links.
      std::ofstream(made + "/{G}_Command") << "x";
      fs::create_directory(made + "/sub");
      std::ofstream(made + "/sub/file") << "x";
      fs::create_directory_symlink(m_scratch, made + "/link");
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(made))) << c.what;
    EXPECT_TRUE(fs::exists(file)) << c.what;  // a link in it was not followed
  }
}

TEST_F(RuntimeFolderTest, ARuntimeDirOfAnotherUserIsReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  const std::string other = Folder("other", 0700);
  ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);
  RuntimeDirValue value(other);
  platform::RuntimeFolder folder;
  ASSERT_FALSE(folder.Prepare({kCommand, kStatus}));
  EXPECT_NE(folder.PipeFolder(), other);
  EXPECT_EQ(folder.RuntimeDirForChildren(), folder.PipeFolder());
}

// The private folder is made under $TMPDIR when that is an absolute path short enough for the
// socket paths below it, and under /tmp otherwise; it goes at the end all the same.
TEST_F(RuntimeFolderTest, APrivateFolderIsMadeUnderTmpdir) {
  const std::string tmpdir = Folder("tmp", 0700);
  const std::string tooLong = Folder(std::string(70, 'l'), 0700);
  const struct {
    const char* what;
    std::optional<std::string> value;
    std::string under;
  } cases[] = {
      {"not set", std::nullopt, "/tmp/"},
      {"empty", "", "/tmp/"},
      {"relative", "tmp", "/tmp/"},
      {"a folder", tmpdir, tmpdir + "/"},
      {"a folder with slashes at its end", tmpdir + "//", tmpdir + "/"},
      {"too long for the socket paths", tooLong, "/tmp/"},
  };
  Cleanup cleanup;
  for (const auto& c : cases) {
    RuntimeDirValue runtime(std::nullopt);
    EnvValue value("TMPDIR", c.value);
    std::string made;
    {
      platform::RuntimeFolder folder;
      ASSERT_FALSE(folder.Prepare({kCommand, kStatus})) << c.what;
      made = cleanup.Add(folder.PipeFolder());
      EXPECT_EQ(made.rfind(c.under + "lumaxel-", 0), 0u) << c.what << ": " << made;
      EXPECT_EQ(made.find('/', c.under.size()), std::string::npos) << c.what << ": " << made;
      EXPECT_EQ(folder.RuntimeDirForChildren(), made) << c.what;
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(made))) << c.what;
  }
  // A $TMPDIR that is not there is no place for it.
  RuntimeDirValue runtime(std::nullopt);
  EnvValue value("TMPDIR", m_scratch + "/missing");
  platform::RuntimeFolder folder;
  EXPECT_EQ(folder.Prepare({kCommand, kStatus}), std::errc::no_such_file_or_directory);
  EXPECT_EQ(folder.Tried(), m_scratch + "/missing/lumaxel-XXXXXX");
}

// The pipes themselves go to the chosen folder.
TEST_F(RuntimeFolderTest, PipesLiveInTheChosenFolder) {
  RuntimeDirValue value(std::nullopt);
  platform::RuntimeFolder folder;
  ASSERT_FALSE(folder.Prepare({kCommand, kStatus}));
  std::string path;
  ASSERT_TRUE(platform::posix::PipeSocketPath(folder, kStatus, &path));
  EXPECT_EQ(path, folder.PipeFolder() + "/{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}_Status");
}

// ---- Removing the private folder ---------------------------------------------------------------

namespace {

// Runs `body` in a child process with at most `maxFiles` descriptors, as an ordinary user when
// the test runs as root (root may remove anything; an ordinary user must first make a read-only
// folder removable). `body` returns what went wrong, "" when nothing did. True when it passed.
bool InChildProcess(const std::function<std::string()>& body, rlim_t maxFiles) {
  const pid_t child = ::fork();
  if (child == 0) {
    const uid_t nobody = 65534;
    std::string failure;
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)) {
      failure = "cannot become an ordinary user";
    }
    const rlimit limit{maxFiles, maxFiles};
    if (failure.empty() && ::setrlimit(RLIMIT_NOFILE, &limit) != 0) failure = "cannot set limit";
    if (failure.empty()) failure = body();
    if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
    std::fflush(stderr);
    ::_exit(failure.empty() ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// A chain of `depth` folders "d" in `top`, made holding one descriptor at a time; the folder at
// `readOnlyAt` is made read-only once its subfolder is in it, and the last one holds a file.
std::string MakeDeepTree(const std::string& top, int depth, int readOnlyAt) {
  int dir = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 1; dir >= 0 && level <= depth; ++level) {
    const int next =
        ::mkdirat(dir, "d", 0700) == 0 ? ::openat(dir, "d", O_RDONLY | O_DIRECTORY) : -1;
    if (level - 1 == readOnlyAt) ::fchmod(dir, 0500);
    ::close(dir);
    dir = next;
  }
  if (dir < 0) return "cannot make the tree: " + std::string(std::strerror(errno));
  const int file = ::openat(dir, "bottom", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ::close(file);
  ::close(dir);
  return file >= 0 ? "" : "cannot make the file at the bottom";
}

void MakeFile(const std::string& path) { std::ofstream(path) << "x"; }

// Sets or clears the immutable flag of the file `path`: false where that cannot be done (not
// root, or a file system without the flag).
bool SetImmutable(const std::string& path, bool immutable) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int flags = 0;
  bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  if (fd >= 0) ::close(fd);
  return done;
}

}  // namespace

// Whatever the converter did to the folder's entries, everything in it is removed at the end,
// the front end's own socket first of all; links are not followed out of it.
TEST(PrivateFolderRemovalTest, EverythingRemovableIsRemoved) {
  Cleanup cleanup;
  // The child may be another user.
  const std::string outside = ScratchFolder(cleanup, "runtime-folder-outside", 0777);
  ASSERT_FALSE(outside.empty());
  const std::string kept = outside + "/kept";
  MakeFile(kept);
  const struct {
    const char* what;
    std::function<std::string(const std::string& folder)> make;
    rlim_t maxFiles;
  } cases[] = {
      {"a read-only subfolder",
       [](const std::string& folder) {
         fs::create_directories(folder + "/sub/inner");
         MakeFile(folder + "/sub/file");
         MakeFile(folder + "/sub/inner/file");
         fs::permissions(folder + "/sub", fs::perms(0500));
         return std::string();
       },
       1024},
      {"subfolders that cannot be listed or entered",
       [](const std::string& folder) {
         for (const char* name : {"/none", "/write-only", "/search-only"}) {
           fs::create_directory(folder + name);
           MakeFile(folder + name + "/file");
         }
         fs::permissions(folder + "/none", fs::perms(0));
         fs::permissions(folder + "/write-only", fs::perms(0300));
         fs::permissions(folder + "/search-only", fs::perms(0100));
         return std::string();
       },
       1024},
      {"the folder itself read-only",
       [](const std::string& folder) {
         MakeFile(folder + "/file");
         fs::permissions(folder, fs::perms(0500));
         return std::string();
       },
       1024},
      {"the folder itself without permissions",
       [](const std::string& folder) {
         fs::permissions(folder, fs::perms(0));
         return std::string();
       },
       1024},
      {"a tree of 2,000 levels, read-only halfway, under 64 descriptors",
       [](const std::string& folder) { return MakeDeepTree(folder, 2000, 1000); }, 64},
      {"links out of the folder",
       [&](const std::string& folder) {
         fs::create_directory_symlink(outside, folder + "/folder link");
         fs::create_symlink(kept, folder + "/file link");
         return std::string();
       },
       1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The child tells where its private folder is, so that a failing removal leaves nothing.
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    // The front end's socket and the converter's beside what the case makes.
    const auto run = [&]() -> std::string {
      ::close(report[0]);
      ::unsetenv("XDG_RUNTIME_DIR");
      ::unsetenv("TMPDIR");
      std::string made;
      {
        platform::RuntimeFolder folder;
        if (folder.Prepare({kCommand, kStatus})) return "no private folder";
        made = folder.PipeFolder();
        (void)!::write(report[1], made.data(), made.size());
        ::close(report[1]);
        platform::PipeServer status(folder);
        if (const std::error_code error = status.Create(kStatus)) {
          return "no status pipe: " + error.message();
        }
        MakeFile(made + "/{G}_Command");
        const std::string failure = c.make(made);
        if (!failure.empty()) return failure;
      }
      struct stat info {};
      if (::lstat(made.c_str(), &info) == 0 || errno != ENOENT) return made + " is left";
      return std::string();
    };
    const bool removed = InChildProcess(run, c.maxFiles);
    ::close(report[1]);
    const std::string made = ReportedFolder(report[0]);
    ::close(report[0]);
    if (!made.empty()) RemoveAnyway(made);
    EXPECT_TRUE(removed) << "see the child's report above";
    EXPECT_TRUE(fs::exists(kept));
  }
}

// A file that cannot be removed at all is left with the folders that hold it; removal goes on
// past it and everything else goes, the front end's socket too.
TEST(PrivateFolderRemovalTest, WhatCannotBeRemovedIsLeftAndTheRestGoes) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file immutable";
  RuntimeDirValue value(std::nullopt);
  Cleanup cleanup;
  std::string made;
  std::string stuck;
  {
    platform::RuntimeFolder folder;
    ASSERT_FALSE(folder.Prepare({kCommand, kStatus}));
    made = cleanup.Add(folder.PipeFolder());
    platform::PipeServer status(folder);
    const std::error_code error = status.Create(kStatus);
    ASSERT_FALSE(error) << error.message();
    for (const char* name : {"/a", "/m", "/z"}) {
      fs::create_directories(made + name + "/inner");
      MakeFile(made + name + "/file");
      MakeFile(made + name + "/inner/file");
    }
    stuck = made + "/m/inner/stuck";
    MakeFile(stuck);
    if (!SetImmutable(stuck, true)) GTEST_SKIP() << "no immutable files on this file system";
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(made)) left.push_back(entry.path());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{made + "/m", made + "/m/inner", stuck}));
}

// A folder mounted into the private folder, even a bind mount of the same file system, is not
// entered: every file in it stays, with its mode. Run as root in a mount namespace of its own.
TEST(PrivateFolderRemovalTest, AMountInsideIsNotEntered) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  Cleanup cleanup;
  const std::string outside = ScratchFolder(cleanup, "runtime-folder-mounted");
  ASSERT_FALSE(outside.empty());
  fs::create_directory(outside + "/sub");
  MakeFile(outside + "/file");
  MakeFile(outside + "/sub/file");
  ASSERT_EQ(::chmod((outside + "/sub").c_str(), 0500), 0);

  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    // 77: no mount namespace to be had here.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      ::_exit(77);
    }
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("TMPDIR");
    int failed = 0;
    {
      platform::RuntimeFolder folder;
      if (folder.Prepare({kCommand, kStatus})) ::_exit(2);
      const std::string made = folder.PipeFolder();
      (void)!::write(report[1], made.data(), made.size());
      ::close(report[1]);
      // Mounted at the top and one level down.
      for (const std::string& at : {made + "/mount", made + "/deeper/mount"}) {
        fs::create_directories(at);
        if (::mount(outside.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) failed = 3;
      }
    }
    ::_exit(failed);
  }
  ASSERT_GT(child, 0);
  ::close(report[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The namespace, and its mounts, ended with the child.
  const std::string made = ReportedFolder(report[0]);
  ::close(report[0]);
  if (!made.empty()) cleanup.Add(made);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(fs::exists(outside + "/file"));
  EXPECT_TRUE(fs::exists(outside + "/sub/file"));
  struct stat info {};
  ASSERT_EQ(::stat((outside + "/sub").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0500u);
}
