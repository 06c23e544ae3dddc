// velkaro: with two or three arguments it logs every process of one name into
// one CSV file; with any other number it opens the window.
#include "ConsoleLogger.h"
#include "WindowModule.h"

#include <clocale>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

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
#endif

    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 || args.size() == 3) return Velkaro::RunConsole(args);
    return Velkaro::RunWindowMode(argc, argv);
}
