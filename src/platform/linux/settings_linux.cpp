#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>

#include "common/reg_file.h"
#include "common/text.h"
#include "platform/error.h"
#include "platform/handle.h"
#include "platform/linux/read_all.h"
#include "platform/settings.h"

namespace platform {
namespace {

// $XDG_CONFIG_HOME/Quorvane/user.reg, with the configuration folder defaulting to
// $HOME/.config.
std::string SettingsFilePath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return std::string(config) + "/Quorvane/user.reg";
  const char* home = std::getenv("HOME");
  if (!home || !home[0]) return {};
  return std::string(home) + "/.config/Quorvane/user.reg";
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
};

UserSettingsKey::UserSettingsKey() = default;
UserSettingsKey::~UserSettingsKey() = default;

bool UserSettingsKey::Open(const std::wstring& path) {
  m_impl.reset();
  m_lastError.clear();
  std::string filePath = SettingsFilePath();
  if (filePath.empty()) {
    m_lastError = SystemError(ENOENT);
    return false;
  }
  const std::optional<std::string> bytes = ReadSettingsFile(filePath, &m_lastError);
  if (!bytes) return false;
  auto impl = std::make_unique<Impl>();
  impl->file = common::RegFile::Parse(*bytes);
  if (!impl->file.HasKey(path)) {
    m_lastError = SystemError(ENOENT);
    return false;
  }
  impl->path = path;
  m_impl = std::move(impl);
  return true;
}

QueryResult UserSettingsKey::Query(const std::wstring& name, uint32_t* type,
                                   std::vector<uint8_t>* data, size_t capacity) const {
  if (!m_impl) {
    m_lastError = SystemError(EBADF);
    return QueryResult::kError;
  }
  const common::RegValue* value = m_impl->file.Find(m_impl->path, name);
  if (!value) {
    m_lastError = SystemError(ENOENT);
    return QueryResult::kNotFound;
  }
  *type = value->type;
  if (value->data.size() > capacity) return QueryResult::kMoreData;
  *data = value->data;
  return QueryResult::kOk;
}

}  // namespace platform
