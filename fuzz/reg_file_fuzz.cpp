// The settings file reader on any bytes. When the bytes are UTF-8 without a CR, the same text
// written with a BOM, as UTF-16LE with its BOM (when it holds no hex(N) value), with CR LF line
// ends and (in UTF-8) with CR or CR CR LF line ends must give the same values (none when that
// form is larger than the reader takes).
//
// Each form is made from the bytes, read and dropped before the next one is made, so that a
// large input costs time and memory in proportion to its size.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/reg_file.h"
#include "common/text.h"

namespace {

using common::RegEntry;
using common::RegFile;

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";

bool SameEntries(const std::vector<common::RegEntry>& a, const std::vector<common::RegEntry>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].key != b[i].key || a[i].name != b[i].name || a[i].value.type != b[i].value.type ||
        a[i].value.data != b[i].value.data) {
      return false;
    }
  }
  return true;
}

// Reads `bytes` and checks that they give `expected`, or nothing when they are too large.
void Check(const char* label, const std::string& bytes,
           const std::vector<common::RegEntry>& expected) {
  const std::vector<common::RegEntry> entries = common::RegFile::Parse(bytes).Entries();
  const bool tooLarge = bytes.size() > common::RegFile::kMaxFileSize;
  if (tooLarge ? !entries.empty() : !SameEntries(entries, expected)) {
    std::fprintf(stderr, "other values when read as %s (%zu bytes)\n", label, bytes.size());
    std::abort();
  }
}

std::string WithPrefix(std::string_view prefix, std::string_view bytes) {
  std::string out;
  out.reserve(prefix.size() + bytes.size());
  out.append(prefix).append(bytes);
  return out;
}

// The same UTF-8 text with each LF replaced by `lineEnd`.
std::string WithLineEnds(std::string_view bytes, std::string_view lineEnd) {
  size_t lines = 0;
  for (char c : bytes) lines += c == '\n';
  std::string out;
  out.reserve(bytes.size() + lines * (lineEnd.size() - 1));
  for (char c : bytes) {
    if (c == '\n') {
      out.append(lineEnd);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The same text as UTF-16LE with its BOM.
std::string Utf16LeWithBom(std::string_view utf8) {
  std::vector<uint8_t> units = common::ToUtf16Le(common::FromUtf8(utf8), false);
  std::string out;
  out.reserve(kUtf16LeBom.size() + units.size());
  out.append(kUtf16LeBom).append(units.begin(), units.end());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<common::RegEntry> entries = common::RegFile::Parse(bytes).Entries();
  if (size > common::RegFile::kMaxFileSize) return 0;

  // The text alone: without a BOM, valid UTF-8, no CR, and not starting with U+FEFF (which
  // without a BOM in front would itself be read as the BOM).
  if (bytes.starts_with(kUtf8Bom)) bytes.erase(0, kUtf8Bom.size());
  if (bytes.find('\r') != std::string::npos || bytes.starts_with(kUtf8Bom)) return 0;
  if (common::ToUtf8(common::FromUtf8(bytes)) != bytes) return 0;

  // The bytes of a hex(N) value of a text type mean 8-bit text in an 8-bit file and UTF-16LE
  // in a UTF-16LE one: only a text without them reads alike in both.
  const bool sameInUtf16 = bytes.find("hex(") == std::string::npos;

  Check("UTF-8", bytes, entries);
  Check("UTF-8 with BOM", WithPrefix(kUtf8Bom, bytes), entries);
  if (sameInUtf16) Check("UTF-16LE", Utf16LeWithBom(bytes), entries);
  {
    const std::string crlf = WithLineEnds(bytes, "\r\n");
    Check("UTF-8, CRLF", crlf, entries);
    Check("UTF-8 with BOM, CRLF", WithPrefix(kUtf8Bom, crlf), entries);
    if (sameInUtf16) Check("UTF-16LE, CRLF", Utf16LeWithBom(crlf), entries);
  }
  Check("UTF-8, CR", WithLineEnds(bytes, "\r"), entries);
  Check("UTF-8, CR CR LF", WithLineEnds(bytes, "\r\r\n"), entries);
  return 0;
}
