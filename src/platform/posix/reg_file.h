// The current user's part of a registry export (.reg) file, read into memory.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform::posix {

struct RegValue {
  uint32_t type = 0;  // 1 REG_SZ, 2 REG_EXPAND_SZ, 3 REG_BINARY, 4 REG_DWORD, or N from hex(N):
  std::vector<uint8_t> data;  // the stored bytes exactly as the registry would hold them
};

struct RegEntry {
  std::wstring key;   // folded key path, relative to HKEY_CURRENT_USER, L"" for the root
  std::wstring name;  // folded value name, L"" for the default value
  RegValue value;
};

// The HKEY_CURRENT_USER part of a registry export file.
class RegFile {
 public:
  // Parses the raw bytes of a file. Returns an empty store when the header is missing or the
  // encoding is unusable.
  static RegFile Parse(const std::string& bytes);

  // Key paths are relative to HKEY_CURRENT_USER, e.g. L"Software\\Quorvane\\Brevandor\\Common\\".
  // Names compare case-insensitively; a trailing backslash in a path is ignored.
  // A key exists when it, or any key below it, is listed in the file (as in the registry,
  // parents exist).
  bool HasKey(const std::wstring& path) const;

  // The value `name` (L"" is the key's default value, written @) of key `path`, or nullptr.
  const RegValue* Find(const std::wstring& path, const std::wstring& name) const;

  // Every value the file holds, ordered by key path, then name.
  std::vector<RegEntry> Entries() const;

 private:
  using Values = std::map<std::wstring, RegValue>;  // by folded value name

  // Handles a line starting with '['; returns the key that following values go to, if any.
  Values* ApplyKeyLine(std::wstring_view line);
  void CreateKey(const std::wstring& path);
  void DeleteKey(const std::wstring& path);

  // Every existing key with its ancestors, by folded path; the root is L"".
  std::map<std::wstring, Values> keys_;
};

}  // namespace platform::posix
