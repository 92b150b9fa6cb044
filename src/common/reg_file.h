// The current user's part of a registry export (.reg) file, read into memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace common {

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
//
// Parsing takes time linear in the size of the file and memory a small multiple of it.
class RegFile {
 public:
  // The largest file that is read; a larger one counts as not there.
  static constexpr size_t kMaxFileSize = 16 * 1024 * 1024;

  // Parses the raw bytes of a file. Returns an empty store when the input is larger than
  // kMaxFileSize, or its header line is missing or does not decode. Any other line that does
  // not decode is malformed and sets nothing; comment lines are not decoded at all.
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

  // Handles a key line, trimmed; returns the key that following values go to, if any.
  Values* ApplyKeyLine(std::wstring_view line);
  // Handles a whole logical value line, trimmed, into `key`.
  static void ApplyValueLine(std::wstring_view line, Values* key);
  void DeleteKey(const std::wstring& path);
  bool HasFoldedKey(const std::wstring& path) const;

  // The keys listed in the file by folded path (the root is L""), each with its values. Their
  // parents are not stored: a key exists when it or a key below it is here. A key that held a
  // deleted one is listed when the deletion happens, so that it goes on existing.
  std::map<std::wstring, Values> keys_;
};

}  // namespace common
