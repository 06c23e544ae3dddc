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

    // Seconds since the epoch at which a process started, from the start time
    // its sample holds (ProcessSample::StartTime, in the system's own units);
    // none where the system's clock of starts cannot be read.
    std::optional<double> Seconds(std::uint64_t startTime) const;

private:
    std::optional<double> boot_;
    double ticksPerSecond_ = 100;
};

#if defined(__linux__)
// The boot time in seconds since the epoch, the btime line of /proc/stat.
std::optional<std::uint64_t> BootTimeOfStat(std::string_view stat);
#endif

} // namespace Velkaro
