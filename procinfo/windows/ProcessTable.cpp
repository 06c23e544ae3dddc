// The process table from Windows.
//
// A look-up by name takes one snapshot of the whole table with
// NtQuerySystemInformation(SystemProcessInformation): names, identifiers and
// every figure but the priority class. A look-up by identifier (a watched
// row at each refresh) opens that one process instead and reads its name and
// figures from it, taking the snapshot only where the process cannot be read
// so. Taking the sample then opens the process to read its priority class and
// creation time, the live read at which a process that has exited since the
// look-up fails.
//
// A table given a root is a recorded one, read from the file ROOT\table at
// every look-up: how tests show the window processes Windows cannot make
// here (seven-digit identifiers, sizes near a terabyte).
#include "../ProcessName.h"
#include "../ProcessSample.h"
#include "Utf16.h"

#include <windows.h>
#include <winternl.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <vector>

// In ntdll, not declared by every SDK's headers: the process's threads one
// after another, each opened with the access asked for.
extern "C" NTSTATUS NTAPI NtGetNextThread(HANDLE process, HANDLE thread, ACCESS_MASK access,
                                          ULONG attributes, ULONG flags, PHANDLE next);

namespace Velkaro {

FailureKind KindOfErrno(int error) {
    // OpenProcess on an identifier no process holds any more.
    return error == ERROR_INVALID_PARAMETER ? FailureKind::Ended : FailureKind::Other;
}

namespace {

// A process's name from its image's file name or path.
std::string NameOfImage(std::wstring_view image) {
    std::string name = Narrow(image);
    const auto slash = name.find_last_of("\\/");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    return SanitizeName(DropExeSuffix(std::move(name)));
}

std::string NameOf(const SYSTEM_PROCESS_INFORMATION& entry) {
    const auto id = reinterpret_cast<ULONG_PTR>(entry.UniqueProcessId);
    if (entry.ImageName.Buffer == nullptr || entry.ImageName.Length == 0)
        return id == 0 ? "Idle" : "";
    return NameOfImage(std::wstring_view(entry.ImageName.Buffer, entry.ImageName.Length / 2));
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

// A process handle, closed when it goes.
class ProcessHandle {
public:
    explicit ProcessHandle(HANDLE handle) : handle_(handle) {}
    ~ProcessHandle() {
        if (handle_ != nullptr) ::CloseHandle(handle_);
    }
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    HANDLE get() const { return handle_; }
    void Reset(HANDLE handle) {
        if (handle_ != nullptr) ::CloseHandle(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_;
};

std::optional<std::int32_t> ThreadCount(HANDLE process) {
    constexpr auto NoMoreEntries = static_cast<NTSTATUS>(0x8000001AL);
    std::int32_t count = 0;
    ProcessHandle thread(nullptr);
    for (;;) {
        HANDLE next = nullptr;
        const NTSTATUS status =
            ::NtGetNextThread(process, thread.get(), THREAD_QUERY_LIMITED_INFORMATION, 0, 0, &next);
        if (status == NoMoreEntries) return count;
        if (!NT_SUCCESS(status)) return std::nullopt;
        thread.Reset(next);
        ++count;
    }
}

// What opening the process by its identifier found.
enum class Direct { Found, Gone, Unknown };

// The running process with this identifier and name, read from the process
// itself. Unknown where it cannot be read so (no access, a process without
// an image such as the system's own): the snapshot then tells.
Direct FindDirectly(std::string_view name, std::int32_t id, std::optional<Process>& found) {
    if (id <= 0) return Direct::Unknown; // the idle process cannot be opened
    const ProcessHandle process(
        ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                      static_cast<DWORD>(id)));
    if (process.get() == nullptr)
        return ::GetLastError() == ERROR_INVALID_PARAMETER ? Direct::Gone : Direct::Unknown;
    DWORD exitCode = 0;
    if (!::GetExitCodeProcess(process.get(), &exitCode)) return Direct::Unknown;
    if (exitCode != STILL_ACTIVE) return Direct::Gone;
    std::wstring image(MAX_PATH, L'\0');
    for (;;) {
        auto size = static_cast<DWORD>(image.size());
        if (::QueryFullProcessImageNameW(process.get(), 0, image.data(), &size)) {
            image.resize(size);
            break;
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || image.size() > 32768)
            return Direct::Unknown;
        image.resize(image.size() * 2);
    }
    std::string actual = NameOfImage(image);
    if (!SameProcessName(actual, name)) return Direct::Gone;
    VM_COUNTERS memory{};
    if (!NT_SUCCESS(::NtQueryInformationProcess(process.get(), ProcessVmCounters, &memory,
                                                sizeof memory, nullptr)))
        return Direct::Unknown;
    DWORD handles = 0;
    if (!::GetProcessHandleCount(process.get(), &handles)) return Direct::Unknown;
    const auto threads = ThreadCount(process.get());
    if (!threads) return Direct::Unknown;
    ProcessFigures figures;
    // The commit charge, which the snapshot counts as private bytes too.
    figures.PrivateMemorySize = static_cast<std::int64_t>(memory.PagefileUsage);
    figures.Threads = *threads;
    figures.Handles = static_cast<std::int32_t>(handles);
    figures.WorkingSet = static_cast<std::int64_t>(memory.WorkingSetSize);
    figures.VMemSize = static_cast<std::int64_t>(memory.VirtualSize);
    figures.PeakVMemSize = static_cast<std::int64_t>(memory.PeakVirtualSize);
    found = Process{id, std::move(actual), Result<ProcessFigures>(figures)};
    return Direct::Found;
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

// A process of a recorded table: a line of tab-separated fields, the
// identifier, the name, the priority class (0 for Idle to 5 for RealTime),
// the private bytes, threads, handles, working set, virtual size, peak
// virtual size and the start time. A process not in the file has ended.
struct Recorded {
    std::int32_t id = 0;
    std::string name;
    PriorityClass priority = PriorityClass::Normal;
    ProcessFigures figures;
    std::uint64_t start = 0;
};

template <class T> bool ReadField(std::string_view& line, T& value) {
    const std::size_t tab = line.find('\t');
    const std::string_view field = line.substr(0, tab);
    line = tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1);
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    return error == std::errc() && end == field.data() + field.size();
}

Result<std::vector<Recorded>> ReadRecorded(const std::string& root) {
    std::ifstream file(std::filesystem::path(Wide(root)) / L"table");
    if (!file) return MakeFailure(ERROR_FILE_NOT_FOUND, "cannot read the recorded table " + root);
    std::vector<Recorded> processes;
    for (std::string text; std::getline(file, text);) {
        std::string_view line = text;
        Recorded process;
        int priority = 0;
        ProcessFigures& f = process.figures;
        bool read = ReadField(line, process.id);
        const std::size_t tab = line.find('\t');
        process.name = std::string(line.substr(0, tab));
        line = tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1);
        read = read && ReadField(line, priority) && priority >= 0 && priority <= 5 &&
               ReadField(line, f.PrivateMemorySize) && ReadField(line, f.Threads) &&
               ReadField(line, f.Handles) && ReadField(line, f.WorkingSet) &&
               ReadField(line, f.VMemSize) && ReadField(line, f.PeakVMemSize) &&
               ReadField(line, process.start) && line.empty();
        if (!read) {
            Failure failure = MakeFailure(0, "a malformed line in the recorded table " + root);
            failure.kind = FailureKind::Other;
            return failure;
        }
        process.priority = static_cast<PriorityClass>(priority);
        processes.push_back(std::move(process));
    }
    return processes;
}

} // namespace

struct ProcessTable::Impl {
    std::string root; // a recorded table's folder; empty for the system's
    // Snapshots of the whole table taken so far.
    mutable std::atomic<std::uint64_t> scans{0};
};

ProcessTable::ProcessTable(std::string root) : impl_(std::make_unique<Impl>()) {
    impl_->root = std::move(root);
}
ProcessTable::~ProcessTable() = default;
ProcessTable::ProcessTable(ProcessTable&&) noexcept = default;
ProcessTable& ProcessTable::operator=(ProcessTable&&) noexcept = default;

Result<std::vector<Process>> ProcessTable::GetProcesses() const {
    std::vector<Process> processes;
    if (!impl_->root.empty()) {
        auto recorded = ReadRecorded(impl_->root);
        if (!recorded) return recorded.failure();
        for (Recorded& process : *recorded)
            processes.push_back(Process{process.id, std::move(process.name), std::nullopt});
        return processes;
    }
    ++impl_->scans;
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
    if (!impl_->root.empty()) {
        auto recorded = ReadRecorded(impl_->root);
        if (!recorded) return recorded.failure();
        for (Recorded& process : *recorded) {
            if (SameProcessName(process.name, name))
                processes.push_back(Process{process.id, std::move(process.name),
                                            Result<ProcessFigures>(process.figures)});
        }
        return processes;
    }
    ++impl_->scans;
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
    std::optional<Process> direct;
    switch (impl_->root.empty() ? FindDirectly(name, id, direct) : Direct::Unknown) {
    case Direct::Found:
        return direct;
    case Direct::Gone:
        return std::nullopt;
    case Direct::Unknown:
        break;
    }
    const auto found = GetProcessesByName(name);
    if (!found) return std::nullopt;
    for (const Process& process : *found) {
        if (process.Id == id) return process;
    }
    return std::nullopt;
}

Result<ProcessSample> ProcessTable::ReadSample(const Process& process) const {
    if (!impl_->root.empty()) {
        const auto recorded = ReadRecorded(impl_->root);
        if (!recorded) return recorded.failure();
        for (const Recorded& live : *recorded) {
            if (live.id == process.Id && SameProcessName(live.name, process.Name))
                return MakeSample(live.id, live.priority,
                                  process.Snapshot && process.Snapshot->ok() ? **process.Snapshot
                                                                             : live.figures,
                                  live.start);
        }
        return EndedFailure(process.Id);
    }
    const auto live = ReadLive(process.Id);
    if (!live) return live.failure();
    std::optional<Result<ProcessFigures>> figures = process.Snapshot;
    if (!figures) {
        ++impl_->scans;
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
// standard output and error are often one file there, with the banner). The
// scans are the snapshots of the whole table taken so far.
ProcessTable::Following ProcessTable::Mode() const {
    return {false, {}, impl_->scans.load()};
}

} // namespace Velkaro
