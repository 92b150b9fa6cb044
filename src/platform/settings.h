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

// The current user's settings below one key, such as a product's branch, read in one go.
class UserSettingsKey {
 public:
  UserSettingsKey();
  ~UserSettingsKey();
  UserSettingsKey(const UserSettingsKey&) = delete;
  UserSettingsKey& operator=(const UserSettingsKey&) = delete;

  // Opens `path` (relative to the current user's root) for reading. Returns what failed; a
  // missing key or settings file is no_such_file_or_directory.
  [[nodiscard]] std::error_code Open(const std::wstring& path);

  // Reads value `name` of the key `subkey` below the open one (L"" for the open key itself)
  // into a buffer of `capacity` bytes: its type and stored bytes. Returns what failed: a
  // missing key or value is no_such_file_or_directory, data larger than the buffer
  // value_too_large.
  [[nodiscard]] std::error_code Query(const std::wstring& subkey, const std::wstring& name,
                                      uint32_t* type, std::vector<uint8_t>* data,
                                      size_t capacity) const;

  // The lines of the settings file (1 is the first) meant for the key `path` given to Open()
  // or a key below it that set nothing, also when that key is missing; none for the registry.
  // Only the first few are named (common::RegFile::kSkippedLinesKept); SkippedLineCount()
  // counts them all.
  std::vector<size_t> SkippedLines() const;
  size_t SkippedLineCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// Where the current user's settings below `path` are looked for, as the user finds them: the
// settings file on Linux, the registry key on Windows.
std::wstring UserSettingsLocation(const std::wstring& path);

// Why the settings are looked for there rather than where the environment points (a relative
// XDG_CONFIG_HOME ignored, HOME not set), for a failure line; empty when nothing was passed
// over.
std::wstring UserSettingsLocationNote();

}  // namespace platform
