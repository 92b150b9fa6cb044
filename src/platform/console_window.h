// The console window the front end may have hidden.
#pragma once

namespace platform {

// Shows the console window again when another process (the shell that started the front end,
// say) is still attached to the console: hiding it was meant for the front end's run alone.
// Where there is no console window, it does nothing.
void ShowConsoleWindowIfShared();

}  // namespace platform
