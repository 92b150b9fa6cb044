#include <windows.h>

#include "platform/error.h"
#include "platform/handle.h"
#include "platform/settings.h"

namespace platform {
namespace {

// A registry key is closed with its own call.
struct RegistryKeyTraits {
  using Type = HKEY;
  static HKEY Invalid() noexcept { return nullptr; }
  static bool IsValid(HKEY key) noexcept { return key != nullptr; }
  static void Close(HKEY key) noexcept { RegCloseKey(key); }
};

}  // namespace

struct UserSettingsKey::Impl {
  UniqueResource<RegistryKeyTraits> key;
};

UserSettingsKey::UserSettingsKey() = default;
UserSettingsKey::~UserSettingsKey() = default;

bool UserSettingsKey::Open(const std::wstring& path) {
  m_impl.reset();
  m_lastError.clear();
  HKEY key = nullptr;
  const LONG result = RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key);
  if (result != ERROR_SUCCESS) {
    m_lastError = SystemError(static_cast<int>(result));
    return false;
  }
  m_impl = std::make_unique<Impl>();
  m_impl->key.Reset(key);
  return true;
}

QueryResult UserSettingsKey::Query(const std::wstring& name, uint32_t* type,
                                   std::vector<uint8_t>* data, size_t capacity) const {
  if (!m_impl) {
    m_lastError = SystemError(ERROR_INVALID_HANDLE);
    return QueryResult::kError;
  }
  std::vector<uint8_t> buffer(capacity);
  DWORD storedType = 0;
  DWORD size = static_cast<DWORD>(capacity);
  LONG result =
      RegQueryValueExW(m_impl->key.Get(), name.c_str(), nullptr, &storedType, buffer.data(), &size);
  *type = storedType;
  if (result != ERROR_SUCCESS) m_lastError = SystemError(static_cast<int>(result));
  if (result == ERROR_FILE_NOT_FOUND) return QueryResult::kNotFound;
  if (result == ERROR_MORE_DATA) return QueryResult::kMoreData;
  if (result != ERROR_SUCCESS) return QueryResult::kError;
  buffer.resize(size);
  *data = std::move(buffer);
  return QueryResult::kOk;
}

}  // namespace platform
