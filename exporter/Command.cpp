/*
 * Reads the command line, opens the folder of saved histories and answers each HTTP request.
 * ParseCommandLine gives either the options or a text and an exit status, and prints nothing
 * itself. KeepState has to run before the first scrape: it hands the saved histories to the
 * Collector, then creates a StateKeeper that asks the same Collector for its state. Route turns a
 * request into the index page, a scrape of the Collector or a refusal.
 */
#include "Command.h"

#include "velkaro/Version.h"

#include <chrono>
#include <cstdio>

namespace Velkaro::Exporter {

namespace {

#if defined(_WIN32)
// The default address is written out by hand in both usage texts, while CommandLine takes its own
// from DefaultAddress and DefaultPort: a change there needs one here.
constexpr const char* Usage =
    "usage: velkaro-exporter [--listen ADDRESS:PORT] [--state-dir DIR] NAME...\n"
    "  serves the figures of every process of each NAME to Prometheus on\n"
    "  http://ADDRESS:PORT/metrics (default 127.0.0.1:8927, this machine only;\n"
    "  [::1]:8927 for IPv6, 0.0.0.0:8927 for every IPv4 network, :8927 for\n"
    "  every address); it stops on Ctrl+C or when its console closes\n"
    "  --state-dir DIR  keeps each process's history in DIR, so the processes\n"
    "                   still running after a restart go on with it\n"
    "                   (for a service: %ProgramData%\\velkaro-exporter)\n";
#else
constexpr const char* Usage =
    "usage: velkaro-exporter [--listen ADDRESS:PORT] [--web.config.file FILE] [--state-dir DIR] "
    "NAME...\n"
    "  serves the figures of every process of each NAME to Prometheus on\n"
    "  http://ADDRESS:PORT/metrics (default 127.0.0.1:8927, this machine only;\n"
    "  [::1]:8927 for IPv6, 0.0.0.0:8927 for every IPv4 network, :8927 for\n"
    "  every address); FILE: TLS and basic authentication, in the web\n"
    "  configuration format of Prometheus's exporters\n"
    "  --state-dir DIR  keeps each process's history in DIR, so the processes\n"
    "                   still running after a restart go on with it\n";
#endif

ParsedCommandLine Fail(const std::string& message) {
    return {std::nullopt, 2, "velkaro-exporter: " + message + "\n"};
}

constexpr const char* IndexPage =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>velkaro-exporter</title></head>\n"
    "<body><h1>velkaro-exporter</h1><p><a href=\"/metrics\">Metrics</a></p></body></html>\n";

double Now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

} // namespace

// args must not hold the program's own name, as reading starts at index 0. The first --help,
// --version or fault met from the left ends the reading: "--bogus --help" is a fault with status
// 2, "--help --bogus" prints the usage with status 0. When an option is repeated its last value
// holds, while names add up.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "--help" || arg == "-h") return {std::nullopt, 0, Usage};
        if (arg == "--version")
            return {std::nullopt, 0, std::string("velkaro-exporter ") + Velkaro::Version + "\n"};
        if (arg == "--listen") {
            if (!hasValue) return Fail(std::string("--listen needs ADDRESS:PORT\n") + Usage);
            const auto parsed = ParseListen(args[++i]);
            // The ++i above has already stepped onto the value, so args[i] is the text that was
            // refused.
            if (!parsed) return Fail("--listen needs ADDRESS:PORT, not \"" + args[i] + "\"");
            line.listen = *parsed;
            continue;
        }
        if (arg == "--web.config.file") {
            if (!hasValue) return Fail(std::string("--web.config.file needs FILE\n") + Usage);
            line.webConfig = args[++i];
            continue;
        }
        if (arg.rfind("--web.config.file=", 0) == 0) {
            // 18 is the length of "--web.config.file=", so what remains is the path.
            line.webConfig = arg.substr(18);
            continue;
        }
        if (arg == "--state-dir") {
            if (!hasValue || args[i + 1].empty())
                return Fail(std::string("--state-dir needs DIR\n") + Usage);
            line.stateDir = args[++i];
            continue;
        }
        if (arg == "--") {
            // Taking the rest unread lets a process be watched whose name begins with two dashes:
            // "-- --odd" gives the name "--odd".
            line.names.insert(line.names.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                              args.end());
            break;
        }
        if (arg.rfind("--", 0) == 0) return Fail("unknown option " + arg + "\n" + Usage);
        if (arg.empty()) return Fail("a process name cannot be empty");
        line.names.push_back(arg);
    }
    if (line.names.empty()) return Fail(std::string("no process name given\n") + Usage);
    return {std::move(line), 0, {}};
}

// *error is written only when the folder cannot be used, so the caller must pass in an empty
// string. The keeper's callback holds collector by reference, so the collector must outlive the
// result.
KeptState KeepState(const std::string& path, Collector& collector, std::string* error) {
    KeptState kept;
    if (path.empty()) return kept;
    kept.dir = std::make_unique<StateDir>(path);
    if (!kept.dir->error().empty()) {
        *error = "--state-dir: " + kept.dir->error();
        return kept;
    }
    std::string warning;
    collector.Resume(kept.dir->Load(&warning));
    if (!warning.empty()) std::fprintf(stderr, "velkaro-exporter: %s\n", warning.c_str());
    // The keeper is given the object kept.dir points to, whose address stays the same when kept is
    // moved. KeptState declares dir first, so the keeper is destroyed before it.
    kept.keeper =
        std::make_unique<StateKeeper>(*kept.dir, [&collector] { return collector.EncodeState(); });
    return kept;
}

// The first check that fails decides the answer: a POST to /other gets 404, not 405. Only a GET of
// /metrics reaches the collector.
Answer Route(const Request& request, Collector& collector, std::size_t maxHeaders) {
    const auto refuse = [](unsigned status, const char* why) {
        // What follows a refused request is never read as a request.
        return Answer{status, "text/plain; charset=utf-8", why, {}, true};
    };
    if (request.path != "/" && request.path != "/metrics")
        return refuse(404, "not found: try /metrics\n");
    if (request.headers > maxHeaders) return refuse(431, "too many headers\n");
    if (request.method != "GET") {
        auto refused = refuse(405, "only GET\n");
        refused.headers.emplace_back("Allow", "GET");
        return refused;
    }
    // A scrape has no body.
    if (request.hasBody) return refuse(413, "a request here has no body\n");
    if (request.path == "/") return {200, "text/html; charset=utf-8", IndexPage, {}, false};
    const auto format = Report::FormatOfAccept(std::string(request.accept));
    return {200, Report::ContentType(format), collector.Scrape(format, Now()), {}, false};
}

} // namespace Velkaro::Exporter
