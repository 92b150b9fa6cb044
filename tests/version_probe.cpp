// Reads back what Windows shows of a program file: its version resource and its manifest.
//
//   version_probe FILE [NAME=VALUE]...   prints the version values as NAME=VALUE lines and
//                                        compares them with the given ones
//   version_probe --manifest FILE        prints the embedded manifest (resource 1 of type 24)
//
// NAME is FixedFileVersion or FixedProductVersion (the numeric versions, a.b.c.d),
// Translation (the first translation's language in hex and code page in decimal, as 0x0000,1200)
// or a string of that translation's StringFileInfo block (FileVersion, ProductName, ...).
// Exit status: 0 when every given value matches, 1 when one differs or is missing, 2 when the
// file has no readable version resource or manifest.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

namespace {

void Print(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                      nullptr, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

std::wstring Dotted(DWORD high, DWORD low) {
  return std::to_wstring(HIWORD(high)) + L"." + std::to_wstring(LOWORD(high)) + L"." +
         std::to_wstring(HIWORD(low)) + L"." + std::to_wstring(LOWORD(low));
}

bool ReadVersion(const wchar_t* path, std::map<std::wstring, std::wstring>& values) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  if (size == 0) return false;
  std::vector<unsigned char> data(size);
  if (!GetFileVersionInfoW(path, 0, size, data.data())) return false;

  void* block = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), L"\\", &block, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
    return false;
  }
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(block);
  if (fixed->dwSignature != VS_FFI_SIGNATURE) return false;
  values[L"FixedFileVersion"] = Dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS);
  values[L"FixedProductVersion"] = Dotted(fixed->dwProductVersionMS, fixed->dwProductVersionLS);

  if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &block, &length) ||
      length < 2 * sizeof(WORD)) {
    return false;
  }
  const auto* translation = static_cast<const WORD*>(block);
  wchar_t text[64];
  std::swprintf(text, 64, L"0x%04X,%u", translation[0], translation[1]);
  values[L"Translation"] = text;
  wchar_t prefix[64];
  std::swprintf(prefix, 64, L"\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);

  for (const wchar_t* name :
       {L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName", L"LegalCopyright",
        L"OriginalFilename", L"ProductName", L"ProductVersion"}) {
    const std::wstring query = std::wstring(prefix) + name;
    if (VerQueryValueW(data.data(), query.c_str(), &block, &length) && length > 0) {
      values[name] = static_cast<const wchar_t*>(block);  // NUL-terminated
    }
  }
  return true;
}

int PrintManifest(const wchar_t* path) {
  HMODULE module = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return 2;
  int status = 2;
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  HGLOBAL loaded = resource ? LoadResource(module, resource) : nullptr;
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (bytes) {
    std::fwrite(bytes, 1, SizeofResource(module, resource), stdout);
    status = 0;
  }
  FreeLibrary(module);
  return status;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wcscmp(argv[1], L"--manifest") == 0) return PrintManifest(argv[2]);
  if (argc < 2) {
    Print(L"usage: version_probe FILE [NAME=VALUE]... | --manifest FILE\n");
    return 2;
  }
  std::map<std::wstring, std::wstring> values;
  if (!ReadVersion(argv[1], values)) {
    Print(L"no version resource in " + std::wstring(argv[1]) + L"\n");
    return 2;
  }
  for (const auto& [name, value] : values) Print(name + L"=" + value + L"\n");

  int status = 0;
  for (int i = 2; i < argc; ++i) {
    const std::wstring expected = argv[i];
    const size_t equals = expected.find(L'=');
    const std::wstring name = expected.substr(0, equals);
    const auto found = values.find(name);
    if (equals == std::wstring::npos || found == values.end() ||
        found->second != expected.substr(equals + 1)) {
      Print(L"MISMATCH: expected " + expected + L"\n");
      status = 1;
    }
  }
  return status;
}
