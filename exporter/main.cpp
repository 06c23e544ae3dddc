// velkaro-exporter: serves the figures of every process of the given names,
// and the verdict on each figure so far, to Prometheus.
//
//   velkaro-exporter [--listen ADDRESS:PORT] [--web.config.file FILE] [--state-dir DIR] NAME...
//
// It answers GET on /metrics (the text exposition format, or OpenMetrics when
// the scraper asks for it) and on / (a page that points there); anything else
// is refused. Exit status 2 on bad usage, a wrong web configuration or an
// address it cannot listen on.
#include "Exporter.h"
#include "GuardedServer.h"
#include "Listen.h"
#include "velkaro/Version.h"

#include <algorithm>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace Velkaro;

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

// What each request gets: the page, the metrics, or a refusal.
Exporter::Answer Route(const Exporter::Request& request, Exporter::Collector& collector,
                       std::size_t maxHeaders) {
    const auto refuse = [](unsigned status, const char* why) {
        // What follows a refused request is never read as a request.
        return Exporter::Answer{status, "text/plain; charset=utf-8", why, {}, true};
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

// The web configuration file, read and watched: read again when one of its
// files changes.
class WebConfigFile {
public:
    explicit WebConfigFile(std::string path) : path_(std::move(path)) {}
    bool given() const { return !path_.empty(); }

    // The configuration as the files hold it now; none, with why, when wrong.
    std::optional<Exporter::WebConfig> Load(std::string& why) {
        stamps_ = Stamps(files_);
        auto loaded = Exporter::LoadWebConfig(path_);
        if (!loaded.config) {
            why = path_ + ": " + loaded.why;
            return std::nullopt;
        }
        files_ = Exporter::FilesOf(path_, *loaded.config);
        stamps_ = Stamps(files_);
        return loaded.config;
    }
    // Whether a file changed since the last Load.
    bool Changed() const { return given() && Stamps(files_) != stamps_; }

private:
    static std::string Stamps(const std::vector<std::filesystem::path>& files) {
        std::string stamps;
        for (const auto& file : files) {
            struct stat status {};
            if (::stat(file.c_str(), &status) != 0) {
                stamps += "-;";
                continue;
            }
            stamps += std::to_string(status.st_ino) + "," + std::to_string(status.st_size) + "," +
                      std::to_string(status.st_mtim.tv_sec) + "." +
                      std::to_string(status.st_mtim.tv_nsec) + ";";
        }
        return stamps;
    }

    std::string path_;
    std::vector<std::filesystem::path> files_{path_};
    std::string stamps_;
};

// Serves until SIGINT or SIGTERM (or SIGHUP without a web configuration);
// SIGHUP or a changed file reads the web configuration again, and a wrong
// one leaves the previous one serving.
void ServeUntilSignalled(Exporter::GuardedServer& server, WebConfigFile& web,
                         const sigset_t& signals) {
    for (;;) {
        timespec second{1, 0};
        siginfo_t info{};
        const int signal = ::sigtimedwait(&signals, &info, &second);
        if (signal == SIGINT || signal == SIGTERM || (signal == SIGHUP && !web.given())) return;
        if (signal != SIGHUP && !web.Changed()) continue;
        std::string why;
        const auto config = web.Load(why);
        if (!config)
            std::fprintf(stderr, "velkaro-exporter: keeping the web configuration in use: %s\n",
                         why.c_str());
        else if (!server.Serve(*config))
            std::fprintf(stderr, "velkaro-exporter: keeping the web configuration in use: %s\n",
                         server.why().c_str());
        else
            std::fprintf(stderr, "velkaro-exporter: web configuration read again\n");
        std::fflush(stderr);
    }
}

void WarnIfRoot() {
    if (::geteuid() != 0) return;
    std::fputs("velkaro-exporter: warning: running as root, which it does not need. Anyone who "
               "can reach its address sees the figures of every user's processes of these "
               "names, and a fault in it would act with root's rights. Run it as an ordinary "
               "user (the packaged service does): it then serves the processes that user may "
               "read.\n",
               stderr);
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

// A reply is some 5 KiB a process, made by the server's thread. With glibc's
// thresholds that adapt, that thread's arena keeps the largest reply it ever
// made (16 MiB with 3000 processes), and malloc_trim does not give back the
// top of a thread's arena. Fixed thresholds: a reply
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
    std::string webConfig;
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
        if (arg == "--web.config.file") {
            if (i + 1 >= argc) return Fail(std::string("--web.config.file needs FILE\n") + Usage);
            webConfig = argv[++i];
            continue;
        }
        if (arg.rfind("--web.config.file=", 0) == 0) {
            webConfig = arg.substr(18);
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
    WarnIfRoot();

    // The signals are taken by sigtimedwait below; every thread inherits
    // the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    WebConfigFile web(webConfig);
    Exporter::WebConfig config;
    if (web.given()) {
        std::string why;
        auto loaded = web.Load(why);
        if (!loaded) return Fail(why);
        config = std::move(*loaded);
    }

    HoldLittleMemory();
    Exporter::Options options;
    options.names = names;
    Exporter::Collector collector(options);
    std::string stateError;
    const KeptState kept = KeepState(stateDir, collector, &stateError);
    if (!stateError.empty()) return Fail(stateError);
    Exporter::ServerBounds bounds;
    // Each connection takes a descriptor; some are kept for the rest.
    const std::size_t descriptors = Exporter::RaiseDescriptorLimit();
    bounds.connections = std::min(bounds.connections, descriptors > 96 ? descriptors - 64 : 32);
    const Exporter::Listener listener = Exporter::OpenListener(listen);
    if (listener.socket < 0) return Fail(listener.why);
    Exporter::GuardedServer server(
        listener.socket,
        [&collector, maxHeaders = bounds.headerCount](const Exporter::Request& request) {
            return Route(request, collector, maxHeaders);
        },
        bounds);
    if (!server.Serve(config)) return Fail(server.why());
    std::fprintf(stderr, "velkaro-exporter: serving %s://%s/metrics\n",
                 config.tls ? "https" : "http", listener.address.c_str());
    std::fflush(stderr);
    ServeUntilSignalled(server, web, signals);
    return 0;
}
