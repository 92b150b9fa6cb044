#include "common/reg_file.h"

#include <utility>

#include "common/reg_types.h"
#include "common/text.h"

namespace common {
namespace {

static_assert(sizeof(wchar_t) == 4, "std::wstring must hold whole code points");

constexpr std::wstring_view kHeader5 = L"Windows Registry Editor Version 5.00";
constexpr std::wstring_view kHeader4 = L"REGEDIT4";
constexpr std::wstring_view kRoot = L"HKEY_CURRENT_USER";
// The roots the registry editor knows; a deletion under any other ends its import.
constexpr std::wstring_view kRoots[] = {L"HKEY_LOCAL_MACHINE", L"HKEY_USERS",
                                        L"HKEY_CLASSES_ROOT",  L"HKEY_CURRENT_CONFIG",
                                        L"HKEY_CURRENT_USER",  L"HKEY_DYN_DATA"};

// ---- Small text helpers --------------------------------------------------------------------

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

std::wstring_view SkipBlanks(std::wstring_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

std::wstring_view TrimEnd(std::wstring_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Nothing but blanks, or blanks and a comment.
bool IsEndOfData(std::wstring_view s) {
  s = SkipBlanks(s);
  return s.empty() || s.front() == L';';
}

// Upper case for ASCII and the common Latin, Greek and Cyrillic letters; independent of the
// process locale so that lookups behave the same everywhere.
wchar_t FoldChar(wchar_t c) {
  if (c < 0x80) return (c >= L'a' && c <= L'z') ? c - 0x20 : c;
  // Latin-1: U+00E0..U+00FE except the division sign, and y with diaeresis.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  if (c == 0xFF) return 0x178;
  // Latin Extended-A: upper/lower pairs, upper first except in two runs.
  if (c >= 0x100 && c <= 0x17E) {
    if ((c <= 0x137 && c != 0x130 && c != 0x131) || (c >= 0x14A && c <= 0x177)) return c & ~1;
    if ((c >= 0x139 && c <= 0x148) || c >= 0x179) return (c % 2 == 0) ? c - 1 : c;
    return c;
  }
  // Greek, with the accented vowels and the final sigma.
  if (c == 0x3AC) return 0x386;
  if (c >= 0x3AD && c <= 0x3AF) return c - 0x25;
  if (c == 0x3C2) return 0x3A3;
  if (c >= 0x3B1 && c <= 0x3CB) return c - 0x20;
  if (c == 0x3CC) return 0x38C;
  if (c == 0x3CD || c == 0x3CE) return c - 0x3F;
  // Cyrillic.
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

std::wstring Fold(std::wstring_view s) {
  std::wstring out(s);
  for (wchar_t& c : out) c = FoldChar(c);
  return out;
}

std::wstring_view StripTrailingBackslashes(std::wstring_view path) {
  while (path.ends_with(L'\\')) path.remove_suffix(1);
  return path;
}

bool EqualNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldChar(a[i]) != FoldChar(b[i])) return false;
  }
  return true;
}

int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// C's strtoul in base 16 on a 32-bit unsigned long: white space, a sign, "0x", digits.
// `*used` is how much of `s` was read: 0 when there were no digits. Too large a number reads
// as 0xFFFFFFFF.
uint32_t StrToUl16(std::wstring_view s, size_t* used) {
  size_t i = 0;
  while (i < s.size() && (s[i] == L' ' || (s[i] >= L'\t' && s[i] <= L'\r'))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == L'+' || s[i] == L'-')) negative = s[i++] == L'-';
  if (i + 2 < s.size() && s[i] == L'0' && (s[i + 1] | 0x20) == L'x' && HexDigit(s[i + 2]) >= 0) {
    i += 2;
  }
  const size_t first = i;
  uint64_t value = 0;
  bool overflow = false;
  for (; i < s.size() && HexDigit(s[i]) >= 0; ++i) {
    value = value * 16 + static_cast<uint64_t>(HexDigit(s[i]));
    if (value > 0xFFFFFFFFu) overflow = true, value = 0xFFFFFFFFu;
  }
  if (i == first) {
    *used = 0;
    return 0;
  }
  *used = i;
  if (overflow) return 0xFFFFFFFFu;
  const auto result = static_cast<uint32_t>(value);
  return negative ? 0u - result : result;
}

// Reads the quoted text that begins after an opening quote, undoing escapes; moves `s` past the
// closing quote. Fails without a closing quote, and on \0 or a backslash that ends the line,
// which also set `*broken`.
std::optional<std::wstring> Unescape(std::wstring_view& s, bool* broken) {
  *broken = false;
  std::wstring out;
  for (size_t i = 0; i < s.size(); ++i) {
    wchar_t c = s[i];
    if (c == L'"') {
      s.remove_prefix(i + 1);
      return out;
    }
    if (c == L'\\') {
      if (++i == s.size() || s[i] == L'0') {
        *broken = true;
        return std::nullopt;
      }
      c = s[i];
      if (c == L'n') c = L'\n';
      if (c == L'r') c = L'\r';
    }
    out.push_back(c);
  }
  return std::nullopt;
}

bool IsStringType(uint32_t type) { return type == kRegSz || type == kRegExpandSz || type == 7; }

// ---- Splitting the text into lines -----------------------------------------------------------

class Lines {
 public:
  explicit Lines(std::wstring_view text) : text_(text), lf_(text.find(L'\n')) {}

