#include "common/reg_file.h"

#include <optional>
#include <utility>

#include "common/reg_types.h"
#include "common/text.h"

namespace common {
namespace {

static_assert(sizeof(wchar_t) == 4, "std::wstring must hold whole code points");

constexpr std::wstring_view kHeader = L"Windows Registry Editor Version 5.00";
constexpr std::wstring_view kRoot = L"HKEY_CURRENT_USER";

// ---- Decoding one line ---------------------------------------------------------------------

// Strict UTF-8: overlong forms, surrogates, values above U+10FFFF and cut sequences fail.
std::optional<std::wstring> Decode(std::string_view in) {
  std::wstring out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    const auto lead = static_cast<unsigned char>(in[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<wchar_t>(lead));
      ++i;
      continue;
    }
    size_t length = 0;
    char32_t cp = 0;
    char32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
      length = 2, cp = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, cp = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, cp = lead & 0x07, smallest = 0x10000;
    } else {
      return std::nullopt;
    }
    if (in.size() - i < length) return std::nullopt;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(in[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < smallest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    out.push_back(static_cast<wchar_t>(cp));
    i += length;
  }
  return out;
}

// Strict UTF-16: an unpaired surrogate fails.
std::optional<std::wstring> Decode(std::u16string_view in) {
  std::wstring out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const char32_t u = in[i];
    if (u >= 0xDC00 && u <= 0xDFFF) return std::nullopt;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 == in.size()) return std::nullopt;
      const char32_t low = in[++i];
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00)));
    } else {
      out.push_back(static_cast<wchar_t>(u));
    }
  }
  return out;
}

// The 16-bit units of UTF-16LE bytes; an odd trailing byte is dropped.
std::u16string Utf16Units(std::string_view bytes) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  }
  return units;
}

// ---- Small text helpers --------------------------------------------------------------------

// Works on decoded text and on the code units of a line alike: the characters it looks at are
// ASCII, and no unit of a multi-unit sequence is ever an ASCII character.
template <typename Char>
bool IsBlank(Char c) {
  return c == Char(' ') || c == Char('\t');
}

