#include "app/console_app.h"

#include "platform/app.h"

CConsoleApp theApp;

namespace {

constexpr wchar_t kSessionOption[] = L"/Session:";

}  // namespace

bool CConsoleApp::Init() {
  // Init's caller has one answer for every failure (the framework's fatal line), so the
  // reason goes no further.
  auto [start, error] = platform::QueryProcessStart();
  if (error || start.module == nullptr) return false;
  m_hInstance = start.module;
  m_strCommandLine = std::move(start.commandLine);
  return true;
}

std::wstring ParseSessionArgument(const std::wstring& argument) {
  // The name is whatever follows the first "/Session:", as it stands.
  size_t found = argument.find(kSessionOption);
  // A missing option and one with nothing after it both give an empty text. The match is
  // case-sensitive, and text before it is dropped: "x/Session:ab" gives "ab".
  if (found == std::wstring::npos) return {};
  return argument.substr(found + std::char_traits<wchar_t>::length(kSessionOption));
}

InformationRequest ParseInformationArgument(const std::wstring& argument) {
  // Exactly these spellings; anything else is a session argument or a wrong one.
  if (argument == L"--help" || argument == L"-h" || argument == L"/?") {
    return InformationRequest::kHelp;
  }
  if (argument == L"--version" || argument == L"-V") return InformationRequest::kVersion;
  return InformationRequest::kNone;
}

bool IsCommandLineWindowHidden(const UserSettings& settings) {
  return settings.hideCommandLineWindow;
}
