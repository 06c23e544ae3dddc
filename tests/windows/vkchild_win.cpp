// The Windows helper process for the tests: starts T threads and touches M MiB
// of private memory, says "ready" on standard output and waits to be ended;
// with --grow, it then touches K KiB more every tenth of a second (up to
// 1 GiB). Its name is its file's name, so tests copy it to a name of their own.
//
//   vkchild-win [--threads T] [--mib M] [--grow K]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    int threads = 0, mib = 0, growKib = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--threads") {
            threads = std::atoi(argv[i + 1]);
        } else if (option == "--mib") {
            mib = std::atoi(argv[i + 1]);
        } else if (option == "--grow") {
            growKib = std::atoi(argv[i + 1]);
        }
    }
    const std::size_t bytes = static_cast<std::size_t>(mib) << 20;
    auto* memory = static_cast<char*>(std::malloc(bytes == 0 ? 1 : bytes));
    if (memory == nullptr) return 3;
    // Touched through a volatile pointer, so the compiler cannot drop it.
    volatile char* touch = memory;
    for (std::size_t i = 0; i < bytes; i += 4096)
        touch[i] = 0x5A;
    for (int i = 0; i < threads; ++i) {
        ::CreateThread(
            nullptr, 0,
            [](LPVOID) -> DWORD {
                ::Sleep(INFINITE);
                return 0;
            },
            nullptr, 0, nullptr);
    }
    std::printf("ready %lu\n", ::GetCurrentProcessId());
    std::fflush(stdout);
    const std::size_t step = static_cast<std::size_t>(growKib) << 10;
    for (std::size_t total = 0; step > 0 && total < (std::size_t{1} << 30); total += step) {
        auto* more = static_cast<volatile char*>(
            ::VirtualAlloc(nullptr, step, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        if (more == nullptr) break;
        for (std::size_t i = 0; i < step; i += 4096)
            more[i] = 0x5A;
        ::Sleep(100);
    }
    ::Sleep(INFINITE);
}
