// The fixed texts of the converter contract.
#pragma once

#include <cstddef>

namespace protocol {

inline constexpr wchar_t kCommandPipeFormat[] = L"\\\\.\\pipe\\%s_Command";
inline constexpr wchar_t kStatusPipeFormat[] = L"\\\\.\\pipe\\%s_Status";

// Install folder, executable base name, session name, command pipe, status pipe. The
// program path is quoted whole and takes no escapes, so it must hold no quote; every value
// after it is escaped for the converter's argument splitter.
inline constexpr wchar_t kCommandLineFormat[] =
    L"\"%s\" /Session:\"%s\" /Pipe_Command:\"%s\" /Pipe_Status:\"%s\"";
inline constexpr wchar_t kExeSuffix[] = L".exe";

inline constexpr wchar_t kOperationOpen[] = L"<OPERATION>";
inline constexpr wchar_t kOperationClose[] = L"</OPERATION>";
inline constexpr wchar_t kErrorOpen[] = L"<ERROR>";
inline constexpr wchar_t kErrorClose[] = L"</ERROR>";
inline constexpr wchar_t kProgressOpen[] = L"<PROGRESS>";
inline constexpr wchar_t kProgressClose[] = L"</PROGRESS>";

// Sent with its terminating NUL: 14 bytes in UTF-16LE.
inline constexpr wchar_t kStopCommand[] = L"<STOP>";

// The longest status message taken: of a longer one, the first this many bytes are the
// message and the rest is dropped.
inline constexpr size_t kMaxStatusMessageBytes = 64 * 1024;

}  // namespace protocol
