#include "../ProcessStart.h"

namespace Velkaro {

StartTimes::StartTimes(std::string) {}

std::optional<double> StartTimes::Seconds(std::uint64_t startTime) const {
    // 100-nanosecond steps since 1601-01-01.
    constexpr std::uint64_t EpochSteps = 116444736000000000ULL;
    if (startTime < EpochSteps) return std::nullopt;
    return static_cast<double>(startTime - EpochSteps) / 1e7;
}

} // namespace Velkaro
