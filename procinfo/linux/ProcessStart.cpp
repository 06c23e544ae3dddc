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

std::optional<std::uint64_t> StartTicksOfStat(std::string_view stat) {
    // The name in parentheses may hold anything, so the fields are counted
    // from the last closing parenthesis: the state is field 3.
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    int field = 2;
    while (!rest.empty()) {
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\n'))
            rest.remove_prefix(1);
        if (rest.empty()) break;
        const auto end = rest.find_first_of(" \n");
        const std::string_view word = rest.substr(0, end);
        if (++field == 22) return ParseUnsigned(word);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end);
    }
    return std::nullopt;
}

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

StartTimes::StartTimes(std::string root)
    : root_(root.empty() ? std::string("/proc") : std::move(root)) {
    if (const auto system = ReadSmallFile(root_ + "/stat")) {
        if (const auto boot = BootTimeOfStat(*system)) boot_ = static_cast<double>(*boot);
    }
    if (const long perSecond = ::sysconf(_SC_CLK_TCK); perSecond > 0)
        ticksPerSecond_ = static_cast<double>(perSecond);
}

std::optional<double> StartTimes::Of(std::int32_t id) const {
    if (id <= 0 || !boot_) return std::nullopt;
    const auto stat = ReadSmallFile(root_ + "/" + std::to_string(id) + "/stat");
    if (!stat) return std::nullopt;
    const auto ticks = StartTicksOfStat(*stat);
    if (!ticks) return std::nullopt;
    return *boot_ + static_cast<double>(*ticks) / ticksPerSecond_;
}

} // namespace Velkaro
