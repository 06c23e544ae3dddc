// velkaro: with two or three arguments it logs every process of one name into
// one CSV file; with any other number it opens the window. The one argument
// --help, -h or --version prints usage or version instead, window or not.
#include "ConsoleLogger.h"
#include "WindowModule.h"
#include "velkaro/Version.h"

#include <clocale>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <vector>
#ifdef _WIN32
#include <io.h>
#else
#include <cerrno>
#include <unistd.h>
#endif

namespace {

constexpr std::string_view Usage =
    "usage: velkaro                             open the window\n"
    "       velkaro LOGFILE NAME [INTERVAL_MS]  log every process named NAME into LOGFILE\n"
    "       velkaro --help | -h | --version\n"
    "\n"
    "The console logger empties LOGFILE, writes a header and appends one CSV line\n"
    "for every process named NAME (in any letter case) every INTERVAL_MS\n"
    "milliseconds (1000 when absent or not a decimal integer; a negative value\n"
    "gives a single pass) until it is killed. See velkaro(1).\n";

// Prints text to standard output; 0 when all of it was written.
int Print(std::string_view text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    return std::fflush(stdout) == 0 && written ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // Time stamps are written in the user's locale.
    std::setlocale(LC_ALL, "");
#ifdef _WIN32
    // The banner ends in CR LF of its own: no newline translation.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#else
    // A banner sent into a closed pipe must not end the logger.
    std::signal(SIGPIPE, SIG_IGN);
    // A standard descriptor the program was started without would be the
    // next one opened (the process-event socket, a log, the display's
    // connection), and what is said on standard error would go there: each
    // is /dev/null instead.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            (void)::dup2(null, fd);
            ::close(null);
        }
    }
#endif

    const std::vector<std::string> args(argv + 1, argv + argc);
    // Nobody who types these wants a window: answer them, with or without a display.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) return Print(Usage);
    if (args.size() == 1 && args[0] == "--version")
        return Print("velkaro " + std::string(Velkaro::Version) + "\n");
    if (args.size() == 2 || args.size() == 3) return Velkaro::RunConsole(args);
    return Velkaro::RunWindowMode(argc, argv);
}
