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
#include "protocol/names.h"

namespace platform {
namespace {

// $XDG_CONFIG_HOME/<maker>/user.reg, with the configuration folder defaulting to
// $HOME/.config; empty when neither is set.
std::string SettingsFilePath() {
  const std::string tail = "/" + common::ToUtf8(APP_VENDOR_NAME) + "/user.reg";
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return std::string(config) + tail;
  const char* home = std::getenv("HOME");
  if (!home || !home[0]) return {};
  return std::string(home) + "/.config" + tail;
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
  const std::string filePath = SettingsFilePath();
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
  const std::string path = SettingsFilePath();
  if (path.empty()) {
    return L"$HOME/.config/" + std::wstring(APP_VENDOR_NAME) +
           L"/user.reg (neither XDG_CONFIG_HOME nor HOME is set)";
  }
  return common::FromUtf8(path);
}

}  // namespace platform
