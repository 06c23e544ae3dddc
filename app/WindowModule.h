// The window lives in a module of its own, loaded only in window mode, so that
// the console mode runs where no GUI library is installed.
#pragma once

namespace Velkaro {

// The module's file name, found beside the executable.
#ifdef _WIN32
constexpr const char* WindowModuleFile = "velkaro-ui.dll";
#else
constexpr const char* WindowModuleFile = "libvelkaro-ui.so";
#endif
constexpr const char* ConsoleHint =
    "to log without a window, run: velkaro LOGFILE NAME [INTERVAL_MS]";
// The module's entry: int VelkaroRunWindow(int argc, char** argv).
constexpr const char* WindowModuleEntry = "VelkaroRunWindow";
using RunWindowFunction = int (*)(int, char**);

// Loads the module and runs the window until it is closed. Returns the exit
// status: 1, with the reason on standard error, when the window cannot open.
int RunWindowMode(int argc, char** argv);

} // namespace Velkaro
