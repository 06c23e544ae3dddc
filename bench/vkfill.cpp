// vkfill COUNT NAME [--numbered]: COUNT sleeping processes named NAME (with
// --numbered, NAME and a five-digit number, so every process has a name of its
// own), for the benchmark's process table. Prints "ready" when all of them
// run; on SIGTERM it ends them, waits for every one and exits.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    const bool numbered = argc == 4 && std::strcmp(argv[3], "--numbered") == 0;
    if (argc != 3 && !numbered) {
        std::fprintf(stderr, "usage: vkfill COUNT NAME [--numbered]\n");
        return 2;
    }
    const long count = std::atol(argv[1]);
    const pid_t parent = ::getpid();
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, nullptr);

    std::vector<pid_t> children;
    children.reserve(static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i) {
        const pid_t child = ::fork();
        if (child < 0) {
            std::perror("vkfill: fork");
            break;
        }
        if (child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(0);
            char name[16];
            if (numbered)
                std::snprintf(name, sizeof name, "%.10s%05d", argv[2],
                              static_cast<int>(i % 100000));
            else
                std::snprintf(name, sizeof name, "%s", argv[2]);
            ::prctl(PR_SET_NAME, name);
            for (;;)
                ::pause();
        }
        children.push_back(child);
    }
    std::printf("ready %zu\n", children.size());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&term, &signal);
    for (const pid_t child : children)
        ::kill(child, SIGKILL);
    for (const pid_t child : children)
        ::waitpid(child, nullptr, 0);
    return 0;
}
