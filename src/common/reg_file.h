// The current user's part of a registry export (.reg) file, read into memory the way the
// registry editor imports it.
//
// The grammar, as the registry editor's import reads it:
//
//   Encoding   UTF-16LE when the file begins with the bytes FF FE. Otherwise 8-bit text: UTF-8
//              when the whole file is valid UTF-8 (a UTF-8 BOM is skipped), else Latin-1.
//   Lines      end with LF, CR LF or a CR alone; a NUL ends a line's text. Blanks (space, tab)
//              at the start of a line are skipped.
//   Header     the first line, exactly "Windows Registry Editor Version 5.00" or "REGEDIT4"
//              (after leading blanks; nothing may follow it, not even a blank). Any other first
//              line, a blank one included, and the file sets nothing.
//   Other lines are looked at by their first character:
//     [        a key line: the key is the text up to the LAST ']' on the line; what follows
//              that ']' is ignored. "[" followed by a blank, or no ']', is not understood and
//              leaves the current key as it was.
//              "[HKEY_CURRENT_USER\path]" (root name in any case) opens path; runs of
//              backslashes count as one and a trailing one is dropped; a path beginning with a
//              backslash opens no key. Another root opens a key that is not read here.
//              "[-HKEY_CURRENT_USER\path]" deletes the key and everything below it, and leaves
//              no key open. A deletion naming no known root, or a root alone, ends the import:
//              nothing after it is read.
//     @ or "   a value line: "name" (or @ for the default value; "" names it too), blanks, '=',
//              blanks, then the data; blanks at the end of the line are dropped.
//                "text"        REG_SZ. Escapes: \n, \r, \\ and \"; any other escaped
//                              character stands for itself. Only blanks or a comment (';' ...)
//                              may follow the closing quote. A \0, or a backslash that ends
//                              the line, ends the import: nothing after it is read. (In a
//                              value's name they only make the line malformed.)
//                dword:X       REG_DWORD: blanks, at most 8 hex digits, then only blanks or a
//                              comment. No digits before a comment reads as 0.
//                hex:B,B,...   REG_BINARY; hex(N):B,... type N (hex, C's strtoul rules, "0x"
//                              refused right after '('). Each byte is read with strtoul's rules
//                              (blanks, sign, 0x and any number of digits, at most ff) and
//                              followed by ',' or by blanks and the end or a comment. A
//                              backslash where a byte would be continues the value on the next
//                              line that is not blank or a comment; that line must begin (after
//                              blanks) with a hex digit, or the value is dropped and that line
//                              is dropped with it. The file ending there ends the value.
//                              hex(1), hex(2) and hex(7) data get a terminating NUL if they
//                              lack one; in an 8-bit file their bytes are 8-bit text, stored
//                              as UTF-16LE (UTF-8 when valid, else Latin-1).
//                -             deletes the value (only blanks or a comment may follow).
//              Type words are lower case only: "HEX:", "DWORD:" set nothing.
//     others   comments (';'), blank lines and any other text set nothing.
//   Later lines win: a value set again or a key listed again changes what was there.
//
// Beyond the registry editor, the 8-bit form is read as UTF-8 (the editor takes the system's
// code page), and a file that begins with a UTF-8 BOM is read (the editor reads none of it).
//
// Parsing takes time linear in the size of the file and memory a small multiple of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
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
class RegFile {
 public:
  // The largest file that is read; a larger one counts as not there.
  static constexpr size_t kMaxFileSize = 16 * 1024 * 1024;

  // Parses the raw bytes of a file. Returns an empty store when the input is larger than
  // kMaxFileSize or its header is not one of the two. The lines that set nothing though they
  // were meant to are kept when they concern the key `watched` (L"" for every key): a
  // malformed value line or any other text that is not a comment under it or a key below it,
  // a key line that names it but opens nothing, and the lines that are the whole file's (a
  // header not understood, a line that ended the import).
  static RegFile Parse(const std::string& bytes, const std::wstring& watched = L"");

  // Key paths are relative to HKEY_CURRENT_USER, e.g. L"Software\\Maker\\Product\\Common\\".
  // Names compare case-insensitively; a trailing backslash in a path is ignored.
  // A key exists when it, or any key below it, is listed in the file (as in the registry,
  // parents exist).
  bool HasKey(const std::wstring& path) const;

  // The value `name` (L"" is the key's default value, written @) of key `path`, or nullptr.
  const RegValue* Find(const std::wstring& path, const std::wstring& name) const;

  // Every value the file holds, ordered by key path, then name.
  std::vector<RegEntry> Entries() const;

  // How many line numbers SkippedLines() keeps at most; the rest are only counted.
  static constexpr size_t kSkippedLinesKept = 20;

  // The numbers (1 for the first) of the first kSkippedLinesKept lines kept as setting
  // nothing, in file order.
  const std::vector<uint32_t>& SkippedLines() const { return skipped_; }
  // How many lines were kept as setting nothing, those beyond SkippedLines() included.
  size_t SkippedLineCount() const { return skippedCount_; }

 private:
  friend class RegParser;
  using Values = std::map<std::wstring, RegValue>;  // by folded value name

  void DeleteKey(const std::wstring& path);
  bool HasFoldedKey(const std::wstring& path) const;

  // The keys listed in the file by folded path (the root is L""), each with its values. Their
  // parents are not stored: a key exists when it or a key below it is here. A key that held a
  // deleted one is listed when the deletion happens, so that it goes on existing.
  std::map<std::wstring, Values> keys_;
  std::vector<uint32_t> skipped_;
  size_t skippedCount_ = 0;
};

}  // namespace common
