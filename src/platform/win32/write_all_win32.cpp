#include "platform/win32/write_all_win32.h"

#include <algorithm>

#include "platform/error.h"

namespace platform::win32 {

namespace {

// How long a write waits before it tries a full non-waiting pipe again.
constexpr DWORD kFullRetryMs = 5;
// The most one WriteFile call is given.
constexpr size_t kMaxChunk = 1 << 30;

}  // namespace

std::error_code WriteAll(HANDLE output, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min(bytes.size() - done, kMaxChunk));
    if (!WriteFile(output, bytes.data() + done, chunk, &written, nullptr)) return LastSystemError();
    if (written == 0) {
      Sleep(kFullRetryMs);
      continue;
    }
    done += written;
  }
  return {};
}

}  // namespace platform::win32
