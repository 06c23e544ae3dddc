#include "PromSupport.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Velkaro::Test {

std::string FindProgram(const std::string& name) {
    std::vector<std::string> folders;
    if (const char* path = std::getenv("PATH")) {
        std::string rest = path;
        for (std::size_t at = 0; at <= rest.size();) {
            const auto end = rest.find(':', at);
            folders.push_back(rest.substr(at, end == std::string::npos ? end : end - at));
            if (end == std::string::npos) break;
            at = end + 1;
        }
    }
    folders.emplace_back("/usr/bin");
    for (const std::string& folder : folders) {
        const std::string candidate = folder + "/" + name;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

namespace {

struct Socket {
    int fd = -1;
    Socket() : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
};

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

int FreePort() {
    Socket socket;
    sockaddr_in address = Loopback(0);
    if (::bind(socket.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
    socklen_t length = sizeof address;
    if (::getsockname(socket.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

HttpReply HttpGet(int port, const std::string& path,
                  const std::vector<std::pair<std::string, std::string>>& headers) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(10, 0);
    client.set_read_timeout(60, 0);
    httplib::Headers sent;
    for (const auto& [name, value] : headers)
        sent.emplace(name, value);
    HttpReply reply;
    if (auto result = client.Get(path.c_str(), sent)) {
        reply.status = result->status;
        reply.body = result->body;
        for (const auto& [name, value] : result->headers)
            reply.headers[name] = value;
    }
    return reply;
}

std::string RawExchange(int port, const std::string& bytes, std::chrono::milliseconds deadline,
                        double* seconds, bool headOnly) {
    const auto start = std::chrono::steady_clock::now();
    Socket socket;
    const sockaddr_in address = Loopback(port);
    if (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return {};
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t got =
            ::send(socket.fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (got <= 0) break; // the server may close before it has read all
        sent += static_cast<std::size_t>(got);
    }
    std::string reply;
    for (;;) {
        const auto left = deadline - std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start);
        if (left.count() <= 0) break;
        pollfd wait{socket.fd, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[4096];
        const ssize_t got = ::recv(socket.fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(got));
        if (headOnly && reply.find("\r\n\r\n") != std::string::npos) break;
    }
    if (seconds != nullptr)
        *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return reply;
}

RunningExporter::RunningExporter(std::vector<std::string> names, std::vector<std::string> options) {
    std::vector<std::string> argv{VELKARO_EXPORTER_BINARY, "--listen", "127.0.0.1:0"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), names.begin(), names.end());
    command_ = std::make_unique<Command>(argv);
    const std::string marker = "://127.0.0.1:"; // http or https
    WaitUntil([&] {
        const std::string err = command_->Stderr();
        const auto at = err.find(marker);
        if (at == std::string::npos) return !command_->Running();
        port_ = std::atoi(err.c_str() + at + marker.size());
        return true;
    });
}

std::string RunningExporter::Metrics() {
    const HttpReply reply = HttpGet(port_, "/metrics");
    return reply.status == 200 ? reply.body : std::string();
}

std::string WhyNoPrometheus() {
    if (FindProgram("prometheus").empty()) return "Debian's prometheus is not installed";
    if (FindProgram("promtool").empty()) return "promtool is not installed";
    return {};
}

RunningPrometheus::RunningPrometheus(const std::string& config, const std::string& storage) {
    port_ = FreePort();
    WriteFile(dir_ / "prometheus.yml", config);
    const std::string data = storage.empty() ? dir_ / "data" : storage;
    command_ = std::make_unique<Command>(std::vector<std::string>{
        FindProgram("prometheus"), "--config.file=" + (dir_ / "prometheus.yml"),
        "--storage.tsdb.path=" + data, "--web.listen-address=127.0.0.1:" + std::to_string(port_),
        // Blocks as old as a backfilled log are kept.
        "--storage.tsdb.retention.time=100y", "--log.level=warn"});
    ready_ = WaitUntil(
                 [&] {
                     if (!command_->Running()) return true;
                     return HttpGet(port_, "/-/ready").status == 200;
                 },
                 120s) &&
             command_->Running();
}

std::map<std::string, double> RunningPrometheus::Query(const std::string& query, double time) {
    std::string path = "/api/v1/query?query=" + httplib::detail::encode_query_param(query);
    if (time > 0) path += "&time=" + std::to_string(time);
    const HttpReply reply = HttpGet(port_, path);
    std::map<std::string, double> values;
    if (reply.status != 200) return values;
    const auto json = nlohmann::json::parse(reply.body, nullptr, false);
    if (json.is_discarded() || json.value("status", "") != "success") return values;
    for (const auto& series : json["data"]["result"]) {
        const auto& metric = series["metric"];
        const std::string key =
            "name=" + metric.value("name", "") + ",id=" + metric.value("id", "");
        values[key] = std::stod(series["value"][1].get<std::string>());
    }
    return values;
}

} // namespace Velkaro::Test
