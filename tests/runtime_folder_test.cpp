// Where the pipes of a run live on Linux: $XDG_RUNTIME_DIR when it is a private folder of
// this user's, otherwise a private folder made for the run and removed afterwards.
#include "platform/runtime_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/linux/pipe_path.h"

namespace fs = std::filesystem;
using platform::posix::PipeFolder;
using platform::posix::RuntimeDirForChildren;

namespace {

const std::wstring kCommand = L"\\\\.\\pipe\\{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}_Command";
const std::wstring kStatus = L"\\\\.\\pipe\\{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}_Status";

// Sets XDG_RUNTIME_DIR (or unsets it) for one test and puts the old value back.
class RuntimeDirValue {
 public:
  explicit RuntimeDirValue(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) m_old = old;
    if (value) {
      ::setenv("XDG_RUNTIME_DIR", value->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }
  ~RuntimeDirValue() {
    if (m_old) {
      ::setenv("XDG_RUNTIME_DIR", m_old->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }

 private:
  std::optional<std::string> m_old;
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

}  // namespace

TEST_F(RuntimeFolderTest, AUsableRuntimeDirIsUsedAsItIs) {
  const std::string usable = Folder("run", 0700);
  RuntimeDirValue value(usable);
  {
    platform::RuntimeFolder folder;
    ASSERT_TRUE(folder.Prepare({kCommand, kStatus}));
    EXPECT_EQ(PipeFolder(), usable);
    EXPECT_EQ(RuntimeDirForChildren(), "");  // passed on unchanged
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
  for (const auto& c : cases) {
    if (::geteuid() == 0 && std::string(c.what).rfind("not ", 0) == 0) continue;  // root may
    RuntimeDirValue value(c.value);
    std::string made;
    {
      platform::RuntimeFolder folder;
      ASSERT_TRUE(folder.Prepare({kCommand, kStatus})) << c.what;
      made = PipeFolder();
      EXPECT_EQ(made.rfind("/tmp/", 0), 0u) << c.what << ": " << made;
      EXPECT_NE(std::optional<std::string>(made), c.value) << c.what;
      EXPECT_EQ(RuntimeDirForChildren(), made) << c.what;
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
    EXPECT_EQ(RuntimeDirForChildren(), "") << c.what;
  }
}

TEST_F(RuntimeFolderTest, ARuntimeDirOfAnotherUserIsReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  const std::string other = Folder("other", 0700);
  ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);
  RuntimeDirValue value(other);
  platform::RuntimeFolder folder;
  ASSERT_TRUE(folder.Prepare({kCommand, kStatus}));
  EXPECT_NE(PipeFolder(), other);
  EXPECT_EQ(RuntimeDirForChildren(), PipeFolder());
}

// The pipes themselves go to the chosen folder.
TEST_F(RuntimeFolderTest, PipesLiveInTheChosenFolder) {
  RuntimeDirValue value(std::nullopt);
  platform::RuntimeFolder folder;
  ASSERT_TRUE(folder.Prepare({kCommand, kStatus}));
  sockaddr_un address;
  std::string path;
  ASSERT_TRUE(platform::posix::PipeSocketAddress(kStatus, &address, &path));
  EXPECT_EQ(path, PipeFolder() + "/{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}_Status");
}
