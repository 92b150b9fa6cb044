// The converter's command line: whatever the session name and install folder, splitting the
// line by the Windows rules gives back the program path, the session name and the two pipe
// names exactly, and nothing else.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/text.h"
#include "protocol/names.h"
#include "protocol/protocol.h"
#include "session/converter_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const std::wstring homeDir = common::FromUtf8(input.ConsumeRandomLengthString());
  const std::wstring guid = common::FromUtf8(input.ConsumeRandomLengthString(64));
  const std::wstring sessionName = common::FromUtf8(input.ConsumeRemainingBytesAsString());
  // A stored text ends at its first NUL, and an install folder holding a quote is refused
  // when the settings are read.
  if (homeDir.find_first_of(std::wstring_view(L"\"\0", 2)) != std::wstring::npos) return 0;
  if (sessionName.find(L'\0') != std::wstring::npos || guid.find(L'\0') != std::wstring::npos) {
    return 0;
  }

  const std::wstring commandPipe = common::FormatText(protocol::kCommandPipeFormat, {guid});
  const std::wstring statusPipe = common::FormatText(protocol::kStatusPipeFormat, {guid});
  const std::wstring line =
      BuildCommandLine(homeDir, APP_EXE_NAME, sessionName, commandPipe, statusPipe);
  const std::vector<std::wstring> expected = {
      homeDir + APP_EXE_NAME + protocol::kExeSuffix,
      L"/Session:" + sessionName,
      L"/Pipe_Command:" + commandPipe,
      L"/Pipe_Status:" + statusPipe,
  };
  const std::vector<std::wstring> args = common::SplitCommandLine(line);
  if (args != expected) {
    std::fprintf(stderr, "command line: %s\n", common::ToUtf8(line).c_str());
    for (const std::wstring& arg : args) {
      std::fprintf(stderr, "argument: %s\n", common::ToUtf8(arg).c_str());
    }
    std::abort();
  }
  return 0;
}
