// floor-logger NAME LOG INTERVAL_MS: the floor reader as a logger.
#include "FloorReader.h"

#include <ctime>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: floor-logger NAME LOG INTERVAL_MS\n");
        return 2;
    }
    const long interval = std::atol(argv[3]);
    for (;;) {
        Floor::Pass(argv[1], argv[2]);
        timespec pause{interval / 1000, (interval % 1000) * 1000000L};
        ::nanosleep(&pause, nullptr);
    }
}
