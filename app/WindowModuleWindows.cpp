// On Windows the window is part of velkaro.exe: the system has every control
// it needs, so nothing is loaded beside the executable.
#include "WindowModule.h"

#ifdef VELKARO_WIN32_WINDOW
#include "ui/win32/WindowEntry.h"
#else
#include <cstdio>
#endif

namespace Velkaro {

// The window takes nothing from the command line.
int RunWindowMode(int /*argc*/, char** /*argv*/) {
#ifdef VELKARO_WIN32_WINDOW
    return RunVelkaroWindow();
#else
    std::fprintf(stderr, "velkaro: built without its window; %s\n", ConsoleHint);
    return 1;
#endif
}

} // namespace Velkaro
