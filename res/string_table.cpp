// The string table compiled in, for systems that keep no string resources.
#include "string_table.h"

#include "platform/app.h"

namespace platform {

std::span<const CompiledString> CompiledStringTable() {
  static constexpr CompiledString kTable[] = {
      {IDS_HEADER, IDS_HEADER_TEXT},
      {IDS_USAGE, IDS_USAGE_TEXT},
      {IDS_HELP, IDS_HELP_TEXT},
      {IDS_VERSION, IDS_VERSION_TEXT},
  };
  return kTable;
}

}  // namespace platform
