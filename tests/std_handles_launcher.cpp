// Starts a program as a parent that hands it handles of its own choosing does, and ends with
// the program's exit code:
//   std_handles_launcher conin|own PROGRAM [ARGUMENTS...]
// conin: the console's input handle as the program's standard output (and input); own: this
// launcher's standard output. Standard error is always the launcher's own.
#include <windows.h>

#include <string>

namespace {

HANDLE Inheritable(HANDLE handle) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

// The argument quoted for a command line (enough for the tests' arguments: no quotes inside).
std::wstring Quoted(const std::wstring& argument) { return L"\"" + argument + L"\""; }

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
  if (argc < 3) return 120;
  const std::wstring mode = argv[1];
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE input =
      CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherit, OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) return 121;
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = input;
  start.hStdOutput = mode == L"conin" ? input : Inheritable(GetStdHandle(STD_OUTPUT_HANDLE));
  start.hStdError = Inheritable(GetStdHandle(STD_ERROR_HANDLE));
  std::wstring commandLine;
  for (int i = 2; i < argc; ++i) commandLine += (i > 2 ? L" " : L"") + Quoted(argv[i]);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &start, &process)) {
    return 122;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 123;
  GetExitCodeProcess(process.hProcess, &code);
  return static_cast<int>(code);
}
