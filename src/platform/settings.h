// Per-user settings, read-only: the registry under HKEY_CURRENT_USER on Windows, a
// registry export file on Linux.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/reg_types.h"

namespace platform {

enum class QueryResult { kOk, kNotFound, kMoreData, kError };

// One key of the current user's settings, opened for reading.
class UserSettingsKey {
 public:
  UserSettingsKey();
  ~UserSettingsKey();
  UserSettingsKey(const UserSettingsKey&) = delete;
  UserSettingsKey& operator=(const UserSettingsKey&) = delete;

  // Opens `path` (relative to the current user's root) for reading.
  [[nodiscard]] bool Open(const std::wstring& path);

  // Reads a value into a buffer of `capacity` bytes: kOk with its type and stored bytes,
  // kMoreData when the stored data is larger than the buffer.
  [[nodiscard]] QueryResult Query(const std::wstring& name, uint32_t* type,
                                  std::vector<uint8_t>* data, size_t capacity) const;

  // The system's error behind the last failure of Open() or Query() (kError); a missing key,
  // file or value is no_such_file_or_directory.
  std::error_code LastError() const { return m_lastError; }

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
  mutable std::error_code m_lastError;
};

}  // namespace platform
