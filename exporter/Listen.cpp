#include "Listen.h"

#include <charconv>
#if !defined(_WIN32)
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace Velkaro::Exporter {

std::optional<ListenAddress> ParseListen(std::string_view text) {
    ListenAddress out;
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return std::nullopt;
        out.host = std::string(text.substr(1, close - 1));
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        out.host = std::string(text.substr(0, colon));
        // An IPv6 address needs its brackets, or its port could not be told.
        if (out.host.find(':') != std::string::npos) return std::nullopt;
        port = text.substr(colon + 1);
        // ":PORT" alone: every address.
        if (out.host.empty() && colon != 0) return std::nullopt;
    }
    if ((out.host.empty() && text.front() == '[') || port.empty() || port.size() > 5)
        return std::nullopt;
    for (const char c : out.host) {
        if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '[' || c == ']')
            return std::nullopt;
    }
    int value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (error != std::errc() || end != port.data() + port.size() || value < 0 || value > 65535)
        return std::nullopt;
    out.port = value;
    return out;
}

std::string AddressText(const std::string& host, int port) {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

#if !defined(_WIN32)
// On Windows the server listens itself (windows/SocketServer.cpp).
namespace {

// The numeric address and port of a socket address.
std::string NumericText(const sockaddr* address, socklen_t length) {
    char host[NI_MAXHOST] = {}, port[NI_MAXSERV] = {};
    if (::getnameinfo(address, length, host, sizeof host, port, sizeof port,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    return AddressText(host, std::atoi(port));
}

// Binds and listens on one address; -1 with errno set when it cannot.
int ListenOn(const sockaddr* address, socklen_t length, bool bothFamilies) {
    const int socket = ::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket < 0) return -1;
    // The port is this exporter's alone: no SO_REUSEPORT, which would let
    // another program of the same user bind it too and take its scrapes.
    const int yes = 1, no = 0;
    (void)::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (address->sa_family == AF_INET6)
        (void)::setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, bothFamilies ? &no : &yes,
                           sizeof yes);
    if (::bind(socket, address, length) != 0 || ::listen(socket, SOMAXCONN) != 0) {
        const int error = errno;
        ::close(socket);
        errno = error;
        return -1;
    }
    return socket;
}

Listener Bound(int socket) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    return {socket, NumericText(reinterpret_cast<const sockaddr*>(&address), length), {}};
}

} // namespace

Listener OpenListener(const ListenAddress& where) {
    const std::string port = std::to_string(where.port);
    if (where.host.empty()) {
        // Every address: IPv6's with IPv4's mapped onto it, or IPv4's alone
        // where the system has no IPv6.
        sockaddr_in6 any6{};
        any6.sin6_family = AF_INET6;
        any6.sin6_addr = in6addr_any;
        any6.sin6_port = htons(static_cast<std::uint16_t>(where.port));
        if (const int socket =
                ListenOn(reinterpret_cast<const sockaddr*>(&any6), sizeof any6, true);
            socket >= 0)
            return Bound(socket);
        if (errno != EAFNOSUPPORT && errno != EADDRNOTAVAIL)
            return {-1, {}, "cannot listen on [::]:" + port + ": " + std::strerror(errno)};
        sockaddr_in any4{};
        any4.sin_family = AF_INET;
        any4.sin_addr.s_addr = htonl(INADDR_ANY);
        any4.sin_port = htons(static_cast<std::uint16_t>(where.port));
        if (const int socket =
                ListenOn(reinterpret_cast<const sockaddr*>(&any4), sizeof any4, false);
            socket >= 0)
            return Bound(socket);
        return {-1, {}, "cannot listen on 0.0.0.0:" + port + ": " + std::strerror(errno)};
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (const int error = ::getaddrinfo(where.host.c_str(), port.c_str(), &hints, &found);
        error != 0)
        return {-1,
                {},
                "cannot listen on " + AddressText(where.host, where.port) + ": " +
                    ::gai_strerror(error)};
    std::string why;
    for (const addrinfo* each = found; each != nullptr; each = each->ai_next) {
        const int socket = ListenOn(each->ai_addr, each->ai_addrlen, false);
        if (socket >= 0) {
            ::freeaddrinfo(found);
            return Bound(socket);
        }
        if (why.empty())
            why = "cannot listen on " + NumericText(each->ai_addr, each->ai_addrlen) + ": " +
                  std::strerror(errno);
    }
    ::freeaddrinfo(found);
    return {-1, {}, why.empty() ? "cannot listen on " + where.host : why};
}

#endif

} // namespace Velkaro::Exporter
