// Window mode. On Linux the window lives in a module of its own, loaded only
// in window mode, so that the console mode runs where no GUI library is
// installed; on Windows the window is built into the executable.
#pragma once

namespace Velkaro {

// The Linux module's file name, found from the executable's folder.
constexpr const char* WindowModuleFile = "libvelkaro-ui.so";
constexpr const char* ConsoleHint =
    "to log without a window, run: velkaro LOGFILE NAME [INTERVAL_MS]";
// The module's entry: int VelkaroRunWindow(int argc, char** argv).
constexpr const char* WindowModuleEntry = "VelkaroRunWindow";
using RunWindowFunction = int (*)(int, char**);

// Runs the window (on Linux, loading its module first) until it is closed. Returns the exit
// status: 1, with the reason on standard error, when the window cannot open.
int RunWindowMode(int argc, char** argv);

} // namespace Velkaro
