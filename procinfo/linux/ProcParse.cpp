#include "ProcParse.h"

#include "../ProcessName.h"

#include <charconv>
#include <limits>

namespace Velkaro::Linux {
namespace {

Failure Malformed(std::string_view what) {
    Failure failure;
    failure.kind = FailureKind::Other;
    failure.message = std::string("malformed ") + std::string(what);
    return failure;
}

template <class T> bool ParseNumber(std::string_view text, T& out) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// "  1234 kB" as kB.
bool ParseKilobytes(std::string_view value, std::int64_t& out) {
    value = TrimBlanks(value);
    if (value.size() > 3 && value.substr(value.size() - 3) == " kB") {
        value = TrimBlanks(value.substr(0, value.size() - 3));
    }
    return ParseNumber(value, out) && out >= 0 &&
           out <= std::numeric_limits<std::int64_t>::max() / 1024;
}

} // namespace

Result<StatFields> ParseStat(std::string_view text) {
    // (2) comm is in parentheses and may itself hold blanks and ")": the
    // fields that follow start after the last ")".
    const auto close = text.rfind(')');
    if (close == std::string_view::npos) return Malformed("stat");
    std::string_view rest = text.substr(close + 1);
    StatFields fields;
    bool haveNice = false, havePolicy = false, haveState = false, haveStart = false;
    for (int index = 3; !rest.empty() && index <= 41; ++index) {
        if (rest.front() != ' ') return Malformed("stat");
        rest.remove_prefix(1);
        // A plain loop: find_first_of searches its set once per character.
        std::size_t end = 0;
        while (end < rest.size() && rest[end] != ' ' && rest[end] != '\n')
            ++end;
        const std::string_view field = rest.substr(0, end);
        rest.remove_prefix(end);
        if (index == 3) { // (3) state
            if (field.size() != 1) return Malformed("stat");
            fields.state = field.front();
            haveState = true;
        } else if (index == 19) { // (19) nice
            if (!ParseNumber(field, fields.nice) || fields.nice < -20 || fields.nice > 19) {
                return Malformed("stat");
            }
            haveNice = true;
        } else if (index == 22) { // (22) starttime
            if (!ParseNumber(field, fields.startTime)) return Malformed("stat");
            haveStart = true;
        } else if (index == 41) { // (41) policy
            if (!ParseNumber(field, fields.policy)) return Malformed("stat");
            havePolicy = true;
        }
        if (!rest.empty() && rest.front() == '\n') break;
    }
    if (!haveState || !haveNice || !haveStart || !havePolicy) return Malformed("stat");
    return fields;
}

Result<StatusFields> ParseStatus(std::string_view text) {
    StatusFields fields;
    bool haveState = false, haveTgid = false, haveThreads = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, colon);
        const std::string_view value = line.substr(colon + 1);
        std::int64_t* kilobytes = nullptr;
        if (key == "Name") {
            // One tab parts the key from the name, which may itself begin or
            // end with blanks.
            if (!value.empty() && value.front() == '\t') fields.name = value.substr(1);
        } else if (key == "State") {
            const auto state = TrimBlanks(value);
            if (state.empty()) return Malformed("status");
            fields.state = state.front();
            haveState = true;
        } else if (key == "Tgid") {
            if (!ParseNumber(TrimBlanks(value), fields.tgid)) return Malformed("status");
            haveTgid = true;
        } else if (key == "Threads") {
            if (!ParseNumber(TrimBlanks(value), fields.threads) || fields.threads < 0) {
                return Malformed("status");
            }
            haveThreads = true;
        } else if (key == "VmData") {
            kilobytes = &fields.vmData;
        } else if (key == "VmStk") {
            kilobytes = &fields.vmStk;
        } else if (key == "VmRSS") {
            kilobytes = &fields.vmRSS;
        } else if (key == "VmSize") {
            kilobytes = &fields.vmSize;
        } else if (key == "VmPeak") {
            kilobytes = &fields.vmPeak;
        }
        if (kilobytes != nullptr && !ParseKilobytes(value, *kilobytes)) return Malformed("status");
    }
    if (!haveState || !haveTgid || !haveThreads) return Malformed("status");
    return fields;
}

