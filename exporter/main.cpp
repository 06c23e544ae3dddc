// velkaro-exporter: serves the figures of every process of the given names,
// and the verdict on each figure so far, to Prometheus.
//
//   velkaro-exporter [--listen ADDRESS:PORT] [--state-dir DIR] NAME...
//
// It answers GET on /metrics (the text exposition format, or OpenMetrics when
// the scraper asks for it) and on / (a page that points there); anything else
// is refused. Exit status 2 on bad usage or an address it cannot listen on.
#include "Exporter.h"
#include "GuardedServer.h"
#include "Listen.h"
#include "velkaro/Version.h"

#include <httplib.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace Velkaro;

constexpr const char* Usage =
    "usage: velkaro-exporter [--listen ADDRESS:PORT] [--state-dir DIR] NAME...\n"
    "  serves the figures of every process of each NAME to Prometheus on\n"
    "  http://ADDRESS:PORT/metrics (default 127.0.0.1:8927, this machine only;\n"
    "  [::1]:8927 for IPv6, 0.0.0.0:8927 for every network)\n"
    "  --state-dir DIR  keeps each process's history in DIR, so the processes\n"
    "                   still running after a restart go on with it\n";

int Fail(const std::string& message) {
    std::fprintf(stderr, "velkaro-exporter: %s\n", message.c_str());
    return 2;
}

constexpr const char* IndexPage =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>velkaro-exporter</title></head>\n"
    "<body><h1>velkaro-exporter</h1><p><a href=\"/metrics\">Metrics</a></p></body></html>\n";

double Now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Slow or stalled clients are dropped after this long without a byte.
constexpr int TimeoutSeconds = 5;
constexpr std::size_t MaxHeaders = 64;

void Configure(Exporter::GuardedServer& server, Exporter::Collector& collector) {
    server.set_read_timeout(TimeoutSeconds, 0);
    server.set_write_timeout(TimeoutSeconds, 0);
    server.set_keep_alive_timeout(TimeoutSeconds);
    server.set_payload_max_length(0);
    // The port is this exporter's alone: no SO_REUSEPORT, which would let
    // another program of the same user bind it too and take its scrapes.
    server.set_socket_options([](int socket) {
        const int yes = 1;
        (void)::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // A reply's head and body go out at once, not 40 ms apart (Nagle's
    // algorithm waiting for the scraper's delayed acknowledgement).
    server.set_tcp_nodelay(true);
    server.set_pre_routing_handler(
        [](const httplib::Request& request, httplib::Response& response) {
            const auto refuse = [&](int status, const char* why) {
                response.status = status;
                // What follows a refused request is never read as a request.
                response.set_header("Connection", "close");
                response.set_content(why, "text/plain; charset=utf-8");
                return httplib::Server::HandlerResponse::Handled;
            };
            if (request.path != "/" && request.path != "/metrics")
                return refuse(404, "not found: try /metrics\n");
            // Each header line and the request line are capped by the library;
            // the number of headers here.
            if (request.headers.size() > MaxHeaders) return refuse(431, "too many headers\n");
            if (request.method != "GET") {
                response.set_header("Allow", "GET");
                return refuse(405, "only GET\n");
            }
            // A scrape has no body.
            if ((request.has_header("Content-Length") &&
                 request.get_header_value("Content-Length") != "0") ||
                request.has_header("Transfer-Encoding"))
                return refuse(413, "a request here has no body\n");
            return httplib::Server::HandlerResponse::Unhandled;
        });
    server.Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(IndexPage, "text/html; charset=utf-8");
    });
    server.Get("/metrics",
               [&collector](const httplib::Request& request, httplib::Response& response) {
                   const auto format = Report::FormatOfAccept(request.get_header_value("Accept"));
                   // Moved in, not copied: a reply is some 5 KiB a process.
                   response.body = collector.Scrape(format, Now());
                   response.set_header("Content-Type", Report::ContentType(format));
               });
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
            response.status = 500;
            response.set_content("the scrape failed\n", "text/plain; charset=utf-8");
        });
}

// --state-dir: the histories read back at the start and written at most once
// a minute, and once more at the end.
struct KeptState {
    std::unique_ptr<Exporter::StateDir> dir;
    std::unique_ptr<Exporter::StateKeeper> keeper;
};

