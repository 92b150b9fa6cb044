/*
 * Serves settings from a registry export file held in memory. Open() reads and parses the whole
 * file, and Query() then answers from that copy, so later edits to the file show only after
 * another Open().
 */
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/posix/reg_file.h"
#include "platform/settings.h"
#include "platform/text.h"

namespace platform {
namespace {

// $XDG_CONFIG_HOME/Quorvane/user.reg, with the configuration folder defaulting to
// $HOME/.config.
std::string SettingsFilePath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is passed over; with no HOME either, the empty path makes Open()
  // fail.
  if (config && config[0] == '/') return std::string(config) + "/Quorvane/user.reg";
  const char* home = std::getenv("HOME");
  if (!home || !home[0]) return {};
  return std::string(home) + "/.config/Quorvane/user.reg";
}

}  // namespace

struct UserSettingsKey::Impl {
  posix::RegFile file;
  std::wstring path;
};

UserSettingsKey::UserSettingsKey() = default;
UserSettingsKey::~UserSettingsKey() = default;

bool UserSettingsKey::Open(const std::wstring& path) {
  // Dropped first, so a failed Open() leaves no key open and Query() returns kError.
  m_impl.reset();
  std::string filePath = SettingsFilePath();
  if (filePath.empty()) return false;
  std::ifstream in(filePath, std::ios::binary);
  if (!in) return false;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto impl = std::make_unique<Impl>();
  impl->file = posix::RegFile::Parse(bytes);
  if (!impl->file.HasKey(path)) return false;
  impl->path = path;
  m_impl = std::move(impl);
  return true;
}

QueryResult UserSettingsKey::Query(const std::wstring& name, uint32_t* type,
                                   std::vector<uint8_t>* data, size_t capacity) const {
  if (!m_impl) return QueryResult::kError;
  const posix::RegValue* value = m_impl->file.Find(m_impl->path, name);
  if (!value) return QueryResult::kNotFound;
  *type = value->type;
  // The type is already set here, while data keeps its old content; a size equal to capacity still
  // fits.
  if (value->data.size() > capacity) return QueryResult::kMoreData;
  *data = value->data;
  return QueryResult::kOk;
}

}  // namespace platform
