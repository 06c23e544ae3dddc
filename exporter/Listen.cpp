#include "Listen.h"

#include <charconv>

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
    }
    if (out.host.empty() || port.empty() || port.size() > 5) return std::nullopt;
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

} // namespace Velkaro::Exporter
