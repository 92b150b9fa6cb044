// The Linux entry point: wide arguments from the UTF-8 argv, then the common wmain.
#include <string>
#include <vector>

#include "common/text.h"

int wmain(int argc, wchar_t* argv[]);

int main(int argc, char* argv[]) {
  std::vector<std::wstring> args;
  args.reserve(argc);
  for (int i = 0; i < argc; ++i) args.push_back(platform::FromUtf8(argv[i]));
  std::vector<wchar_t*> pointers;
  for (auto& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  return wmain(argc, pointers.data());
}
