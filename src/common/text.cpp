#include "common/text.h"

#include <bit>
#include <climits>
#include <cstring>
#include <span>

namespace common {
namespace {

// Code points of a wide text: wchar_t holds UTF-16 code units on Windows and code points
// elsewhere; both are decoded here, with unpaired surrogates as U+FFFD.
template <typename Fn>
void ForEachCodePoint(std::wstring_view text, Fn&& fn) {
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = static_cast<uint32_t>(text[i]);
    // A high surrogate at the end of the text, or before anything but a low one, falls through to
    // the replacement below. Only that unit is consumed, so D800 0041 gives U+FFFD and then "A".
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
      uint32_t low = static_cast<uint32_t>(text[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        fn(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    // Values above 0x10FFFF can only come from a 32-bit wchar_t. Replacing them here keeps every
    // code point within four UTF-8 bytes, which the buffer in AppendUtf8 relies on.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacementChar;
    fn(c);
  }
}

void AppendCodePoint(std::wstring& out, uint32_t c) {
  if constexpr (sizeof(wchar_t) == 2) {
    if (c >= 0x10000) {
      // U+1F600 leaves 0xF600 here: the upper bits, 0x3D, give D83D and the lower ten, 0x200, give
      // DE00.
      c -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
      return;
    }
  }
  out.push_back(static_cast<wchar_t>(c));
}

}  // namespace

std::string ToUtf8(std::wstring_view text) {
  std::string out;
  AppendUtf8(text, &out);
  return out;
}

void AppendUtf8(std::wstring_view text, std::string* out) {
  // ASCII as it is, in room for that alone.
  size_t start = out->size();
  out->resize(start + text.size());
  char* ascii = out->data() + start;
  size_t i = 0;
  for (; i < text.size() && static_cast<uint32_t>(text[i]) < 0x80; ++i) {
    ascii[i] = static_cast<char>(text[i]);
  }
  if (i == text.size()) return;
  text.remove_prefix(i);
  start += i;
  // The rest: room for the longest encoding first, then cut to what was written.
  out->resize(start + text.size() * 4);
  char* p = out->data() + start;
  ForEachCodePoint(text, [&p](uint32_t c) { p = EncodeUtf8(c, p); });
  out->resize(static_cast<size_t>(p - out->data()));
}

char* EncodeUtf8(char32_t c, char* p) {
  if (c < 0x80) {
    *p++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *p++ = static_cast<char>(0xC0 | (c >> 6));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *p++ = static_cast<char>(0xE0 | (c >> 12));
    *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *p++ = static_cast<char>(0xF0 | (c >> 18));
    *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return p;
}

namespace {

// Calls fn(code point) for each character of UTF-8 text, or fn(kInvalid | byte) for each byte
// that does not begin a valid sequence; stops early when fn returns false.
constexpr uint32_t kInvalid = 0x80000000;

template <typename Fn>
void DecodeUtf8(std::string_view text, Fn&& fn) {
  size_t i = 0;
  while (i < text.size()) {
    uint8_t b = static_cast<uint8_t>(text[i]);
    if (b < 0x80) {
      if (!fn(b)) return;
      ++i;
      continue;
    }
    // The lead byte gives the number of continuation bytes. A continuation byte with no lead (80
    // to BF) and F8 to FF get -1.
    int extra = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    // A sequence cut off by the end of the text is invalid from its lead byte on: a final E2 82 is
    // reported as two invalid bytes.
    if (extra < 0 || i + extra >= text.size()) {
      if (!fn(kInvalid | b)) return;
      ++i;
      continue;
    }
    // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for 1, 2 or 3
    // continuation bytes.
    uint32_t c = b & (0x3F >> extra);
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      uint8_t cont = static_cast<uint8_t>(text[i + k]);
      if ((cont & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (cont & 0x3F);
    }
    static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // The minimum for each length rejects overlong forms: C0 80 decodes to 0, below 0x80. ED A0 80
    // decodes to D800 and is refused as a surrogate.
    if (!ok || c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      if (!fn(kInvalid | b)) return;
      // Skips the lead byte alone, so that valid text right after it survives: E2 41 gives one
      // invalid byte and then "A".
      ++i;
      continue;
    }
    if (!fn(c)) return;
    i += extra + 1;
  }
}

constexpr wchar_t kFirstByteEscape = 0xDC80;
constexpr wchar_t kLastByteEscape = 0xDCFF;

// Wide text from UTF-8; each byte that begins no valid sequence becomes invalid(byte).
template <typename Invalid>
std::wstring WideFromUtf8(std::string_view text, Invalid&& invalid) {
  std::wstring out;
  out.reserve(text.size());
  DecodeUtf8(text, [&](uint32_t c) {
    if (c & kInvalid) {
      out.push_back(invalid(static_cast<uint8_t>(c & 0xFF)));
    } else {
      AppendCodePoint(out, c);
    }
    return true;
  });
  return out;
}

}  // namespace

std::wstring FromUtf8(std::string_view text) {
  return WideFromUtf8(text, [](uint8_t) { return kReplacementChar; });
}

std::wstring FromUtf8Bytes(std::string_view bytes) {
  return WideFromUtf8(bytes,
                      [](uint8_t b) { return static_cast<wchar_t>(kFirstByteEscape - 0x80 + b); });
}

std::string ToUtf8Bytes(std::wstring_view text) {
  std::string out;
  size_t run = 0;  // where the text not yet written begins
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] < kFirstByteEscape || text[i] > kLastByteEscape) continue;
    AppendUtf8(text.substr(run, i - run), &out);
    out.push_back(static_cast<char>(text[i] - kFirstByteEscape + 0x80));
    run = i + 1;
  }
  AppendUtf8(text.substr(run), &out);
  return out;
}

bool IsUtf8(std::string_view text) {
  bool valid = true;
  // The assignment's value is also the callback's result, so decoding stops at the first invalid
  // byte. Empty text counts as valid.
  DecodeUtf8(text, [&valid](uint32_t c) { return valid = (c & kInvalid) == 0; });
  return valid;
}

std::wstring FromLatin1(std::string_view text) {
  std::wstring out(text.size(), L'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    // The cast through uint8_t matters where char is signed: without it E9 would be sign-extended
    // instead of becoming U+00E9.
    out[i] = static_cast<wchar_t>(static_cast<uint8_t>(text[i]));
  }
  return out;
}

namespace {

// Appends UTF-16LE bytes to `out` up to the first NUL when `stopAtNul` is set; returns false
// when it stopped there.
bool AppendUtf16Le(const uint8_t* bytes, size_t size, bool stopAtNul, std::wstring& out) {
  const size_t units = size / 2;
  const size_t start = out.size();
  // Room for one wide character per unit: a pair takes at most two.
  out.resize(start + units);
  wchar_t* p = out.data() + start;
  const auto unit = [bytes](size_t i) {
    return static_cast<uint32_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  };
  bool whole = true;
  for (size_t i = 0; i < units; ++i) {
    uint32_t c = unit(i);
    if (c < 0xD800 || c > 0xDFFF) {
      if (c == 0 && stopAtNul) {
        whole = false;
        break;
      }
      *p++ = static_cast<wchar_t>(c);
      continue;
    }
    if (c <= 0xDBFF && i + 1 < units) {
      const uint32_t low = unit(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        if constexpr (sizeof(wchar_t) == 2) {
          *p++ = static_cast<wchar_t>(c);
          *p++ = static_cast<wchar_t>(low);
        } else {
          *p++ = static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        }
        ++i;
        continue;
      }
    }
    *p++ = kReplacementChar;
  }
  out.resize(static_cast<size_t>(p - out.data()));
  return whole;
}

}  // namespace

std::wstring FromUtf16Le(const uint8_t* bytes, size_t size) {
  std::wstring text;
  if (AppendUtf16Le(bytes, size, true, text) && size % 2 != 0) text.push_back(kReplacementChar);
  return text;
}

std::u16string_view Utf16LeUnits(char16_t* units, size_t bytes) {
  const std::span<char16_t> read(units, bytes / 2);
  if constexpr (std::endian::native == std::endian::big) {
    for (char16_t& unit : read) unit = static_cast<char16_t>((unit >> 8) | (unit << 8));
  }
  return {read.data(), read.size()};
}

std::wstring FromUtf16LeText(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size() / 2);
  // NULs stay in the text here, and an odd last byte is dropped.
  AppendUtf16Le(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), false, out);
  return out;
}

