#include "procinfo/ProcessStart.h"

#include "UniqueFd.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace Velkaro {

namespace {

// The whole of a small file, or none.
std::optional<std::string> ReadSmallFile(const std::string& path) {
    Linux::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > (1U << 20)) return std::nullopt;
    }
    return text;
}

std::optional<std::uint64_t> ParseUnsigned(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

} // namespace

std::optional<std::uint64_t> BootTimeOfStat(std::string_view stat) {
    std::size_t at = 0;
    while (at < stat.size()) {
        const auto end = stat.find('\n', at);
        const std::string_view line =
            stat.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (line.substr(0, 6) == "btime ") return ParseUnsigned(line.substr(6));
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return std::nullopt;
}

StartTimes::StartTimes(std::string root) {
    if (root.empty()) root = "/proc";
    if (const auto system = ReadSmallFile(root + "/stat")) {
        if (const auto boot = BootTimeOfStat(*system)) boot_ = static_cast<double>(*boot);
    }
    if (const long perSecond = ::sysconf(_SC_CLK_TCK); perSecond > 0)
        ticksPerSecond_ = static_cast<double>(perSecond);
}

std::optional<double> StartTimes::Seconds(std::uint64_t startTime) const {
    if (!boot_) return std::nullopt;
    return *boot_ + static_cast<double>(startTime) / ticksPerSecond_;
}

} // namespace Velkaro
