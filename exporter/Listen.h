// The address velkaro-exporter listens on, from --listen ADDRESS:PORT.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Velkaro::Exporter {

// Not one of the ports Prometheus's exporters have taken (9100 to 9999).
constexpr int DefaultPort = 8927;
constexpr const char* DefaultAddress = "127.0.0.1";

struct ListenAddress {
    std::string host; // an IPv4 or IPv6 address or a host name, without brackets
    int port = DefaultPort;
};

// "127.0.0.1:8927", "[::1]:8927", "0.0.0.0:8927" or "localhost:0" (0: any
// free port); none for text of another form or a port past 65535.
std::optional<ListenAddress> ParseListen(std::string_view text);

} // namespace Velkaro::Exporter