template <typename Char>
std::basic_string_view<Char> Trim(std::basic_string_view<Char> s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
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

bool StartsWithNoCase(std::wstring_view s, std::wstring_view prefix) {
  return s.size() >= prefix.size() && EqualNoCase(s.substr(0, prefix.size()), prefix);
}

int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// One to eight hex digits and nothing else.
std::optional<uint32_t> ParseHexNumber(std::wstring_view s) {
  if (s.empty() || s.size() > 8) return std::nullopt;
  uint32_t value = 0;
  for (wchar_t c : s) {
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  return value;
}

// Comma-separated bytes of two hex digits each, blanks allowed around them; may be empty.
std::optional<std::vector<uint8_t>> ParseHexBytes(std::wstring_view s) {
  std::vector<uint8_t> bytes;
  if (Trim(s).empty()) return bytes;
  while (true) {
    const size_t comma = s.find(L',');
    const std::wstring_view item = Trim(s.substr(0, comma));
    if (item.size() != 2) return std::nullopt;
    const int high = HexDigit(item[0]);
    const int low = HexDigit(item[1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    if (comma == std::wstring_view::npos) return bytes;
    s.remove_prefix(comma + 1);
  }
}

// Reads the quoted string at the start of `s` (which begins with '"'), undoing the \\ and \"
// escapes, and moves `s` past the closing quote.
std::optional<std::wstring> ReadQuoted(std::wstring_view& s) {
  std::wstring out;
  for (size_t i = 1; i < s.size(); ++i) {
    const wchar_t c = s[i];
    if (c == L'"') {
      s.remove_prefix(i + 1);
      return out;
    }
    if (c == L'\\') {
      if (++i == s.size() || (s[i] != L'\\' && s[i] != L'"')) return std::nullopt;
      out.push_back(s[i]);
    } else {
      out.push_back(c);
    }
  }
  return std::nullopt;
}

// ---- Lines -----------------------------------------------------------------------------------

struct KeyLine {
  bool remove = false;
  std::wstring path;  // folded, relative to the root, L"" for the root itself
};

// `line` is trimmed and starts with '['. Fails for other roots and malformed paths.
std::optional<KeyLine> ParseKeyLine(std::wstring_view line) {
  if (line.size() < 2 || line.back() != L']') return std::nullopt;
  line = line.substr(1, line.size() - 2);
  KeyLine key;
  if (line.starts_with(L'-')) {
    key.remove = true;
    line.remove_prefix(1);
  }
  line = StripTrailingBackslashes(line);
  const size_t separator = line.find(L'\\');
  if (!EqualNoCase(line.substr(0, separator), kRoot)) return std::nullopt;
  if (separator == std::wstring_view::npos) return key;
  const std::wstring_view rest = line.substr(separator + 1);
  if (rest.starts_with(L'\\') || rest.find(L"\\\\") != std::wstring_view::npos) {
    return std::nullopt;  // empty key name
  }
  key.path = Fold(rest);
  return key;
}

struct ValueLine {
  std::wstring name;              // as written, not folded
  std::optional<RegValue> value;  // none: delete the value
};

// `line` is a whole logical line, trimmed.
std::optional<ValueLine> ParseValueLine(std::wstring_view line) {
  ValueLine result;
  if (line.starts_with(L'@')) {
    line.remove_prefix(1);
  } else if (line.starts_with(L'"')) {
    auto name = ReadQuoted(line);
    if (!name) return std::nullopt;
    result.name = std::move(*name);
  } else {
    return std::nullopt;
  }
  if (!line.starts_with(L'=')) return std::nullopt;
  line.remove_prefix(1);

  if (line == L"-") return result;

  RegValue value;
  if (line.starts_with(L'"')) {
    auto text = ReadQuoted(line);
    if (!text || !line.empty()) return std::nullopt;
    value.type = kRegSz;
    value.data = ToUtf16Le(*text, true);  // stored with its NUL
  } else if (StartsWithNoCase(line, L"dword:")) {
    const auto number = ParseHexNumber(line.substr(6));
    if (!number) return std::nullopt;
    value.type = kRegDword;
    for (int shift = 0; shift < 32; shift += 8) {
      value.data.push_back(static_cast<uint8_t>(*number >> shift));
    }
  } else if (StartsWithNoCase(line, L"hex:") || StartsWithNoCase(line, L"hex(")) {
    value.type = kRegBinary;
    line.remove_prefix(3);
    if (line.starts_with(L'(')) {
      const size_t close = line.find(L')');
      if (close == std::wstring_view::npos) return std::nullopt;
      const auto type = ParseHexNumber(line.substr(1, close - 1));
      if (!type) return std::nullopt;
      value.type = *type;
      line.remove_prefix(close + 1);
    }
    if (!line.starts_with(L':')) return std::nullopt;
    auto bytes = ParseHexBytes(line.substr(1));
    if (!bytes) return std::nullopt;
    value.data = std::move(*bytes);
  } else {
    return std::nullopt;
  }
  result.value = std::move(value);
  return result;
}

// ---- Splitting the file into lines -----------------------------------------------------------

// The lines of a text given as code units (UTF-8 bytes or UTF-16 units), split before decoding
// so that a line that does not decode spoils nothing else.
template <typename Char>
class PhysicalLines {
 public:
  using View = std::basic_string_view<Char>;

  explicit PhysicalLines(View text) : text_(text), lf_(text.find(Char('\n'))) {}

  // The next line without its line end, trimmed; false after the last line. A line ends with
  // LF, CR LF or a CR alone, as the registry editor reads it: CR CR LF ends a line and an
  // empty one.
  bool Next(View* line) {
    if (pos_ >= text_.size()) return false;
    // The next LF is looked for once, not for every line before it: a text with CR line ends
    // is not searched to its end for each of them.
    if (lf_ != View::npos && lf_ < pos_) lf_ = text_.find(Char('\n'), pos_);
    const size_t limit = lf_ == View::npos ? text_.size() : lf_;
    size_t end = text_.substr(0, limit).find(Char('\r'), pos_);
    size_t next = 0;
    if (end == View::npos) {
      end = limit;  // LF, or the end of the text
      next = limit + 1;
    } else {
      next = end + 1 == lf_ ? lf_ + 1 : end + 1;  // CR LF, or a CR alone
    }
    *line = Trim(text_.substr(pos_, end - pos_));
    pos_ = next;
    return true;
  }

 private:
  View text_;
  size_t pos_ = 0;  // where the next line begins
  size_t lf_;       // the first LF at or after pos_, or npos
};

template <typename Char>
bool IsCommentOrBlank(std::basic_string_view<Char> line) {
  return line.empty() || line.front() == Char(';');
}

// Where the line goes on in the next one: the position of a backslash outside any quoted
// string that only blanks and a comment follow; npos when it ends there. A line that goes on
// ends outside quotes, so each line of a logical line is looked at alone, from its start.
template <typename Char>
size_t ContinuationAt(std::basic_string_view<Char> line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const Char c = line[i];
    if (quoted) {
      if (c == Char('\\')) {
        ++i;  // the escaped character
      } else if (c == Char('"')) {
        quoted = false;
      }
    } else if (c == Char('"')) {
      quoted = true;
    } else if (c == Char('\\') && IsCommentOrBlank(Trim(line.substr(i + 1)))) {
      return i;
    }
  }
  return std::basic_string_view<Char>::npos;
}

// Checks the header, then calls handle(isKeyLine, decoded) for every key line and every
// logical value line after it, trimmed; `decoded` is empty when the line does not decode.
// Blank lines and comments (whose bytes are never decoded) are skipped, also between the
// lines of a logical line and after its continuing backslashes. As in the registry editor, a
// continuing line begins with a hex digit: any other line cuts the value short, which then
// sets nothing, and is a line of its own. Without the header, nothing is handled.
template <typename Char, typename Handler>
void ForEachLine(std::basic_string_view<Char> text, Handler&& handle) {
  using View = std::basic_string_view<Char>;
  PhysicalLines<Char> lines(text);
  View line;
  do {
    if (!lines.Next(&line)) return;
  } while (line.empty());
  if (Decode(line) != kHeader) return;

  std::basic_string<Char> logical;
  bool cutShort = false;  // `line` cut the value before it short and is still to be handled
  while (cutShort || lines.Next(&line)) {
    cutShort = false;
    if (IsCommentOrBlank(line)) continue;
    if (line.front() == Char('[')) {
      handle(true, Decode(line));
      continue;
    }
    logical.clear();
    size_t backslash = ContinuationAt(line);
    while (backslash != View::npos) {
      logical.append(line.substr(0, backslash));
      bool more = false;
      do {
        more = lines.Next(&line);
      } while (more && IsCommentOrBlank(line));
      if (!more) {
        line = {};  // the file ends: the value is what it holds so far
        break;
      }
      if (HexDigit(static_cast<wchar_t>(line.front())) < 0) {
        cutShort = true;
        break;
      }
      backslash = ContinuationAt(line);
    }
    if (cutShort) continue;
    logical.append(line);
    handle(false, Decode(Trim(View(logical))));
  }
}

}  // namespace

RegFile RegFile::Parse(const std::string& bytes) {
  RegFile file;
  if (bytes.size() > kMaxFileSize) return file;
  Values* current = nullptr;  // where value lines go; none before the first key
  auto handle = [&](bool isKeyLine, const std::optional<std::wstring>& line) {
    if (isKeyLine) {
      current = line ? file.ApplyKeyLine(*line) : nullptr;
    } else if (line && current) {
      ApplyValueLine(*line, current);
    }
  };
  std::string_view text(bytes);
  if (text.starts_with("\xFF\xFE")) {
    const std::u16string units = Utf16Units(text.substr(2));
    ForEachLine(std::u16string_view(units), handle);
  } else {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    ForEachLine(text, handle);
  }
  return file;
}

RegFile::Values* RegFile::ApplyKeyLine(std::wstring_view line) {
  std::optional<KeyLine> key = ParseKeyLine(line);
  if (!key) return nullptr;
  if (key->remove) {
    DeleteKey(key->path);
    return nullptr;
  }
  return &keys_[key->path];
}

void RegFile::ApplyValueLine(std::wstring_view line, Values* key) {
  std::optional<ValueLine> parsed = ParseValueLine(line);
  if (!parsed) return;
  if (parsed->value) {
    (*key)[Fold(parsed->name)] = std::move(*parsed->value);
  } else {
    key->erase(Fold(parsed->name));
  }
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
