// A helper process for the tests with figures the tests know: it starts T
// threads, opens F files and touches M MiB of private memory, says "ready" on
// standard output and waits to be killed.
//
//   vkchild [--threads T] [--files F] [--mib M] [--name NAME] [--leak-mib-per-s N]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    int threads = 0, files = 0, mib = 0;
    const char* name = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--threads")
            threads = std::atoi(argv[i + 1]);
        else if (option == "--files")
            files = std::atoi(argv[i + 1]);
        else if (option == "--mib")
            mib = std::atoi(argv[i + 1]);
        else if (option == "--name")
            name = argv[i + 1];
    }
    if (name != nullptr) ::prctl(PR_SET_NAME, name, 0, 0, 0);

    for (int i = 0; i < files; ++i) {
        if (::open("/dev/null", O_RDONLY) < 0) return 2;
    }
    const std::size_t bytes = static_cast<std::size_t>(mib) << 20;
    auto* memory = static_cast<char*>(std::malloc(bytes == 0 ? 1 : bytes));
    if (memory == nullptr) return 3;
    std::memset(memory, 0x5A, bytes);

    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
        workers.emplace_back([] {
            for (;;)
                ::pause();
        });

    std::printf("ready %d\n", static_cast<int>(::getpid()));
    std::fflush(stdout);
    for (;;)
        ::pause();
}
