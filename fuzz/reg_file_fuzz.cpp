// The settings file reader on any bytes. When the bytes are UTF-8 without a CR, the same text
// written with a BOM, as UTF-16LE with its BOM and with CRLF line ends must give the same values.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/reg_file.h"
#include "common/text.h"

namespace {

using platform::posix::RegEntry;
using platform::posix::RegFile;

bool SameEntries(const std::vector<RegEntry>& a, const std::vector<RegEntry>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.key == y.key && x.name == y.name && x.value.type == y.value.type &&
           x.value.data == y.value.data;
  });
}

constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
constexpr char kUtf16LeBom[] = "\xFF\xFE";

std::string Utf16Le(const std::wstring& text) {
  const std::vector<uint8_t> bytes = platform::ToUtf16Le(text, false);
  return std::string(bytes.begin(), bytes.end());
}

std::wstring WithCrLf(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size() + text.size() / 8);
  for (wchar_t c : text) {
    if (c == L'\n') out.push_back(L'\r');
    out.push_back(c);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<RegEntry> entries = RegFile::Parse(bytes).Entries();

  // The text alone: without a BOM, valid UTF-8, no CR, and not starting with U+FEFF (which
  // without a BOM in front would itself be read as the BOM).
  if (bytes.starts_with(kUtf8Bom)) bytes.erase(0, 3);
  if (bytes.find('\r') != std::string::npos || bytes.starts_with(kUtf8Bom)) return 0;
  const std::wstring text = platform::FromUtf8(bytes);
  if (platform::ToUtf8(text) != bytes) return 0;

  const std::wstring crlf = WithCrLf(text);
  const struct {
    const char* label;
    std::string bytes;
  } variants[] = {
      {"UTF-8", bytes},
      {"UTF-8 with BOM", kUtf8Bom + bytes},
      {"UTF-16LE", kUtf16LeBom + Utf16Le(text)},
      {"UTF-8, CRLF", platform::ToUtf8(crlf)},
      {"UTF-8 with BOM, CRLF", kUtf8Bom + platform::ToUtf8(crlf)},
      {"UTF-16LE, CRLF", kUtf16LeBom + Utf16Le(crlf)},
  };
  for (const auto& variant : variants) {
    if (!SameEntries(RegFile::Parse(variant.bytes).Entries(), entries)) {
      std::fprintf(stderr, "other values when read as %s\n", variant.label);
      std::abort();
    }
  }
  return 0;
}
