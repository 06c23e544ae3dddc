// velkaro-exporter: serves the figures of every process of the given names,
// and the verdict on each figure so far, to Prometheus.
//
//   velkaro-exporter [--listen ADDRESS:PORT] [--web.config.file FILE] [--state-dir DIR] NAME...
//
// It answers GET on /metrics (the text exposition format, or OpenMetrics when
// the scraper asks for it) and on / (a page that points there); anything else
// is refused. Exit status 2 on bad usage, a wrong web configuration or an
// address it cannot listen on.
#include "Command.h"
#include "Exporter.h"
#include "GuardedServer.h"
#include "Listen.h"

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

int Fail(const std::string& message) {
    std::fprintf(stderr, "velkaro-exporter: %s\n", message.c_str());
    return 2;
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
    const auto parsed = Exporter::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.line) {
        std::fputs(parsed.output.c_str(), parsed.status == 0 ? stdout : stderr);
        return parsed.status;
    }
    const Exporter::CommandLine& line = *parsed.line;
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

    WebConfigFile web(line.webConfig);
    Exporter::WebConfig config;
    if (web.given()) {
        std::string why;
        auto loaded = web.Load(why);
        if (!loaded) return Fail(why);
        config = std::move(*loaded);
    }

    HoldLittleMemory();
    Exporter::Options options;
    options.names = line.names;
    Exporter::Collector collector(options);
    std::string stateError;
    const Exporter::KeptState kept = Exporter::KeepState(line.stateDir, collector, &stateError);
    if (!stateError.empty()) return Fail(stateError);
    Exporter::ServerBounds bounds;
    // Each connection takes a descriptor; some are kept for the rest.
    const std::size_t descriptors = Exporter::RaiseDescriptorLimit();
    bounds.connections = std::min(bounds.connections, descriptors > 96 ? descriptors - 64 : 32);
    const Exporter::Listener listener = Exporter::OpenListener(line.listen);
    if (listener.socket < 0) return Fail(listener.why);
    Exporter::GuardedServer server(
        listener.socket,
        [&collector, maxHeaders = bounds.headerCount](const Exporter::Request& request) {
            return Exporter::Route(request, collector, maxHeaders);
        },
        bounds);
    if (!server.Serve(config)) return Fail(server.why());
    std::fprintf(stderr, "velkaro-exporter: serving %s://%s/metrics\n",
                 config.tls ? "https" : "http", listener.address.c_str());
    std::fflush(stderr);
    ServeUntilSignalled(server, web, signals);
    return 0;
}
