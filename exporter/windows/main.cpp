// velkaro-exporter on Windows: serves the figures of every process of the
// given names, and the verdict on each figure so far, to Prometheus, from
// the Windows process table.
//
//   velkaro-exporter [--listen ADDRESS:PORT] [--state-dir DIR] NAME...
//
// The same metrics and options as on Linux, but --web.config.file, which is
// refused (exit status 2): this build has no TLS and no bcrypt. It stops on
// Ctrl+C, Ctrl+Break or when its console closes (as the system ends it at
// shutdown), and saves the state then. Exit status 2 on bad usage or an
// address it cannot listen on.
// winsock2.h comes before windows.h, which would else bring the old winsock.h.
#include <winsock2.h>

#include "SocketServer.h"
#include "Win32.h"
#include "exporter/Command.h"
#include "procinfo/windows/Utf16.h"

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <vector>

namespace {

using namespace Velkaro;

int Fail(const std::string& message) {
    std::fprintf(stderr, "velkaro-exporter: %s\n", message.c_str());
    return 2;
}

// The arguments in UTF-8, from the wide command line, so that a name in any
// script arrives whole.
std::vector<std::string> Arguments() {
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return args;
    for (int i = 1; i < count; ++i)
        args.push_back(Narrow(wide[i]));
    ::LocalFree(wide);
    return args;
}

// The console's events reach the program on a thread the system makes, with
// no way to pass it anything: it finds the program's stop and done events by
// their names, which hold the process's identifier.
std::wstring EventName(const wchar_t* what, DWORD process) {
    return std::wstring(L"Local\\velkaro-exporter-") + what + L"-" + std::to_wstring(process);
}

BOOL WINAPI OnConsoleEvent(DWORD type) {
    // Logging off ends only the programs of that session, and this one is
    // told so only when it runs outside of it (as a service): it goes on.
    if (type == CTRL_LOGOFF_EVENT) return TRUE;
    const DWORD self = ::GetCurrentProcessId();
    const Exporter::UniqueHandle stop(
        ::OpenEventW(EVENT_MODIFY_STATE, FALSE, EventName(L"stop", self).c_str()));
    if (!stop.valid()) return FALSE;
    ::SetEvent(stop.get());
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) return TRUE;
    // A closed console or a shutdown ends the process as soon as this
    // returns: it returns once the state is saved, within the few seconds
    // the system gives.
    const Exporter::UniqueHandle done(
        ::OpenEventW(SYNCHRONIZE, FALSE, EventName(L"done", self).c_str()));
    if (done.valid()) ::WaitForSingleObject(done.get(), 4000);
    return TRUE;
}

// A named event of this process's own, made afresh: one that stood at the
// name already was made by another program, which could then stop this one,
// and is not used.
Exporter::UniqueHandle OwnEvent(const wchar_t* what, std::string* error) {
    ::SetLastError(ERROR_SUCCESS);
    Exporter::UniqueHandle event(
        ::CreateEventW(nullptr, TRUE, FALSE, EventName(what, ::GetCurrentProcessId()).c_str()));
    const DWORD why = ::GetLastError();
    if (!event.valid()) {
        *error = "cannot make its stop event: " + Exporter::SystemReason(why);
    } else if (why == ERROR_ALREADY_EXISTS) {
        *error = "another program made its stop event first; not started";
        event.Reset();
    }
    return event;
}

} // namespace

int main() {
    // Lines end in LF, as on Linux and as velkaro.exe writes them, so that
    // what reads them (a script, a log collector) sees the same text.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    const auto parsed = Exporter::ParseCommandLine(Arguments());
    if (!parsed.line) {
        std::fputs(parsed.output.c_str(), parsed.status == 0 ? stdout : stderr);
        return parsed.status;
    }
    const Exporter::CommandLine& line = *parsed.line;
    if (!line.webConfig.empty())
        return Fail("--web.config.file is not offered on Windows, which this build has no TLS "
                    "or password check for: listen on 127.0.0.1 behind a reverse proxy that "
                    "does TLS and logins, or let only the Prometheus server reach the port "
                    "(Windows Firewall); see docs/windows.md");

    std::string error;
    const Exporter::UniqueHandle stop = OwnEvent(L"stop", &error);
    const Exporter::UniqueHandle done =
        stop.valid() ? OwnEvent(L"done", &error) : Exporter::UniqueHandle();
    if (!done.valid()) return Fail(error);
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);

    const Exporter::Winsock winsock;
    if (!winsock.ok())
        return Fail("cannot start Winsock: " +
                    Exporter::SystemReason(static_cast<DWORD>(winsock.error())));
    {
        Exporter::Options options;
        options.names = line.names;
        Exporter::Collector collector(options);
        const Exporter::KeptState kept = Exporter::KeepState(line.stateDir, collector, &error);
        if (!error.empty()) return Fail(error);
        const Exporter::ServerBounds bounds;
        const Exporter::SocketServer server(
            line.listen,
            [&collector, maxHeaders = bounds.headerCount](const Exporter::Request& request) {
                return Exporter::Route(request, collector, maxHeaders);
            },
            bounds);
        if (!server.ok()) return Fail(server.why());
        std::fprintf(stderr, "velkaro-exporter: serving http://%s/metrics\n",
                     server.address().c_str());
        std::fflush(stderr);
        ::WaitForSingleObject(stop.get(), INFINITE);
        std::fputs("velkaro-exporter: stopping\n", stderr);
        std::fflush(stderr);
        // The server ends first, then the state is saved a last time.
    }
    ::SetEvent(done.get());
    return 0;
}
