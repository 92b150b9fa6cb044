// The report of standard output failing: given once, on standard error, so that a full disk
// or a reader that went away is not passed over in silence. The session goes on.
#pragma once

#include <system_error>

namespace platform {

// Writes "-- Error writing to standard output: <the system's text>" on standard error the
// first time it is called; later calls do nothing. Safe from any thread.
void ReportOutputFailureOnce(const std::error_code& error);

}  // namespace platform
