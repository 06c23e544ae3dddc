// Parsers of the files under /proc/PID: pure functions over the files' text,
// so that they can be tested on any content, well-formed or not.
#pragma once

#include "../ProcessSample.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Velkaro::Linux {

// The fields of /proc/PID/stat that the priority class and the process's
// identity need.
struct StatFields {
    char state = 'R';            // (3)
    int nice = 0;                // (19)
    std::uint64_t startTime = 0; // (22) clock ticks after boot
    unsigned policy = 0;         // (41)
};

// Malformed content is a failure of kind Other.
Result<StatFields> ParseStat(std::string_view text);

// The fields of /proc/PID/status that a look-up needs. Memory in kB; a kernel
// thread has no Vm lines and keeps zeros there.
struct StatusFields {
    // The Name line: comm, with a newline or backslash in it escaped; empty
    // when there is none. A view into the text that was parsed.
    std::string_view name;
    char state = 'R';
    std::int32_t tgid = 0;
    std::int32_t threads = 0;
    std::int64_t vmData = 0;
    std::int64_t vmStk = 0;
    std::int64_t vmRSS = 0;
    std::int64_t vmSize = 0;
    std::int64_t vmPeak = 0;
};

Result<StatusFields> ParseStatus(std::string_view text);

// The figures of a look-up, in bytes, from status and the descriptor count.
ProcessFigures FiguresOf(const StatusFields& status, std::int32_t handles);

// The scheduling policy and nice value as one of the six classes.
PriorityClass PriorityOf(unsigned policy, int nice);

// A process in one of these states has exited and waits to be reaped.
constexpr bool IsEndedState(char state) {
    return state == 'Z' || state == 'X' || state == 'x';
}

// comm as read from its file, without the final newline.
std::string_view TrimComm(std::string_view text);

// The kernel cuts comm at 15 bytes; such a name is completed from argv[0].
constexpr std::size_t CommLimit = 15;
constexpr bool CommMayBeCut(std::string_view comm) {
    return comm.size() == CommLimit;
}

// The process name from comm and, for a comm that may have been cut, the raw
// content of /proc/PID/cmdline: the base name of argv[0] when it begins with
// comm, then without a final ".exe", with unsafe bytes made "?".
std::string NameFromComm(std::string_view comm, std::optional<std::string_view> cmdline);

// Whether a process whose comm is this could be named name, compared without
// regard to letter case as SameProcessName does: rules out most processes of a
// scan before their name is made, and decides whether cmdline needs reading at
// all. For a comm that is not cut the answer is exact.
bool CommCouldMatch(std::string_view comm, std::string_view name);

} // namespace Velkaro::Linux
