#include "platform/console_window.h"

namespace platform {

void ShowConsoleWindowIfShared() {}  // a terminal has no window of the program's to show

}  // namespace platform
