#include "GuardedServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Velkaro::Exporter {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for the socket to be ready for events, at most for wait; false when
// it is not (time out, error, hang-up without data).
bool WaitFor(int socket, short events, std::chrono::milliseconds wait) {
    if (wait.count() <= 0) return false;
    pollfd ready{socket, events, 0};
    for (;;) {
        const int got = ::poll(&ready, 1, static_cast<int>(wait.count()));
        if (got < 0 && errno == EINTR) continue;
        return got > 0 && (ready.revents & (events | POLLHUP)) != 0;
    }
}

void AddressOf(int socket, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int got = peer ? ::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length)
                         : ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    if (got != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    ip = text;
}

// A connection as the library reads and writes it, within the limits.
class GuardedStream : public httplib::Stream {
public:
    GuardedStream(int socket, const RequestLimits& limits) : socket_(socket), limits_(limits) {}

    // A new request: its bytes and its time start afresh.
    void StartRequest() {
        given_ = 0;
        deadline_ = Clock::now() + limits_.whole;
    }
    // Whether a next request begins before the connection has been idle too
    // long (bytes already buffered count).
    bool NextRequestComes() const {
        return start_ < end_ || WaitFor(socket_, POLLIN, limits_.idle);
    }

    bool is_readable() const override {
        return start_ < end_ || WaitFor(socket_, POLLIN, ReadWait());
    }
    bool is_writable() const override { return WaitFor(socket_, POLLOUT, limits_.silence); }

    ssize_t read(char* into, size_t size) override {
        if (given_ >= limits_.bytes) return -1; // the request is too long
        if (start_ == end_) {
            if (!WaitFor(socket_, POLLIN, ReadWait())) return -1;
            ssize_t got = 0;
            do {
                got = ::recv(socket_, buffer_, sizeof buffer_, 0);
            } while (got < 0 && errno == EINTR);
            if (got <= 0) return got;
            start_ = 0;
            end_ = static_cast<std::size_t>(got);
        }
        const std::size_t count = std::min({size, end_ - start_, limits_.bytes - given_});
        std::copy(buffer_ + start_, buffer_ + start_ + count, into);
        start_ += count;
        given_ += count;
        return static_cast<ssize_t>(count);
    }

    ssize_t write(const char* from, size_t size) override {
        if (!is_writable()) return -1;
        ssize_t sent = 0;
        do {
            sent = ::send(socket_, from, size, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        return sent;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        AddressOf(socket_, true, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        AddressOf(socket_, false, ip, port);
    }
    int socket() const override { return socket_; }

private:
    // The silence allowed, but never past the request's deadline.
    std::chrono::milliseconds ReadWait() const {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
        return std::min(left, limits_.silence);
    }

    int socket_;
    const RequestLimits& limits_;
    std::size_t given_ = 0;
    Clock::time_point deadline_ = Clock::now();
    char buffer_[4096];
    std::size_t start_ = 0, end_ = 0;
};

} // namespace

bool GuardedServer::process_and_close_socket(int socket) {
    bool served = false;
    {
        GuardedStream stream(socket, limits_);
        for (int left = limits_.requestsPerConnection; left > 0 && is_running(); --left) {
            if (!stream.NextRequestComes()) break;
            stream.StartRequest();
            bool closed = false;
            served = process_request(stream, left == 1, closed, [](httplib::Request&) {});
            if (!served || closed) break;
        }
    }
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
    return served;
}

} // namespace Velkaro::Exporter
