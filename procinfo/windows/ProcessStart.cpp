#include "../ProcessStart.h"

#include <windows.h>

#include <utility>

namespace Velkaro {

StartTimes::StartTimes(std::string root) : root_(std::move(root)) {}

std::optional<double> StartTimes::Of(std::int32_t id) const {
    HANDLE process =
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) return std::nullopt;
    FILETIME created{}, exited{}, kernel{}, user{};
    const BOOL got = ::GetProcessTimes(process, &created, &exited, &kernel, &user);
    ::CloseHandle(process);
    if (!got) return std::nullopt;
    // 100-nanosecond steps since 1601-01-01.
    const std::uint64_t steps =
        (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    constexpr std::uint64_t EpochSteps = 116444736000000000ULL;
    if (steps < EpochSteps) return std::nullopt;
    return static_cast<double>(steps - EpochSteps) / 1e7;
}

} // namespace Velkaro
