// The address velkaro-exporter listens on, from --listen ADDRESS:PORT, and
// the listening socket made for it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Velkaro::Exporter {

// Not one of the ports Prometheus's exporters have taken (9100 to 9999).
constexpr int DefaultPort = 8927;
constexpr const char* DefaultAddress = "127.0.0.1";

struct ListenAddress {
    // An IPv4 or IPv6 address or a host name, without brackets; empty for
    // every address of the machine (IPv4 and IPv6).
    std::string host;
    int port = DefaultPort;
};

// "127.0.0.1:8927", "[::1]:8927", "0.0.0.0:8927", ":8927" (every address)
// or "localhost:0" (0: any free port); none for text of another form or a
// port past 65535.
std::optional<ListenAddress> ParseListen(std::string_view text);

// An address as a person reads it in a URL: "127.0.0.1:8927", "[::1]:8927".
std::string AddressText(const std::string& host, int port);

#if !defined(_WIN32)
// A socket listening on the address, without blocking, or why not.
struct Listener {
    int socket = -1;     // owned by the caller; -1 when it failed
    std::string address; // the address bound, with its port ("[::]:8927")
    std::string why;     // "cannot listen on 0.0.0.0:8927: Address already in use"
};
Listener OpenListener(const ListenAddress& where);
#endif

} // namespace Velkaro::Exporter
