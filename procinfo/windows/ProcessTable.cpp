// The process table from Windows.
//
// A look-up takes one snapshot of the whole table with
// NtQuerySystemInformation(SystemProcessInformation): names, identifiers and
// every figure but the priority class. Taking the sample then opens the
// process to read its priority class and creation time, the live read at which
// a process that has exited since the snapshot fails.
#include "../ProcessName.h"
#include "../ProcessSample.h"

#include <windows.h>
#include <winternl.h>

#include <cerrno>
#include <vector>

namespace Velkaro {

FailureKind KindOfErrno(int error) {
    // OpenProcess on an identifier no process holds any more.
    return error == ERROR_INVALID_PARAMETER ? FailureKind::Ended : FailureKind::Other;
}

namespace {

std::string Utf8(const wchar_t* text, int length) {
    if (text == nullptr || length <= 0) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

std::string NameOf(const SYSTEM_PROCESS_INFORMATION& entry) {
    const auto id = reinterpret_cast<ULONG_PTR>(entry.UniqueProcessId);
    if (entry.ImageName.Buffer == nullptr || entry.ImageName.Length == 0)
        return id == 0 ? "Idle" : "";
    std::string name = Utf8(entry.ImageName.Buffer, entry.ImageName.Length / 2);
    const auto slash = name.find_last_of("\\/");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    return SanitizeName(DropExeSuffix(std::move(name)));
}

ProcessFigures FiguresOf(const SYSTEM_PROCESS_INFORMATION& entry) {
    const VM_COUNTERS& memory = entry.VirtualMemoryCounters;
    ProcessFigures figures;
    // Private bytes; some systems leave PrivatePageCount empty and count the
    // same commit charge as PagefileUsage.
    figures.PrivateMemorySize = static_cast<std::int64_t>(
        entry.PrivatePageCount != 0 ? entry.PrivatePageCount : memory.PagefileUsage);
    figures.Threads = static_cast<std::int32_t>(entry.NumberOfThreads);
    figures.Handles = static_cast<std::int32_t>(entry.HandleCount);
    figures.WorkingSet = static_cast<std::int64_t>(memory.WorkingSetSize);
    figures.VMemSize = static_cast<std::int64_t>(memory.VirtualSize);
    figures.PeakVMemSize = static_cast<std::int64_t>(memory.PeakVirtualSize);
    return figures;
}

// One snapshot of the process table, each entry handed to visit.
template <class Visit> Result<bool> ForEachProcess(Visit&& visit) {
    ULONG size = 1 << 18;
    std::vector<unsigned char> buffer;
    NTSTATUS status;
    do {
        buffer.resize(size);
        status = ::NtQuerySystemInformation(SystemProcessInformation, buffer.data(), size, &size);
        size += 1 << 16;                                    // the table may grow between two calls
    } while (status == static_cast<NTSTATUS>(0xC0000004L)); // STATUS_INFO_LENGTH_MISMATCH
    if (!NT_SUCCESS(status)) {
        Failure failure =
            MakeFailure(static_cast<int>(::RtlNtStatusToDosError(status)), "cannot list processes");
        failure.kind = FailureKind::Other;
        return failure;
    }
    for (std::size_t offset = 0;;) {
        const auto& entry =
            *reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(buffer.data() + offset);
        visit(entry);
        if (entry.NextEntryOffset == 0) break;
        offset += entry.NextEntryOffset;
    }
    return true;
}

Failure EndedFailure(std::int32_t pid) {
    return ProcessEnded(pid, ERROR_INVALID_PARAMETER);
}

// What is read of a process when its sample is taken: the priority class and
// the creation time, which with the identifier tells it from a later process
// given the same identifier.
struct LiveFields {
    PriorityClass priority = PriorityClass::Normal;
    std::uint64_t startTime = 0;
};

Result<PriorityClass> PriorityOf(std::int32_t pid, DWORD priority, DWORD error) {
    switch (priority) {
    case IDLE_PRIORITY_CLASS:
        return PriorityClass::Idle;
    case BELOW_NORMAL_PRIORITY_CLASS:
        return PriorityClass::BelowNormal;
    case NORMAL_PRIORITY_CLASS:
        return PriorityClass::Normal;
    case ABOVE_NORMAL_PRIORITY_CLASS:
        return PriorityClass::AboveNormal;
    case HIGH_PRIORITY_CLASS:
        return PriorityClass::High;
    case REALTIME_PRIORITY_CLASS:
        return PriorityClass::RealTime;
    default: {
        Failure failure = MakeFailure(static_cast<int>(error), "priority class of " + ToText(pid));
        failure.kind = FailureKind::Other;
        return failure;
    }
    }
}

Result<LiveFields> ReadLive(std::int32_t pid) {
    const HANDLE process =
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        const DWORD error = ::GetLastError();
        return MakeFailure(static_cast<int>(error), "cannot open process " + ToText(pid));
    }
    DWORD exitCode = 0;
    const bool running = ::GetExitCodeProcess(process, &exitCode) && exitCode == STILL_ACTIVE;
    const DWORD priority = running ? ::GetPriorityClass(process) : 0;
    const DWORD error = ::GetLastError();
    FILETIME creation{}, exited{}, kernel{}, user{};
    const bool timed = running && ::GetProcessTimes(process, &creation, &exited, &kernel, &user);
    const DWORD timesError = ::GetLastError();
    ::CloseHandle(process);
    if (!running) return EndedFailure(pid);
    auto priorityClass = PriorityOf(pid, priority, error);
    if (!priorityClass) return priorityClass.failure();
    if (!timed) {
        Failure failure =
            MakeFailure(static_cast<int>(timesError), "creation time of " + ToText(pid));
        failure.kind = FailureKind::Other;
        return failure;
    }
    return LiveFields{*priorityClass, (static_cast<std::uint64_t>(creation.dwHighDateTime) << 32) |
                                          creation.dwLowDateTime};
}

} // namespace

struct ProcessTable::Impl {};

ProcessTable::ProcessTable(std::string) : impl_(std::make_unique<Impl>()) {}
ProcessTable::~ProcessTable() = default;
ProcessTable::ProcessTable(ProcessTable&&) noexcept = default;
ProcessTable& ProcessTable::operator=(ProcessTable&&) noexcept = default;

Result<std::vector<Process>> ProcessTable::GetProcesses() const {
    std::vector<Process> processes;
    const auto listed = ForEachProcess([&](const SYSTEM_PROCESS_INFORMATION& entry) {
        processes.push_back(
            Process{static_cast<std::int32_t>(reinterpret_cast<ULONG_PTR>(entry.UniqueProcessId)),
                    NameOf(entry), std::nullopt});
    });
    if (!listed) return listed.failure();
    return processes;
}

Result<std::vector<Process>> ProcessTable::GetProcessesByName(std::string_view name) const {
    std::vector<Process> processes;
    if (name.empty()) return processes;
    const auto listed = ForEachProcess([&](const SYSTEM_PROCESS_INFORMATION& entry) {
        std::string actual = NameOf(entry);
        if (!SameProcessName(actual, name)) return;
        processes.push_back(
            Process{static_cast<std::int32_t>(reinterpret_cast<ULONG_PTR>(entry.UniqueProcessId)),
                    std::move(actual), Result<ProcessFigures>(FiguresOf(entry))});
    });
    if (!listed) return listed.failure();
    return processes;
}

std::optional<Process> ProcessTable::GetProcessInfo(std::string_view name, std::int32_t id) const {
    if (id < 0 || name.empty()) return std::nullopt;
    const auto found = GetProcessesByName(name);
    if (!found) return std::nullopt;
    for (const Process& process : *found) {
        if (process.Id == id) return process;
    }
    return std::nullopt;
}

Result<ProcessSample> ProcessTable::ReadSample(const Process& process) const {
    const auto live = ReadLive(process.Id);
    if (!live) return live.failure();
    std::optional<Result<ProcessFigures>> figures = process.Snapshot;
    if (!figures) {
        ForEachProcess([&](const SYSTEM_PROCESS_INFORMATION& entry) {
            if (static_cast<std::int32_t>(reinterpret_cast<ULONG_PTR>(entry.UniqueProcessId)) ==
                process.Id) {
                figures = Result<ProcessFigures>(FiguresOf(entry));
            }
        });
        if (!figures) return EndedFailure(process.Id);
    }
    if (!figures->ok()) return figures->failure();
    return MakeSample(process.Id, live->priority, **figures, live->startTime);
}

ProcessTable::Following ProcessTable::FollowProcessEvents(int) {
    return Mode();
}

// Windows has no process events to follow, so there is no choice of mode to
// tell: the note is empty and the console logger says nothing of it (its
// standard output and error are often one file there, with the banner).
ProcessTable::Following ProcessTable::Mode() const {
    return {false, {}, 0};
}

} // namespace Velkaro
