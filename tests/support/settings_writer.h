// The current user's settings, written for one test and removed afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TestSettings {
 public:
  TestSettings();  // starts from no settings at all
  ~TestSettings();
  TestSettings(const TestSettings&) = delete;
  TestSettings& operator=(const TestSettings&) = delete;

  // Stores a value of any type with exactly these bytes.
  void Set(const std::wstring& keyPath, const std::wstring& name, uint32_t type,
           const std::vector<uint8_t>& data);
  // Creates a key without values.
  void CreateKey(const std::wstring& keyPath);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};
