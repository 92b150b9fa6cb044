/*
 * Writes test values straight into HKEY_CURRENT_USER, creating any missing keys on the way. Set
 * takes whatever path it is given, but the cleanup covers only kVendorKey, so keys outside that
 * branch outlive the object.
 */
#include <windows.h>

#include <string>

#include "protocol/names.h"
#include "support/settings_writer.h"

namespace {

const std::wstring kVendorKey = std::wstring(L"Software\\") + APP_VENDOR_NAME;

}  // namespace

// The real registry of the current user; the vendor's branch is removed before and after.
struct TestSettings::Impl {};

TestSettings::TestSettings() : m_impl(std::make_unique<Impl>()) {
  RegDeleteTreeW(HKEY_CURRENT_USER, kVendorKey.c_str());
}

TestSettings::~TestSettings() { RegDeleteTreeW(HKEY_CURRENT_USER, kVendorKey.c_str()); }

void TestSettings::Set(const std::wstring& keyPath, const std::wstring& name, uint32_t type,
                       const std::vector<uint8_t>& data) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return;
  }
  // The size counts bytes and the data goes in as it is, so a string value must already carry its
  // terminating NUL.
  RegSetValueExW(key, name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
  RegCloseKey(key);
}

void TestSettings::CreateKey(const std::wstring& keyPath) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                      nullptr) == ERROR_SUCCESS) {
    RegCloseKey(key);
  }
}
