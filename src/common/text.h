// Text conversions and formatting that give the same result on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace common {

inline constexpr wchar_t kReplacementChar = 0xFFFD;

// Writes the UTF-8 of one code point at `out` (up to four bytes); returns where it ends.
char* EncodeUtf8(char32_t c, char* out);

// UTF-8 from wide text; an unpaired surrogate becomes U+FFFD.
std::string ToUtf8(std::wstring_view text);
// The same, appended to `out`.
void AppendUtf8(std::wstring_view text, std::string* out);

// Wide text from UTF-8; invalid sequences become U+FFFD.
std::wstring FromUtf8(std::string_view text);
// Whether `text` is UTF-8 throughout: no overlong form, surrogate, value above U+10FFFF or cut
// sequence.
bool IsUtf8(std::string_view text);
// Wide text from Latin-1: each byte is the character of the same number.
std::wstring FromLatin1(std::string_view text);

// Where wchar_t holds code points: wide text from bytes that are meant to be UTF-8 but need not
// be (a program's arguments), kept whole. Each byte that begins no valid sequence becomes the
// lone surrogate U+DC80 + (byte - 0x80), which ToUtf8Bytes turns back into the byte; valid text
// comes out as FromUtf8 gives it.
std::wstring FromUtf8Bytes(std::string_view bytes);
// UTF-8 from wide text, with U+DC80..U+DCFF standing for the bytes FromUtf8Bytes kept.
std::string ToUtf8Bytes(std::wstring_view text);

// Wide text from UTF-16LE bytes, up to the first NUL and never beyond `size` bytes. Lone
// surrogates and an odd trailing byte become U+FFFD.
std::wstring FromUtf16Le(const uint8_t* bytes, size_t size);
// The UTF-16LE bytes read into `units` (`bytes` of them), as UTF-16 units in place, NULs
// included; an odd trailing byte is left out.
std::u16string_view Utf16LeUnits(char16_t* units, size_t bytes);
// Wide text from all of a UTF-16LE text, NULs included; lone surrogates become U+FFFD and an
// odd trailing byte is dropped.
std::wstring FromUtf16LeText(std::string_view bytes);

// UTF-16 of a wide text.
std::u16string ToUtf16(std::wstring_view text);
// Where `first` or `second` first occurs in `text` from `from` on, or npos; several units at a
// time.
size_t FindEitherUnit(std::u16string_view text, char16_t first, char16_t second, size_t from = 0);
// How many units at the start of `text` are printable ASCII (a blank to '~').
size_t PrintableAsciiRun(std::u16string_view text);
// The same, those units written to `out`
// as bytes; `out` has room for all of `text`. Several units at a time.
size_t NarrowPrintableAscii(std::u16string_view text, char* out);

// UTF-16LE bytes of a text, followed by its NUL when `withNul` is set.
std::vector<uint8_t> ToUtf16Le(std::wstring_view text, bool withNul);

// printf-style formatting restricted to %s (text), %d (integer) and %%, filled in order.
using FormatArg = std::variant<std::wstring_view, long long>;
std::wstring FormatText(std::wstring_view format, std::initializer_list<FormatArg> args);

// The C runtime's wide-text-to-integer rule: leading white space, an optional sign, then
// decimal digits up to the first other character; no digits gives 0.
int TextToInt(std::wstring_view text);
int TextToInt(std::u16string_view text);

}  // namespace common