  // The next line without its line end and up to any NUL, its leading blanks skipped; false
  // after the last line. A line ends with LF, CR LF or a CR alone: CR CR LF ends a line and an
  // empty one.
  bool Next(std::wstring_view* line) {
    if (pos_ >= text_.size()) return false;
    // The next LF is looked for once, not for every line before it: a text with CR line ends
    // is not searched to its end for each of them.
    if (lf_ != std::wstring_view::npos && lf_ < pos_) lf_ = text_.find(L'\n', pos_);
    const size_t limit = lf_ == std::wstring_view::npos ? text_.size() : lf_;
    size_t end = text_.substr(0, limit).find(L'\r', pos_);
    size_t next = 0;
    if (end == std::wstring_view::npos) {
      end = limit;  // LF, or the end of the text
      next = limit + 1;
    } else {
      next = end + 1 == lf_ ? lf_ + 1 : end + 1;  // CR LF, or a CR alone
    }
    std::wstring_view found = text_.substr(pos_, end - pos_);
    found = found.substr(0, found.find(L'\0'));
    *line = SkipBlanks(found);
    pos_ = next;
    ++number_;
    return true;
  }

  size_t Number() const { return number_; }  // of the line Next() gave last

 private:
  std::wstring_view text_;
  size_t pos_ = 0;  // where the next line begins
  size_t lf_;       // the first LF at or after pos_, or npos
  size_t number_ = 0;
};

}  // namespace

// ---- The import --------------------------------------------------------------------------

class RegParser {
 public:
  RegParser(RegFile* file, std::wstring_view text, bool unicode, const std::wstring& watched)
      : file_(*file),
        lines_(text),
        unicode_(unicode),
        watched_(Fold(StripTrailingBackslashes(watched))) {}

  void Run() {
    std::wstring_view line;
    if (!lines_.Next(&line)) return;
    if (line != kHeader5 && line != kHeader4) {
      if (!line.empty() || lines_.Next(&line)) Skip(1);
      return;
    }
    bool more = lines_.Next(&line);
    while (more && !stopped_) {
      const size_t number = lines_.Number();
      bool readNext = true;
      if (line.empty() || line.front() == L';') {
        // a blank line or a comment
      } else if (line.front() == L'[') {
        KeyLine(line.substr(1), number);
      } else if (line.front() == L'@' || line.front() == L'"') {
        readNext = ValueLine(line, number, &line, &more);
      } else {
        SkipHere(number);
      }
      if (readNext) more = lines_.Next(&line);
    }
  }