ProcessFigures FiguresOf(const StatusFields& status, std::int32_t handles) {
    ProcessFigures figures;
    // Private writable memory, which Linux charges against its commit limit.
    figures.PrivateMemorySize = (status.vmData + status.vmStk) * 1024;
    figures.Threads = status.threads;
    figures.Handles = handles;
    figures.WorkingSet = status.vmRSS * 1024;
    figures.VMemSize = status.vmSize * 1024;
    figures.PeakVMemSize = status.vmPeak * 1024;
    return figures;
}

PriorityClass PriorityOf(unsigned policy, int nice) {
    constexpr unsigned Fifo = 1, RoundRobin = 2, Idle = 5, Deadline = 6;
    if (policy == Fifo || policy == RoundRobin || policy == Deadline)
        return PriorityClass::RealTime;
    if (policy == Idle) return PriorityClass::Idle;
    if (nice <= -10) return PriorityClass::High;
    if (nice < 0) return PriorityClass::AboveNormal;
    if (nice == 0) return PriorityClass::Normal;
    if (nice < 10) return PriorityClass::BelowNormal;
    return PriorityClass::Idle;
}

std::string_view TrimComm(std::string_view text) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    return text;
}

namespace {

// The base name of argv[0] from the raw content of cmdline.
std::string_view ArgvZeroBase(std::string_view cmdline) {
    std::string_view argv0 = cmdline.substr(0, cmdline.find('\0'));
    const auto slash = argv0.rfind('/');
    if (slash != std::string_view::npos) argv0.remove_prefix(slash + 1);
    return argv0;
}

} // namespace

std::string NameFromComm(std::string_view comm, std::optional<std::string_view> cmdline) {
    std::string_view name = comm;
    if (CommMayBeCut(comm) && cmdline) {
        const std::string_view base = ArgvZeroBase(*cmdline);
        if (base.size() > comm.size() && base.substr(0, comm.size()) == comm) name = base;
    }
    return SanitizeName(DropExeSuffix(std::string(name)));
}

namespace {

// Takes the first character of each text and tells whether they are the same
// without regard to letter case: a of a comm as the process's name shows it,
// b of a name as given.
bool SameFirstChar(std::string_view& comm, std::string_view& name) {
    const Utf8Char a = DecodeUtf8(comm), b = DecodeUtf8(name);
    comm.remove_prefix(a.length);
    name.remove_prefix(b.length);
    return b.valid && FoldCase(ShownChar(a)) == FoldCase(b.code);
}

// Whether the name made of all of comm is name.
bool WholeCommIs(std::string_view comm, std::string_view name) {
    while (!comm.empty() && !name.empty()) {
        if (!SameFirstChar(comm, name)) return false;
    }
    return comm.empty() && name.empty();
}

bool IsExeSuffix(std::string_view text) {
    return text.size() == 4 && text[0] == '.' && AsciiLower(text[1]) == 'e' &&
           AsciiLower(text[2]) == 'x' && AsciiLower(text[3]) == 'e';
}

} // namespace

bool CommCouldMatch(std::string_view comm, std::string_view name) {
    if (!CommMayBeCut(comm)) {
        // The name is comm, less a final ".exe", with each character that is
        // not safe made "?".
        if (WholeCommIs(comm, name)) return true;
        return comm.size() >= 4 && IsExeSuffix(comm.substr(comm.size() - 4)) &&
               WholeCommIs(comm.substr(0, comm.size() - 4), name);
    }
    // A name made from a cut comm keeps every character that starts in its
    // first 11 bytes (15 less a dropped ".exe"): those must be name's first.
    constexpr std::size_t Kept = CommLimit - 4;
    std::string_view rest = comm;
    while (comm.size() - rest.size() < Kept) {
        if (name.empty() || !SameFirstChar(rest, name)) return false;
    }
    return true;
}

} // namespace Velkaro::Linux
