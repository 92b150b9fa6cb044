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
using RegistryKey = UniqueResource<RegistryKeyTraits>;

}  // namespace

struct UserSettingsKey::Impl {
  RegistryKey key;
};

UserSettingsKey::UserSettingsKey() = default;
UserSettingsKey::~UserSettingsKey() = default;

std::error_code UserSettingsKey::Open(const std::wstring& path) {
  // Dropped first, so a failed reopen leaves no key rather than the previous one.
  m_impl.reset();
  HKEY key = nullptr;
  const LONG result = RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key);
  if (result != ERROR_SUCCESS) return SystemError(static_cast<int>(result));
  m_impl = std::make_unique<Impl>();
  m_impl->key.Reset(key);
  return {};
}

std::error_code UserSettingsKey::Query(const std::wstring& subkey, const std::wstring& name,
                                       uint32_t* type, std::vector<uint8_t>* data,
                                       size_t capacity) const {
  if (!m_impl) return SystemError(ERROR_INVALID_HANDLE);
  // Owns the subkey, if one is opened, and closes it on every return; `key` only borrows.
  RegistryKey opened;
  HKEY key = m_impl->key.Get();
  if (!subkey.empty()) {
    HKEY below = nullptr;
    const LONG result = RegOpenKeyExW(key, subkey.c_str(), 0, KEY_READ, &below);
    if (result != ERROR_SUCCESS) return SystemError(static_cast<int>(result));
    opened.Reset(below);
    key = below;
  }
  std::vector<uint8_t> buffer(capacity);
  DWORD storedType = 0;
  DWORD size = static_cast<DWORD>(capacity);
  // A value longer than a nonzero `capacity` fails with ERROR_MORE_DATA; `*type` is then still
  // written, `*data` is not.
  const LONG result =
      RegQueryValueExW(key, name.c_str(), nullptr, &storedType, buffer.data(), &size);
  *type = storedType;
  if (result != ERROR_SUCCESS) return SystemError(static_cast<int>(result));
  // `size` now holds the bytes stored: with a capacity of 512, a REG_DWORD leaves 4.
  buffer.resize(size);
  *data = std::move(buffer);
  return {};
}

std::vector<size_t> UserSettingsKey::SkippedLines() const { return {}; }

size_t UserSettingsKey::SkippedLineCount() const { return 0; }

std::wstring UserSettingsLocation(const std::wstring& path) {
  return L"HKEY_CURRENT_USER\\" + path;
}

// The registry is where it is.
std::wstring UserSettingsLocationNote() { return {}; }

}  // namespace platform
