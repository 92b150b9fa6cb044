// The console window the front end may have hidden.
#pragma once

namespace platform {

// Shows the console window again when another process (the shell that started the front end,
// say) is still attached to the console: hiding it was meant for the front end's run alone.
// For a window that HideConsoleWindow() found visible only: one that was hidden already (a
// hidden script's, a scheduled task's) stays so. Where there is no console window, it does
// nothing.
void ShowConsoleWindowIfShared();

}  // namespace platform