 private:
  void Skip(size_t number) {
    if (file_.skippedCount_++ < RegFile::kSkippedLinesKept) {
      file_.skipped_.push_back(static_cast<uint32_t>(number));
    }
  }
  // A line meant for the key that is open, if it is one of the current user's.
  void SkipHere(size_t number) {
    if (open_ && watchedOpen_) Skip(number);
  }
  // A key line that opened nothing: it concerns the watched key when it names it.
  void SkipKeyLine(size_t number, std::wstring_view text) {
    if (Fold(text).find(watched_) != std::wstring::npos) Skip(number);
  }

  // The root named at the start of `name` and the path after its backslash; the root alone
  // gives no path. False for an unknown root.
  static bool SplitRoot(std::wstring_view name, std::wstring_view* root,
                        std::optional<std::wstring_view>* path) {
    const size_t separator = name.find(L'\\');
    *root = name.substr(0, separator);
    bool known = false;
    for (std::wstring_view r : kRoots) known = known || EqualNoCase(*root, r);
    if (!known) return false;
    if (separator == std::wstring_view::npos) {
      path->reset();
    } else {
      *path = name.substr(separator + 1);
    }
    return true;
  }

  // A key path as the registry takes it: runs of backslashes count as one and a trailing one is
  // dropped; folded. None when it begins with a backslash.
  static std::optional<std::wstring> NormalPath(std::wstring_view path) {
    if (path.starts_with(L'\\')) return std::nullopt;
    std::wstring out;
    out.reserve(path.size());
    for (wchar_t c : path) {
      if (c == L'\\' && (out.empty() || out.back() == L'\\')) continue;
      out.push_back(FoldChar(c));
    }
    if (!out.empty() && out.back() == L'\\') out.pop_back();
    return out;
  }

  void KeyLine(std::wstring_view rest, size_t number) {
    const size_t close = rest.rfind(L']');
    if (rest.empty() || IsBlank(rest.front()) || close == std::wstring_view::npos) {
      if (open_ && watchedOpen_) {
        Skip(number);  // the key that is open stays so
      } else {
        SkipKeyLine(number, rest);
      }
      return;
    }
    std::wstring_view name = rest.substr(0, close);
    open_ = false;
    current_ = nullptr;
    watchedOpen_ = false;
    std::wstring_view root;
    std::optional<std::wstring_view> path;
    if (name.starts_with(L'-')) {
      name.remove_prefix(1);
      if (name.empty() || (name.front() != L'H' && name.front() != L'h')) {
        SkipKeyLine(number, name);
        return;
      }
      if (!SplitRoot(name, &root, &path) || !path || path->empty()) {
        Skip(number);
        stopped_ = true;  // the import ends here
        return;
      }
      if (!EqualNoCase(root, kRoot)) return;
      const std::optional<std::wstring> normal = NormalPath(*path);
      if (normal) {
        file_.DeleteKey(*normal);
      } else {
        SkipKeyLine(number, name);
      }
      return;
    }
    if (!SplitRoot(name, &root, &path)) {
      SkipKeyLine(number, name);
      return;
    }
    if (!EqualNoCase(root, kRoot)) return;  // a key that is not read here
    const std::optional<std::wstring> normal = path ? NormalPath(*path) : std::wstring();
    if (!normal) {
      SkipKeyLine(number, name);
      return;
    }
    open_ = true;
    watchedOpen_ = watched_.empty() || *normal == watched_ ||
                   (normal->starts_with(watched_) && (*normal)[watched_.size()] == L'\\');
    current_ = &file_.keys_[*normal];
  }

