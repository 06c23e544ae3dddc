// velkaro.exe's window over a recorded process table (ProcessTable's root),
// for the tests of what Windows does not make here: seven-digit identifiers,
// sizes near a terabyte.
// Usage: velkaro-recorded-window FOLDER (where the file "table" is)
#include "ui/win32/WindowEntry.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: velkaro-recorded-window FOLDER\n", stderr);
        return 2;
    }
    return Velkaro::RunVelkaroWindow(argv[1]);
}
