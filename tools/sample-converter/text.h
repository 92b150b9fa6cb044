// Text helpers of the sample converter: UTF-8 / UTF-16 conversions, pipe
// names and session file names. Shared by every platform.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sc {

// Decodes strict UTF-8 (no overlong forms, no surrogates, nothing past
// U+10FFFF). Returns nothing when the input is malformed.
std::optional<std::u16string> utf8_to_utf16(std::string_view utf8);

// Encodes UTF-16 code units as UTF-8; a lone surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view utf16);

// The code units as little-endian bytes.
std::string to_utf16le(std::u16string_view units);

// Little-endian bytes back to code units; an odd last byte is dropped.
std::u16string from_utf16le(std::string_view bytes);

// UTF-8 text as one pipe message: UTF-16LE followed by a NUL code unit.
// The text must be valid UTF-8 (bad sequences become U+FFFD).
std::string pipe_message(std::string_view utf8);

// The NAME of a pipe called \\.\pipe\NAME (prefix matched without regard to
// case). Nothing when the name has another form, NAME is empty or NAME
// contains a slash or backslash.
std::optional<std::string> pipe_leaf(std::string_view pipe_name);

// The file name a session is stored under, without ".session": every byte
// outside [A-Za-z0-9 _.-] written as %XX (upper-case hex).
std::string encode_session_name(std::string_view name);

// The text with CR and LF written as \r and \n, to keep a log entry on one
// line.
std::string one_line(std::string_view text);

}  // namespace sc
