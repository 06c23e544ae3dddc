#include "ParserChecks.h"

#include "procinfo/ProcessName.h"
#include "procinfo/linux/ProcParse.h"

#include <cstdlib>

namespace Velkaro::Fuzz {
namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

// Valid UTF-8 without control characters: SanitizeName leaves it as it is.
bool IsSafeName(std::string_view name) {
    return SanitizeName(name) == name;
}

} // namespace

void CheckStat(std::string_view input) {
    const auto stat = Linux::ParseStat(input);
    if (!stat) {
        Require(stat.failure().kind == FailureKind::Other);
        return;
    }
    Require(stat->nice >= -20 && stat->nice <= 19);
    (void)Linux::PriorityOf(stat->policy, stat->nice);
}

void CheckStatus(std::string_view input) {
    const auto status = Linux::ParseStatus(input);
    if (!status) {
        Require(status.failure().kind == FailureKind::Other);
        return;
    }
    const ProcessFigures figures = Linux::FiguresOf(*status, 0);
    Require(status->threads >= 0);
    Require(figures.WorkingSet >= 0 && figures.VMemSize >= 0 && figures.PeakVMemSize >= 0);
    Require(figures.PrivateMemorySize >= 0);
}

void CheckName(std::string_view input) {
    const auto split = input.find('\n');
    std::string_view comm = input.substr(0, split);
    if (comm.size() > 63) comm = comm.substr(0, 63);
    const std::optional<std::string_view> cmdline =
        split == std::string_view::npos ? std::nullopt : std::optional(input.substr(split + 1));
    const std::string name = Linux::NameFromComm(comm, cmdline);
    Require(IsSafeName(name));
    Require(SameProcessName(name, name));
    // A scan must never pass over the process it is looking for.
    Require(Linux::CommCouldMatch(comm, name));
}

} // namespace Velkaro::Fuzz
