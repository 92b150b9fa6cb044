/*
 * Converts text between UTF-8, UTF-16 code units and little-endian bytes, and builds pipe
 * messages, pipe names, file names and log lines from it. Decoding UTF-8 is strict and returns
 * nothing on bad input, whereas encoding from UTF-16 always succeeds by substituting a replacement
 * character. pipe_message chains the strict decoder with the byte encoder. The functions share no
 * state.
 */
#include "text.h"

#include <cstdint>

namespace sc {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Spreads the bits over a lead byte and continuation bytes of six bits each: U+20AC becomes E2 82
// AC. The caller must pass a valid code point.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void append_utf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    // The 20 bits left after the subtraction are split in halves: U+1F600 leaves 0xF600, giving
    // D83D and DE00.
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::optional<std::u16string> utf8_to_utf16(std::string_view utf8) {
  std::u16string out;
  // Enough for any input, since no UTF-8 sequence yields more code units than it has bytes.
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    std::size_t length = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
      length = 1;
      c = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      c = lead & 0x1F;
      minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      c = lead & 0x0F;
      minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      c = lead & 0x07;
      minimum = 0x10000;
    } else {
      return std::nullopt;
    }
    // Must precede the loop, which reads length - 1 bytes beyond the lead. A sequence cut off at
    // the end is malformed.
    if (utf8.size() - i < length) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (next & 0x3F);
    }
    // The minimum catches longer overlong forms: E0 80 80 decodes to 0, below 0x800. The upper
    // bound matters for lead F4, which can reach past U+10FFFF.
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    append_utf16(out, c);
    i += length;
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the extra increment skips the
    // low half. A high surrogate without a partner is replaced alone; the unit after it is handled
    // on its own.
    if (is_high_surrogate(c) && i + 1 < utf16.size() && is_low_surrogate(utf16[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (is_high_surrogate(c) || is_low_surrogate(c)) {
      c = kReplacement;
    }
    append_utf8(out, c);
  }
  return out;
}

std::string to_utf16le(std::u16string_view units) {
  std::string out;
  out.reserve(units.size() * 2);
  for (const char16_t unit : units) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
  }
  return out;
}

std::u16string from_utf16le(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // The unsigned casts matter: where char is signed, a byte such as 0xAC would otherwise extend
    // its sign into the high half.
    const auto low = static_cast<unsigned char>(bytes[i]);
    const auto high = static_cast<unsigned char>(bytes[i + 1]);
    out += static_cast<char16_t>(low | (high << 8));
  }
  return out;
}

std::string pipe_message(std::string_view utf8) {
  // Malformed input loses its whole text, not just the bad bytes: the message is then one U+FFFD
  // and the NUL. Empty text gives the NUL alone, two bytes.
  std::u16string units = utf8_to_utf16(utf8).value_or(std::u16string(1, char16_t{kReplacement}));
  units += u'\0';
  return to_utf16le(units);
}

std::optional<std::string> pipe_leaf(std::string_view pipe_name) {
  constexpr std::string_view prefix = R"(\\.\pipe\)";
  if (pipe_name.size() <= prefix.size()) return std::nullopt;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = pipe_name[i];
    // Only ASCII letters are folded, and the prefix is already lower case. The leaf keeps its
    // case.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return std::nullopt;
  }
  const std::string_view leaf = pipe_name.substr(prefix.size());
  if (leaf.find_first_of("/\\") != std::string_view::npos) return std::nullopt;
  return std::string(leaf);
}

std::string encode_session_name(std::string_view name) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : name) {
    // Unsigned, so that c >> 4 stays within 0 to 15 as an index. The percent sign is not plain and
    // becomes %25, which keeps different names from encoding alike; "a/b" becomes "a%2Fb".
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == ' ' || c == '_' || c == '.' || c == '-';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
  return out;
}

// Existing backslashes are not doubled, so a literal \n in the text looks the same as a converted
// line feed.
std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace sc