  // Handles a value line and the lines that continue it. Returns true when the next line is
  // still to be read; false when `*line` and `*more` already hold it.
  bool ValueLine(std::wstring_view text, size_t number, std::wstring_view* line, bool* more) {
    std::wstring name;
    if (text.front() == L'"') {
      text.remove_prefix(1);
      bool broken = false;
      std::optional<std::wstring> quoted = Unescape(text, &broken);
      if (!quoted) return Bad(number);
      name = std::move(*quoted);
    } else {
      text.remove_prefix(1);
    }
    text = SkipBlanks(text);
    if (!text.starts_with(L'=')) return Bad(number);
    text = TrimEnd(SkipBlanks(text.substr(1)));

    if (text.starts_with(L'-')) {
      if (!IsEndOfData(text.substr(1))) return Bad(number);
      if (current_) current_->erase(Fold(name));
      return true;
    }
    RegValue value;
    if (text.starts_with(L'"')) {
      text.remove_prefix(1);
      bool broken = false;
      std::optional<std::wstring> data = Unescape(text, &broken);
      if (broken) {
        // The registry editor's import ends at such a text.
        Skip(number);
        stopped_ = true;
        return true;
      }
      if (!data || !IsEndOfData(text)) return Bad(number);
      value.type = kRegSz;
      value.data = ToUtf16Le(*data, true);
    } else if (text.starts_with(L"dword:")) {
      std::optional<uint32_t> number32 = Dword(text.substr(6));
      if (!number32) return Bad(number);
      value.type = kRegDword;
      for (int shift = 0; shift < 32; shift += 8) {
        value.data.push_back(static_cast<uint8_t>(*number32 >> shift));
      }
    } else if (text.starts_with(L"hex:") || text.starts_with(L"hex(")) {
      value.type = kRegBinary;
      text.remove_prefix(3);
      if (text.front() == L'(') {
        text.remove_prefix(1);
        if (text.empty() || (text.size() > 1 && (text[1] | 0x20) == L'x')) return Bad(number);
        size_t used = 0;
        value.type = StrToUl16(text, &used);
        if (value.type == 0xFFFFFFFFu || text.substr(used, 2) != L"):") return Bad(number);
        text.remove_prefix(used + 1);
      }
      text.remove_prefix(1);  // the colon
      if (!text.empty()) {
        switch (HexBytes(text, &value.data, line, more)) {
          case HexResult::kBad:
            return Bad(number);
          case HexResult::kCut:
            Bad(number);
            if (*more) SkipHere(lines_.Number());  // the line that cut it is dropped as well
            return true;
          case HexResult::kOk:
            break;
        }
        if (IsStringType(value.type) && !EndString(&value.data)) return Bad(number);
      }
    } else {
      return Bad(number);
    }
    if (current_) (*current_)[Fold(name)] = std::move(value);
    return true;
  }

  bool Bad(size_t number) {
    SkipHere(number);
    return true;
  }

  // Blanks, at most 8 hex digits, then only blanks or a comment.
  static std::optional<uint32_t> Dword(std::wstring_view s) {
    s = SkipBlanks(s);
    if (s.empty()) return std::nullopt;
    size_t digits = 0;
    uint32_t value = 0;
    while (digits < s.size() && HexDigit(s[digits]) >= 0) {
      if (++digits > 8) return std::nullopt;
      value = value << 4 | static_cast<uint32_t>(HexDigit(s[digits - 1]));
    }
    if (!IsEndOfData(s.substr(digits))) return std::nullopt;
    return value;
  }

  enum class HexResult { kOk, kBad, kCut };

  // Comma-separated bytes, continued over lines by a backslash.
  HexResult HexBytes(std::wstring_view s, std::vector<uint8_t>* out, std::wstring_view* line,
                     bool* more) {
    while (true) {
      bool continued = false;
      while (!s.empty()) {
        size_t used = 0;
        const uint32_t byte = StrToUl16(s, &used);
        if (used == 0) {
          const std::wstring_view after = SkipBlanks(s);
          if (after.starts_with(L'\\')) {
            if (!IsEndOfData(after.substr(1))) return HexResult::kBad;
            continued = true;
            break;
          }
          if (after.starts_with(L';')) break;
          return HexResult::kBad;
        }
        if (byte > 0xFF) return HexResult::kBad;
        out->push_back(static_cast<uint8_t>(byte));
        s.remove_prefix(used);
        if (!s.empty() && s.front() != L',') {
          if (!IsEndOfData(s)) return HexResult::kBad;
          break;
        }
        if (!s.empty()) s.remove_prefix(1);
      }
      if (!continued) return HexResult::kOk;
      // The next line that is not blank or a comment goes on with the bytes.
      do {
        *more = lines_.Next(line);
      } while (*more && (line->empty() || line->front() == L';'));
      if (!*more) return HexResult::kOk;  // the file ends: the value is what it holds so far
      if (HexDigit(line->front()) < 0) return HexResult::kCut;
      s = *line;
    }
  }