std::u16string ToUtf16(std::wstring_view text) {
  std::u16string out;
  out.reserve(text.size());
  ForEachCodePoint(text, [&out](uint32_t c) {
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  });
  return out;
}

namespace {

// Eight units at a time where the compiler has vector registers for them (SSE2, NEON); elsewhere
// four at a time in a 64-bit word. A scan looks at a block of four such lane groups before it
// branches. A lane of a mask is non-zero where its test holds (a word's lane: its top bit).
#if defined(__SSE2__) || defined(__ARM_NEON)
constexpr size_t kLanes = 8;
constexpr size_t kBlock = 4 * kLanes;
using Lanes = uint16_t __attribute__((vector_size(16)));
using Mask = Lanes;
// Two lane groups' units as bytes.
using TwoGroups = uint16_t __attribute__((vector_size(32)));
using TwoGroupsNarrow = uint8_t __attribute__((vector_size(16)));

Lanes LoadLanes(const char16_t* units) {
  Lanes lanes;
  std::memcpy(&lanes, units, sizeof lanes);
  return lanes;
}

bool AnyLane(Mask mask) {
  uint64_t halves[2];
  std::memcpy(halves, &mask, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// Every lane of `unit`, spelt out: a scalar beside a vector is not taken by every compiler.
Lanes Splat(uint16_t unit) { return Lanes{unit, unit, unit, unit, unit, unit, unit, unit}; }

Mask Equal(Lanes lanes, Lanes units) { return lanes == units; }

// Printable ASCII: 0x20 to 0x7E; anything below a blank wraps to a large value.
Mask NotPrintableAscii(Lanes lanes) { return (lanes - Splat(0x20)) >= Splat(0x5F); }

// Writes a block of printable ASCII as its bytes.
void NarrowBlockTo(const char16_t* units, char* out) {
  for (size_t k = 0; k < kBlock; k += 2 * kLanes) {
    TwoGroups wide;
    std::memcpy(&wide, units + k, sizeof wide);
    const TwoGroupsNarrow bytes = __builtin_convertvector(wide, TwoGroupsNarrow);
    std::memcpy(out + k, &bytes, sizeof bytes);
  }
}
#else
constexpr size_t kLanes = 4;
constexpr size_t kBlock = 4 * kLanes;
using Mask = uint64_t;
constexpr uint64_t kOnes = 0x0001000100010001;
constexpr uint64_t kHighs = 0x8000800080008000;

uint64_t LoadLanes(const char16_t* units) {
  uint64_t four;
  std::memcpy(&four, units, sizeof four);
  return four;
}

bool AnyLane(Mask mask) { return mask != 0; }

uint64_t Splat(uint16_t unit) { return kOnes * unit; }

// A lane that equals its unit is zero after the exclusive or; any zero lane shows in its top
// bit. A borrow can mark a lane above a real one, never a block without one.
Mask ZeroLanes(uint64_t four) { return (four - kOnes) & ~four & kHighs; }
Mask Equal(uint64_t lanes, uint64_t units) { return ZeroLanes(lanes ^ units); }

// A unit of 0x80 or more, one below a blank (a borrow into its top bit), or DEL.
Mask NotPrintableAscii(uint64_t four) {
  return (four & 0xFF80FF80FF80FF80) | ((four - kOnes * 0x20) & kHighs) |
         ZeroLanes(four ^ Splat(0x7F));
}

void NarrowBlockTo(const char16_t* units, char* out) {
  for (size_t k = 0; k < kBlock; ++k) out[k] = static_cast<char>(units[k]);
}
#endif

// Whether `test` holds for any unit of the block at `units`.
template <typename Test>
bool AnyInBlock(const char16_t* units, Test test) {
  return AnyLane(test(LoadLanes(units)) | test(LoadLanes(units + kLanes)) |
                 test(LoadLanes(units + 2 * kLanes)) | test(LoadLanes(units + 3 * kLanes)));
}

bool IsPrintableAsciiUnit(char16_t unit) { return unit >= 0x20 && unit < 0x7F; }

// The test as an object of its own type, so that each scan has it inlined.
constexpr auto kNotPrintableAscii = [](auto lanes) { return NotPrintableAscii(lanes); };

}  // namespace

size_t FindEitherUnit(std::u16string_view text, char16_t first, char16_t second, size_t from) {
  // Which unit of a block holds one does not matter: a hit is looked for unit by unit.
  const auto either = [firsts = Splat(first), seconds = Splat(second)](auto lanes) {
    return Equal(lanes, firsts) | Equal(lanes, seconds);
  };
  size_t i = from;
  while (i + kBlock <= text.size() && !AnyInBlock(text.data() + i, either)) i += kBlock;
  for (; i < text.size(); ++i) {
    if (text[i] == first || text[i] == second) return i;
  }
  return std::u16string_view::npos;
}

size_t PrintableAsciiRun(std::u16string_view text) {
  size_t i = 0;
  while (i + kBlock <= text.size() && !AnyInBlock(text.data() + i, kNotPrintableAscii)) {
    i += kBlock;
  }
  while (i < text.size() && IsPrintableAsciiUnit(text[i])) ++i;
  return i;
}

size_t NarrowPrintableAscii(std::u16string_view text, char* out) {
  size_t i = 0;
  for (; i + kBlock <= text.size() && !AnyInBlock(text.data() + i, kNotPrintableAscii);
       i += kBlock) {
    NarrowBlockTo(text.data() + i, out + i);
  }
  for (; i < text.size() && IsPrintableAsciiUnit(text[i]); ++i) out[i] = static_cast<char>(text[i]);
  return i;
}

std::vector<uint8_t> ToUtf16Le(std::wstring_view text, bool withNul) {
  std::vector<uint8_t> out;
  out.reserve(text.size() * 2 + 2);
  auto unit = [&out](uint32_t u) {
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  };
  ForEachCodePoint(text, [&unit](uint32_t c) {
    if (c >= 0x10000) {
      c -= 0x10000;
      unit(0xD800 + (c >> 10));
      unit(0xDC00 + (c & 0x3FF));
    } else {
      unit(c);
    }
  });
  if (withNul) unit(0);
  return out;
}

std::wstring FormatText(std::wstring_view format, std::initializer_list<FormatArg> args) {
  std::wstring out;
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    wchar_t c = format[i];
    if (c != L'%' || i + 1 == format.size()) {
      out.push_back(c);
      continue;
    }
    wchar_t conversion = format[++i];
    if (conversion == L'%') {
      out.push_back(L'%');
    } else if ((conversion == L's' || conversion == L'd') && next != args.end()) {
      // The argument's own type decides how it is written, so %s and %d are interchangeable.
      if (const auto* text = std::get_if<std::wstring_view>(&*next)) {
        out.append(*text);
      } else {
        out.append(std::to_wstring(std::get<long long>(*next)));
      }
      ++next;
    } else {
      // An unknown conversion, or one with no argument left, stays in the output as written and
      // uses up no argument.
      out.push_back(L'%');
      out.push_back(conversion);
    }
  }
  return out;
}

namespace {

template <typename Char>
int ToInt(std::basic_string_view<Char> text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

int TextToInt(std::wstring_view text) { return ToInt(text); }
int TextToInt(std::u16string_view text) { return ToInt(text); }

}  // namespace common
