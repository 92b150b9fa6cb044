/*
 * Keeps a test's settings in memory and writes them out as a registry export file, which the code
 * under test finds through XDG_CONFIG_HOME. Each change updates the map of keys and then saves the
 * whole file again, so the file matches the map after every call. The constructor redirects the
 * variable for the whole process and the destructor puts it back, so objects whose lives overlap
 * must end in reverse order.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "common/text.h"
#include "protocol/names.h"
#include "support/settings_writer.h"

namespace {

std::string RegQuote(const std::wstring& text) {
  std::string out = "\"";
  // Going byte by byte is enough, as neither escaped character can occur inside a multi-byte UTF-8
  // sequence.
  for (char c : common::ToUtf8(text)) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

// A settings file in a folder of the test's own, found through XDG_CONFIG_HOME.
struct TestSettings::Impl {
  std::filesystem::path dir;
  std::string oldConfig;
  // Tells a variable that was unset from one that was set but empty, so each is restored as it
  // was.
  bool hadConfig = false;
  std::map<std::wstring, std::map<std::wstring, std::tuple<uint32_t, std::vector<uint8_t>>>> keys;

  void Save() {
    const std::filesystem::path vendor = dir / common::ToUtf8(APP_VENDOR_NAME);
    std::filesystem::create_directories(vendor);
    // Written as the registry editor exports: UTF-16LE with its byte order mark, where the
    // bytes of a hex(2) value are the stored ones.
    std::ostringstream out;
    out << "Windows Registry Editor Version 5.00\r\n\r\n";
    for (const auto& [key, values] : keys) {
      out << "[HKEY_CURRENT_USER\\" << common::ToUtf8(key) << "]\r\n";
      for (const auto& [name, value] : values) {
        const auto& [type, data] = value;
        // Every type is written in hex form, which keeps malformed data exact: L"1" as type 1
        // becomes hex(1):31,00,00,00. An empty name stands for the key's default value, written as
        // @.
        out << (name.empty() ? "@" : RegQuote(name)) << "=hex(" << std::hex << type << std::dec
            << "):";
        for (size_t i = 0; i < data.size(); ++i) {
          char byte[4];
          std::snprintf(byte, sizeof byte, "%02x", data[i]);
          out << (i ? "," : "") << byte;
        }
        out << "\r\n";
      }
      out << "\r\n";
    }
    const std::vector<uint8_t> text = common::ToUtf16Le(common::FromUtf8(out.str()), false);
    std::ofstream file(vendor / "user.reg", std::ios::binary | std::ios::trunc);
    file << "\xFF\xFE";
    file.write(reinterpret_cast<const char*>(text.data()),
               static_cast<std::streamsize>(text.size()));
  }
};

TestSettings::TestSettings() : m_impl(std::make_unique<Impl>()) {
  // An array rather than a pointer to a literal, because mkdtemp replaces the X characters in
  // place.
  char pattern[] = "/tmp/settings-test-XXXXXX";
  m_impl->dir = ::mkdtemp(pattern);
  if (const char* old = std::getenv("XDG_CONFIG_HOME")) {
    m_impl->hadConfig = true;
    m_impl->oldConfig = old;
  }
  ::setenv("XDG_CONFIG_HOME", m_impl->dir.c_str(), 1);
}

TestSettings::~TestSettings() {
  if (m_impl->hadConfig) {
    ::setenv("XDG_CONFIG_HOME", m_impl->oldConfig.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
  // With an error code remove_all reports a failure instead of throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(m_impl->dir, ignored);
}

void TestSettings::Set(const std::wstring& keyPath, const std::wstring& name, uint32_t type,
                       const std::vector<uint8_t>& data) {
  m_impl->keys[keyPath][name] = {type, data};
  m_impl->Save();
}

void TestSettings::CreateKey(const std::wstring& keyPath) {
  // The lookup alone inserts a missing key with no values, and leaves an existing key's values as
  // they are.
  m_impl->keys[keyPath];
  m_impl->Save();
}