  // Gives the data of a text type its terminating NUL, as the registry editor does; in an
  // 8-bit file the bytes are text of the file's kind, stored as UTF-16LE. False for a single
  // byte in a UTF-16 file, which the registry editor does not store.
  bool EndString(std::vector<uint8_t>* data) const {
    if (data->empty()) return true;
    if (unicode_) {
      const size_t units = data->size() / 2;
      if (units == 0) return false;
      if ((*data)[2 * units - 2] != 0 || (*data)[2 * units - 1] != 0) {
        // A NUL goes after the last whole character, over a lone trailing byte.
        const size_t size = data->size() + 2;
        data->resize(2 * units);
        data->insert(data->end(), {0, 0});
        data->resize(size, 0);
      }
      return true;
    }
    if (data->back() != 0) data->push_back(0);
    const std::string_view bytes(reinterpret_cast<const char*>(data->data()), data->size());
    *data = ToUtf16Le(IsUtf8(bytes) ? FromUtf8(bytes) : FromLatin1(bytes), false);
    return true;
  }

  RegFile& file_;
  Lines lines_;
  bool unicode_;
  bool stopped_ = false;
  bool open_ = false;                   // a key of the current user is open
  bool watchedOpen_ = false;            // it is the watched key or one below it
  std::wstring watched_;                // folded
  RegFile::Values* current_ = nullptr;  // its values
};

RegFile RegFile::Parse(const std::string& bytes, const std::wstring& watched) {
  RegFile file;
  if (bytes.size() > kMaxFileSize) return file;
  std::string_view text(bytes);
  if (text.starts_with("\xFF\xFE")) {
    const std::wstring decoded = FromUtf16LeText(text.substr(2));
    RegParser(&file, decoded, true, watched).Run();
  } else {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const std::wstring decoded = IsUtf8(text) ? FromUtf8(text) : FromLatin1(text);
    RegParser(&file, decoded, false, watched).Run();
  }
  return file;
}

void RegFile::DeleteKey(const std::wstring& path) {
  if (path.empty()) return;  // the root itself cannot be deleted
  if (!HasFoldedKey(path)) return;
  // The parent existed with the key, and goes on existing without it.
  const size_t separator = path.rfind(L'\\');
  keys_.try_emplace(separator == std::wstring::npos ? std::wstring() : path.substr(0, separator));
  keys_.erase(path);
  const std::wstring prefix = path + L'\\';
  auto it = keys_.lower_bound(prefix);
  while (it != keys_.end() && it->first.starts_with(prefix)) it = keys_.erase(it);
}

bool RegFile::HasFoldedKey(const std::wstring& path) const {
  if (path.empty()) return !keys_.empty();  // the root holds every key
  if (keys_.contains(path)) return true;
  const std::wstring prefix = path + L'\\';
  const auto below = keys_.lower_bound(prefix);
  return below != keys_.end() && below->first.starts_with(prefix);
}

bool RegFile::HasKey(const std::wstring& path) const {
  return HasFoldedKey(Fold(StripTrailingBackslashes(path)));
}

const RegValue* RegFile::Find(const std::wstring& path, const std::wstring& name) const {
  const auto key = keys_.find(Fold(StripTrailingBackslashes(path)));
  if (key == keys_.end()) return nullptr;
  const auto value = key->second.find(Fold(name));
  return value == key->second.end() ? nullptr : &value->second;
}

std::vector<RegEntry> RegFile::Entries() const {
  std::vector<RegEntry> entries;
  for (const auto& [path, values] : keys_) {
    for (const auto& [name, value] : values) entries.push_back({path, name, value});
  }
  return entries;
}

}  // namespace common
