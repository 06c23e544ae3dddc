// A helper process for the tests with figures the tests know: it starts T
// threads, opens F files and touches M MiB of private memory, says "ready" on
// standard output and waits to be killed.
//
//   vkchild [--threads T] [--files F] [--mib M] [--name NAME]
//           [--leak-mib-per-s N] [--leak-fds-per-s N] [--close-all 1]
//
// With --close-all it closes every descriptor it holds once it has said
// "ready", standard ones included, and holds none from then on.
//
// With a leak rate it keeps allocating and touching memory and opening files at
// that rate, in steps of a tenth of a second, until it is killed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    int threads = 0, files = 0, mib = 0;
    double leakMib = 0, leakFds = 0;
    bool closeAll = false;
    const char* name = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const char* value = argv[i + 1];
        if (option == "--threads") {
            threads = std::atoi(value);
        } else if (option == "--files") {
            files = std::atoi(value);
        } else if (option == "--mib") {
            mib = std::atoi(value);
        } else if (option == "--name") {
            name = value;
        } else if (option == "--leak-mib-per-s") {
            leakMib = std::atof(value);
        } else if (option == "--leak-fds-per-s") {
            leakFds = std::atof(value);
        } else if (option == "--close-all") {
            closeAll = std::atoi(value) != 0;
        }
    }
    if (name != nullptr) ::prctl(PR_SET_NAME, name, 0, 0, 0);

    for (int i = 0; i < files; ++i) {
        if (::open("/dev/null", O_RDONLY) < 0) return 2;
    }
    const std::size_t bytes = static_cast<std::size_t>(mib) << 20;
    auto* memory = static_cast<char*>(std::malloc(bytes == 0 ? 1 : bytes));
    if (memory == nullptr) return 3;
    // Touched through a volatile pointer, so the compiler cannot drop it.
    volatile char* touch = memory;
    for (std::size_t i = 0; i < bytes; i += 4096)
        touch[i] = 0x5A;

    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back([] {
            for (;;)
                ::pause();
        });
    }

    std::printf("ready %d\n", static_cast<int>(::getpid()));
    std::fflush(stdout);
    if (closeAll) ::close_range(0, ~0U, 0);
    if (leakMib <= 0 && leakFds <= 0) {
        for (;;)
            ::pause();
    }
    // Paced by the clock, a tenth of a second a step: a helper held back by a
    // busy machine catches up, so its rate over any stretch stays the one asked.
    double fdsOwed = 0;
    timespec next{};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
        // Mapped directly, so that the leak shows in private memory the same
        // whatever allocator the helper is built with (a sanitizer's, say).
        const auto step = static_cast<std::size_t>(leakMib * (1 << 20) / 10);
        if (step > 0) {
            void* leak =
                ::mmap(nullptr, step, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (leak != MAP_FAILED) std::memset(leak, 0x5A, step);
        }
        for (fdsOwed += leakFds / 10; fdsOwed >= 1; fdsOwed -= 1)
            (void)::open("/dev/null", O_RDONLY);
        next.tv_nsec += 100000000;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
}
