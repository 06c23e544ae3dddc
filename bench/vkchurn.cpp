// vkchurn RATE SECONDS: forks RATE short-lived processes a second for SECONDS
// seconds, each ending at once, paced by the clock in steps of a hundredth of
// a second; then prints "forks N seconds S". The children are reaped by the
// kernel (SIGCHLD ignored), so the pace is not held back by waiting for each.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vkchurn RATE SECONDS\n");
        return 2;
    }
    const double rate = std::atof(argv[1]);
    const double seconds = std::atof(argv[2]);
    timespec start{}, next{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    next = start;
    std::signal(SIGCHLD, SIG_IGN);
    long forks = 0;
    double owed = 0;
    for (int step = 0; step < static_cast<int>(seconds * 100); ++step) {
        for (owed += rate / 100; owed >= 1; owed -= 1) {
            const pid_t child = ::fork();
            if (child == 0) ::_exit(0);
            if (child > 0) ++forks;
        }
        next.tv_nsec += 10000000;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    timespec end{};
    ::clock_gettime(CLOCK_MONOTONIC, &end);
    std::printf("forks %ld seconds %.3f\n", forks,
                static_cast<double>(end.tv_sec - start.tv_sec) +
                    static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9);
    return 0;
}
