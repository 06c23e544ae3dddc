// A stand-in for the window module with the same file name and entry: it says
// that it was loaded and with which arguments, and returns at once. The
// install tests put it where an installed module would be.
#include <cstdio>

extern "C" __attribute__((visibility("default"))) int VelkaroRunWindow(int argc, char** argv) {
    std::printf("stand-in window:");
    for (int i = 1; i < argc; ++i)
        std::printf(" %s", argv[i]);
    std::printf("\n");
    return 0;
}