// Empty *error: kept (or nothing asked); else why the folder cannot be used.
KeptState KeepState(const std::string& path, Exporter::Collector& collector, std::string* error) {
    KeptState kept;
    if (path.empty()) return kept;
    kept.dir = std::make_unique<Exporter::StateDir>(path);
    if (!kept.dir->error().empty()) {
        *error = "--state-dir: " + kept.dir->error();
        return kept;
    }
    std::string warning;
    collector.Resume(kept.dir->Load(&warning));
    if (!warning.empty()) std::fprintf(stderr, "velkaro-exporter: %s\n", warning.c_str());
    kept.keeper = std::make_unique<Exporter::StateKeeper>(
        *kept.dir, [&collector] { return collector.EncodeState(); });
    return kept;
}

// A reply is some 5 KiB a process, made by whichever worker serves the
// scrape. With glibc's thresholds that adapt, each worker's arena keeps the
// largest reply it ever made (16 MiB with 3000 processes), and malloc_trim
// does not give back the top of a thread's arena. Fixed thresholds: a reply
// of more than 4 MiB is mapped for itself and unmapped when sent, and an
// arena keeps at most 8 MiB free at its top.
void HoldLittleMemory() {
#if defined(__GLIBC__)
    (void)::mallopt(M_MMAP_THRESHOLD, 4 << 20);
    (void)::mallopt(M_TRIM_THRESHOLD, 8 << 20);
#endif
}

} // namespace

int main(int argc, char** argv) {
    Exporter::ListenAddress listen{Exporter::DefaultAddress, Exporter::DefaultPort};
    std::vector<std::string> names;
    std::string stateDir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("velkaro-exporter %s\n", Velkaro::Version);
            return 0;
        }
        if (arg == "--listen") {
            if (i + 1 >= argc) return Fail(std::string("--listen needs ADDRESS:PORT\n") + Usage);
            const auto parsed = Exporter::ParseListen(argv[++i]);
            if (!parsed)
                return Fail(std::string("--listen needs ADDRESS:PORT, not \"") + argv[i] + "\"");
            listen = *parsed;
            continue;
        }
        if (arg == "--state-dir") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0')
                return Fail(std::string("--state-dir needs DIR\n") + Usage);
            stateDir = argv[++i];
            continue;
        }
        if (arg == "--") {
            for (++i; i < argc; ++i)
                names.emplace_back(argv[i]);
            break;
        }
        if (arg.rfind("--", 0) == 0) return Fail("unknown option " + arg + "\n" + Usage);
        if (arg.empty()) return Fail("a process name cannot be empty");
        names.push_back(arg);
    }
    if (names.empty()) return Fail(std::string("no process name given\n") + Usage);
    if (::geteuid() == 0)
        std::fprintf(stderr, "velkaro-exporter: warning: running as root; an unprivileged user "
                             "reads every process of its own\n");

    // The signals that end the exporter are taken by one thread of their own,
    // which stops the server; every other thread inherits the mask.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    HoldLittleMemory();
    Exporter::Options options;
    options.names = names;
    Exporter::Collector collector(options);
    std::string stateError;
    const KeptState kept = KeepState(stateDir, collector, &stateError);
    if (!stateError.empty()) return Fail(stateError);
    Exporter::GuardedServer server;
    Configure(server, collector);
    const int port = listen.port == 0
                         ? server.bind_to_any_port(listen.host)
                         : (server.bind_to_port(listen.host, listen.port) ? listen.port : -1);
    if (port < 0)
        return Fail("cannot listen on " + listen.host + ":" + std::to_string(listen.port));
    const bool v6 = listen.host.find(':') != std::string::npos;
    std::fprintf(stderr, "velkaro-exporter: serving http://%s%s%s:%d/metrics\n", v6 ? "[" : "",
                 listen.host.c_str(), v6 ? "]" : "", port);
    std::fflush(stderr);

    std::thread waiter([&server, &ending] {
        int signal = 0;
        sigwait(&ending, &signal);
        server.stop();
    });
    const bool served = server.listen_after_bind();
    // Stopped by a signal, the waiter has ended; else it is woken to end.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return served ? 0 : 1;
}
