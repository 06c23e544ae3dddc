// When a process started, so that tools can tell one run of a process from a
// later one that was given the same identifier.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Velkaro {

class StartTimes {
public:
    // root is where the process table is found, as for ProcessTable; empty:
    // the system's own. The boot time is read here, once.
    explicit StartTimes(std::string root = {});

    // Seconds since the epoch at which the process with this identifier
    // started; none when it cannot be read (ended, access refused).
    std::optional<double> Of(std::int32_t id) const;

private:
    std::string root_;
    std::optional<double> boot_;
    double ticksPerSecond_ = 100;
};

#if defined(__linux__)
// The start of a process in clock ticks since boot, field 22 of the text of
// /proc/PID/stat; none for malformed content.
std::optional<std::uint64_t> StartTicksOfStat(std::string_view stat);
// The boot time in seconds since the epoch, the btime line of /proc/stat.
std::optional<std::uint64_t> BootTimeOfStat(std::string_view stat);
#endif

} // namespace Velkaro
