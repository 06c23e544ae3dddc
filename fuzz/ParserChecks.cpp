#include "ParserChecks.h"

#include "procinfo/ProcessName.h"
#include "procinfo/linux/ProcParse.h"

#include <cstdlib>
#include <string>

namespace Velkaro::Fuzz {
namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

// Valid UTF-8 without control characters: SanitizeName leaves it as it is.
bool IsSafeName(std::string_view name) {
    return SanitizeName(name) == name;
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The name in another letter case: every character case-folded, which may
// change its length in bytes ("ẞ" to "ß", the Kelvin sign to "k").
std::string Folded(std::string_view name) {
    std::string out;
    while (!name.empty()) {
        const Utf8Char c = DecodeUtf8(name);
        AppendUtf8(out, FoldCase(c.code));
        name.remove_prefix(c.length);
    }
    return out;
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
    // A scan must never pass over the process it is looking for, whatever
    // the letter case it is asked for in.
    Require(Linux::CommCouldMatch(comm, name));
    const std::string folded = Folded(name);
    Require(IsSafeName(folded));
    Require(SameProcessName(name, folded) && SameProcessName(folded, name));
    Require(Linux::CommCouldMatch(comm, folded));
}

} // namespace Velkaro::Fuzz
