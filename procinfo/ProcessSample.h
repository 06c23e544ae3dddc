// The process table: finding processes, reading their figures, and the text
// form in which every figure and time stamp is written.
//
// This header is all that callers see of the operating system's processes; the
// backend behind ProcessTable lives in one folder per operating system.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace Velkaro {

// The six scheduling priority classes, in rising order.
enum class PriorityClass { Idle, BelowNormal, Normal, AboveNormal, High, RealTime };

std::string_view PriorityName(PriorityClass priority);

// Why a read failed. Callers act on the kind: a process that has ended is an
// ordinary event while watching; anything else (access refused, unreadable or
// malformed content) is a real error.
enum class FailureKind { Ended, Other };

struct Failure {
    FailureKind kind = FailureKind::Other;
    int error = 0;       // errno, or 0 when the content was at fault
    std::string message; // for a person: what failed and why
};

// Maps an errno from reading a process's files to the kind of failure. The one
// place where errno values are given a meaning.
FailureKind KindOfErrno(int error);
Failure MakeFailure(int error, std::string_view what);
// The failure of a process that has ended, with the backend's own error code.
Failure ProcessEnded(std::int32_t id, int error);

// A value or the failure that prevented it.
template <class T> class Result {
public:
    Result(T value) : state_(std::move(value)) {}
    Result(Failure failure) : state_(std::move(failure)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    const Failure& failure() const { return std::get<1>(state_); }

private:
    std::variant<T, Failure> state_;
};

// The figures a look-up takes of a process; everything but the identifier and
// the priority class, which is read live when the sample is taken. What each
// figure is, and where it stands in the logs and the list, is told in
// procinfo/Figures.h.
struct ProcessFigures {
    std::int64_t PrivateMemorySize = 0; // bytes
    std::int64_t Threads = 0;
    std::int64_t Handles = 0;
    std::int64_t WorkingSet = 0;   // bytes
    std::int64_t VMemSize = 0;     // bytes
    std::int64_t PeakVMemSize = 0; // bytes
};

// The eight figures of one process: its identifier, its priority class and
// the figures of its look-up.
struct ProcessSample : ProcessFigures {
    std::int32_t Id = 0;
    PriorityClass Priority = PriorityClass::Normal;
    // When the process started, in the system's own units (clock ticks since
    // boot on Linux, 100 ns since 1601 on Windows). With Id it is the
    // process's identity: a later process that is given the same identifier
    // has a later start (on Linux a later clock tick of 10 ms: two processes
    // of one identifier within one tick are not told apart). Not one of the
    // figures shown or logged.
    std::uint64_t StartTime = 0;
};

// The sample of a process from its live priority class and its look-up's figures.
ProcessSample MakeSample(std::int32_t id, PriorityClass priority, const ProcessFigures& figures,
                         std::uint64_t startTime);

// A process found by a look-up. A look-up by name or identifier also holds the
// figures of its snapshot (or why they could not be read); the list of all
// processes holds names only.
struct Process {
    std::int32_t Id = 0;
    std::string Name;
    std::optional<Result<ProcessFigures>> Snapshot;
};

class ProcessTable {
public:
    // root is where the process table is found; tests point it at a fake tree.
    // An empty root means the system's own.
    explicit ProcessTable(std::string root = {});
    ~ProcessTable();
    ProcessTable(ProcessTable&&) noexcept;
    ProcessTable& operator=(ProcessTable&&) noexcept;
    ProcessTable(const ProcessTable&) = delete;
    ProcessTable& operator=(const ProcessTable&) = delete;

    // How look-ups by name find their processes, for a person to see.
    struct Following {
        bool events = false;     // following the process events, else scanning
        std::string note;        // what runs, and why not events where they cannot;
                                 // empty where there is no choice to tell
        std::uint64_t scans = 0; // scans of the whole table made for the events; on
                                 // Windows, every snapshot of the table taken
    };

    // Lets look-ups by name follow the operating system's process events
    // where this program may receive them: one scan to start from, then the
    // events keep every live process's name, and a look-up by name reads only
    // the processes of that name. Where they cannot be had, or for a table
    // that is not the system's, look-ups scan the table as before.
    // receiveBuffer: bytes of events held between two look-ups (0: default).
    Following FollowProcessEvents(int receiveBuffer = 0);
    Following Mode() const;

    // Every running process, names only, in no particular order.
    Result<std::vector<Process>> GetProcesses() const;

    // Every running process whose name equals name without regard to letter
    // case; empty when none does.
    Result<std::vector<Process>> GetProcessesByName(std::string_view name) const;

    // The sample of a process found by a look-up. The priority class is read
    // at this moment: a process that has ended since fails with Ended.
    Result<ProcessSample> ReadSample(const Process& process) const;

    // The running process with this name and identifier, or none, also when
    // the look-up fails.
    std::optional<Process> GetProcessInfo(std::string_view name, std::int32_t id) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Names are compared without regard to letter case: character by character,
// each folded by Unicode simple case folding, so "ÄPP" is "äpp". A byte that is
// not UTF-8 equals only itself.
bool SameProcessName(std::string_view a, std::string_view b);

// Text forms: plain decimal digits, the priority class's name, and the local
// date and time of a log line: the locale's short date and long time where
// they read back, else ISO 8601 (procinfo/TimeStamp.h), in the form chosen
// once, when the program writes its first time stamp.
std::string ToText(std::int64_t value);
std::string ToText(PriorityClass priority);
std::string TimeStampText(std::time_t when);
std::string NowText();

// Parses a decimal int32 as a process identifier: digits only, nothing else.
std::optional<std::int32_t> ParseProcessId(std::string_view text);

} // namespace Velkaro
