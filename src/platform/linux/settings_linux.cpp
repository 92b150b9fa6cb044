#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/reg_file.h"
#include "common/text.h"
#include "platform/error.h"
#include "platform/handle.h"
#include "platform/linux/read_all.h"
#include "platform/settings.h"
#include "protocol/names.h"

namespace platform {
namespace {

// The home folder of this process's user in the password database, or empty.
std::string PasswordDatabaseHome() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 4096);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int error = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    return error == 0 && found && found->pw_dir ? found->pw_dir : "";
  }
}

// Where the settings file is, as the XDG rules place it: $XDG_CONFIG_HOME/<maker>/user.reg,
// where the configuration folder is $HOME/.config when XDG_CONFIG_HOME is not set or not an
// absolute path (which the rules ignore), and the home folder the password database's when
// HOME is not set. The path is empty when there is no home folder either; the note says what
// was passed over and why.
struct SettingsPlace {
  std::string path;
  std::string note;
};

SettingsPlace SettingsFilePlace() {
  const std::string tail = "/" + common::ToUtf8(APP_VENDOR_NAME) + "/user.reg";
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return {std::string(config) + tail, {}};
  std::vector<std::string> notes;
  if (config && config[0]) {
    notes.push_back("XDG_CONFIG_HOME is ignored, as it is not an absolute path: " +
                    std::string(config));
  }
  std::string home;
  if (const char* variable = std::getenv("HOME"); variable && variable[0]) {
    home = variable;
  } else if (home = PasswordDatabaseHome(); !home.empty()) {
    notes.push_back("HOME is not set: the home folder is the password database's");
  } else {
    notes.push_back(std::string(config && config[0] ? "HOME is not set"
                                                    : "neither XDG_CONFIG_HOME nor HOME is set") +
                    ", and the password database has no home folder for this user");
  }
  SettingsPlace place;
  if (!home.empty()) place.path = home + "/.config" + tail;
  for (const std::string& note : notes) place.note += (place.note.empty() ? "" : "; ") + note;
  return place;
}

// The bytes of the settings file, up to one more than the parser takes. Nothing when it is
// not a regular file (a FIFO, a device or a directory is never read from, so nothing can hang
// or run on for ever) or cannot be read to its end; then `error` tells why.
std::optional<std::string> ReadSettingsFile(const std::string& path, std::error_code* error) {
  const UniqueHandle file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) {
    *error = LastSystemError();
    return std::nullopt;
  }
  struct stat status {};
  if (::fstat(file.Get(), &status) != 0) {
    *error = LastSystemError();
    return std::nullopt;
  }
  if (!S_ISREG(status.st_mode)) {
    *error = SystemError(S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
    return std::nullopt;
  }
  constexpr size_t kLimit = common::RegFile::kMaxFileSize + 1;
  if (static_cast<unsigned long long>(status.st_size) > kLimit) {
    *error = SystemError(EFBIG);
    return std::nullopt;
  }

  // A file that grew while being read ends up longer than the parser takes, which it refuses.
  std::string bytes;
  if (const int failed = posix::ReadAll(file.Get(), kLimit, &bytes)) {
    *error = SystemError(failed);
    return std::nullopt;
  }
  return bytes;
}

}  // namespace

struct UserSettingsKey::Impl {
  common::RegFile file;
  std::wstring path;
  bool found = false;  // the key is in the file
};

UserSettingsKey::UserSettingsKey() = default;
UserSettingsKey::~UserSettingsKey() = default;

std::error_code UserSettingsKey::Open(const std::wstring& path) {
  m_impl.reset();
  const std::string filePath = SettingsFilePlace().path;
  if (filePath.empty()) return SystemError(ENOENT);
  std::error_code error;
  const std::optional<std::string> bytes = ReadSettingsFile(filePath, &error);
  if (!bytes) return error;
  m_impl = std::make_unique<Impl>();
  m_impl->file = common::RegFile::Parse(*bytes, path);
  m_impl->path = path;
  m_impl->found = m_impl->file.HasKey(path);
  return m_impl->found ? std::error_code() : SystemError(ENOENT);
}

std::error_code UserSettingsKey::Query(const std::wstring& subkey, const std::wstring& name,
                                       uint32_t* type, std::vector<uint8_t>* data,
                                       size_t capacity) const {
  if (!m_impl || !m_impl->found) return SystemError(EBADF);
  std::wstring path = m_impl->path;
  if (!subkey.empty()) path += L"\\" + subkey;
  const common::RegValue* value = m_impl->file.Find(path, name);
  if (!value) return SystemError(ENOENT);
  *type = value->type;
  if (value->data.size() > capacity) return SystemError(EOVERFLOW);
  *data = value->data;
  return {};
}

std::vector<size_t> UserSettingsKey::SkippedLines() const {
  if (!m_impl) return {};
  const std::vector<uint32_t>& lines = m_impl->file.SkippedLines();
  return {lines.begin(), lines.end()};
}

size_t UserSettingsKey::SkippedLineCount() const {
  return m_impl ? m_impl->file.SkippedLineCount() : 0;
}

std::wstring UserSettingsLocation(const std::wstring&) {
  const std::string path = SettingsFilePlace().path;
  if (path.empty()) return L"$HOME/.config/" + std::wstring(APP_VENDOR_NAME) + L"/user.reg";
  return common::FromUtf8(path);
}

std::wstring UserSettingsLocationNote() { return common::FromUtf8(SettingsFilePlace().note); }

}  // namespace platform
