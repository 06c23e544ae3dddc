// The process table from /proc.
//
// A look-up walks the pid folders of /proc and matches on comm; for a match it
// reads status and the descriptor count (the look-up's snapshot). Taking the
// sample then reads stat, the live read of the priority class and of the start
// time that tells the process from a later one with its identifier. Every file is
// opened relative to one held descriptor of the /proc root.
//
// Following the process events, the walk is made once, to start from, and
// again only when the events may have left the index of names wrong; a
// look-up by name then reads only the processes the index holds under it.
#include "../ProcessSample.h"
#include "ProcParse.h"
#include "ProcessEvents.h"
#include "ProcessIndex.h"
#include "UniqueFd.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <optional>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace Velkaro {

FailureKind KindOfErrno(int error) {
    // The files of a process vanish with it: ENOENT for a path that is gone,
    // ESRCH for a file opened just before the process was reaped.
    return (error == ENOENT || error == ESRCH) ? FailureKind::Ended : FailureKind::Other;
}

using Linux::UniqueFd;

namespace {

constexpr const char* DefaultRoot = "/proc";

// "PID/file" without allocating.
class PidPath {
public:
    PidPath(std::int32_t pid, std::string_view file) {
        auto [end, ec] = std::to_chars(buffer_, buffer_ + 16, pid);
        (void)ec;
        *end++ = '/';
        const std::size_t room = sizeof buffer_ - 1 - static_cast<std::size_t>(end - buffer_);
        const std::size_t length = file.size() < room ? file.size() : room;
        for (std::size_t i = 0; i < length; ++i)
            *end++ = file[i];
        *end = '\0';
    }
    const char* c_str() const { return buffer_; }

private:
    char buffer_[48];
};

// The whole content of a file below dir. A /proc file hands over all it has
// in one read when the buffer is large enough, as a regular file does: a short
// read is the end. The common case is that one read, into the stack buffer; a
// file that fills it is read on into the heap, so none is ever cut short (a
// status with thousands of supplementary groups is longer than 8 KiB).
template <std::size_t N> class FileText {
public:
    // 0, or the errno of the failure. With stop, reading ends as soon as the
    // text holds that byte: what lies beyond it is not needed.
    int Read(int dir, const char* path, std::optional<char> stop = std::nullopt) {
        length_ = 0;
        onHeap_ = false;
        UniqueFd fd(::openat(dir, path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
        if (!fd.valid()) return errno;
        char* buffer = stack_;
        std::size_t capacity = N;
        for (;;) {
            const std::size_t wanted = capacity - length_;
            const ssize_t got = ::read(fd.get(), buffer + length_, wanted);
            if (got < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            const char* added = buffer + length_;
            length_ += static_cast<std::size_t>(got);
            if (static_cast<std::size_t>(got) < wanted) return 0; // all there is
            if (stop && std::memchr(added, *stop, static_cast<std::size_t>(got)) != nullptr)
                return 0;
            if (!onHeap_) heap_.assign(stack_, length_);
            onHeap_ = true;
            capacity *= 2;
            heap_.resize(capacity);
            buffer = heap_.data();
        }
    }
    std::string_view text() const { return {onHeap_ ? heap_.data() : stack_, length_}; }

private:
    char stack_[N];
    std::string heap_;
    bool onHeap_ = false;
    std::size_t length_ = 0;
};

bool IsPidName(const char* name) {
    if (*name < '1' || *name > '9') return false;
    for (; *name; ++name) {
        if (*name < '0' || *name > '9') return false;
    }
    return true;
}

// Calls visit(pid) for every numeric entry of the open folder dir.
template <class Visit> int ForEachPid(int dir, Visit&& visit) {
    if (::lseek(dir, 0, SEEK_SET) < 0) return errno;
    alignas(dirent64) char buffer[32768];
    for (;;) {
        const ssize_t got = ::getdents64(dir, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (got == 0) return 0;
        for (ssize_t offset = 0; offset < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
            offset += entry->d_reclen;
            if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
            if (!IsPidName(entry->d_name)) continue;
            std::int32_t pid = 0;
            const char* end = entry->d_name;
            while (*end)
                ++end;
            auto [stop, ec] = std::from_chars(entry->d_name, end, pid);
            if (ec != std::errc() || stop != end) continue;
            visit(pid);
        }
    }
}

// Number of entries of a folder, less "." and "..".
long CountEntries(int dir, const char* path) {
    UniqueFd fd(::openat(dir, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return -errno;
    alignas(dirent64) char buffer[8192];
    long count = 0;
    for (;;) {
        const ssize_t got = ::getdents64(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        if (got == 0) return count;
        for (ssize_t offset = 0; offset < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
            offset += entry->d_reclen;
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") ++count;
        }
    }
}

Failure EndedFailure(std::int32_t pid) {
    return ProcessEnded(pid, ESRCH);
}

} // namespace

struct ProcessTable::Impl {
    // The process events and the index they keep.
    struct Events {
        Linux::ProcessEvents source;
        Linux::ProcessIndex index;
        std::uint64_t scans = 0;
    };

    std::string root;
    std::unique_ptr<Events> events;
    std::string scanningNote = "scanning the process table at every look-up";
    UniqueFd rootFd;
    int openError = 0;
    bool isProcfs = false;
    // Whether st_size of a process's fd folder is its number of descriptors
    // (Linux 6.2 and later): then 0 is 0, and the folder, which only its owner
    // may list, is never listed.
    bool sizeCountsDescriptors = false;

    explicit Impl(std::string rootPath) : root(std::move(rootPath)) {
        if (root.empty()) root = DefaultRoot;
        Open();
    }

    void Open() {
        rootFd.reset(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        openError = rootFd.valid() ? 0 : errno;
        struct statfs info {};
        isProcfs = rootFd.valid() && ::fstatfs(rootFd.get(), &info) == 0 &&
                   info.f_type == PROC_SUPER_MAGIC;
        // The program holds at least the root's descriptor: a kernel that
        // counts shows a size above 0 for its own folder.
        struct stat own {};
        sizeCountsDescriptors =
            isProcfs && ::fstatat(rootFd.get(), "self/fd", &own, 0) == 0 && own.st_size > 0;
    }

    // The root's descriptor, opened again if it could not be opened before.
    Result<int> Root() {
        if (!rootFd.valid()) Open();
        if (!rootFd.valid()) {
            Failure failure = MakeFailure(openError, "cannot open " + root);
            failure.kind = FailureKind::Other;
            return failure;
        }
        return rootFd.get();
    }

    std::string NameOf(std::int32_t pid, std::string_view comm) const {
        if (!Linux::CommMayBeCut(comm)) return Linux::NameFromComm(comm, std::nullopt);
        // Only argv[0] is wanted: the reading ends at its NUL.
        FileText<4096> cmdline;
        if (cmdline.Read(rootFd.get(), PidPath(pid, "cmdline").c_str(), '\0') != 0 ||
            cmdline.text().empty())
            return Linux::NameFromComm(comm, std::nullopt);
        return Linux::NameFromComm(comm, cmdline.text());
    }

    // The look-up's snapshot of a process: status and the descriptor count.
    // nullopt when pid is a thread that is not its group's leader.
    std::optional<Result<ProcessFigures>> ReadFigures(std::int32_t pid) const {
        FileText<8192> text;
        if (const int error = text.Read(rootFd.get(), PidPath(pid, "status").c_str()))
            return Result<ProcessFigures>(MakeFailure(error, "status of " + ToText(pid)));
        return FiguresOf(pid, Linux::ParseStatus(text.text()));
    }

    std::optional<Result<ProcessFigures>>
    FiguresOf(std::int32_t pid, const Result<Linux::StatusFields>& status) const {
        if (!status) return Result<ProcessFigures>(status.failure());
        if (status->tgid != pid) return std::nullopt;
        if (Linux::IsEndedState(status->state)) return Result<ProcessFigures>(EndedFailure(pid));
        const auto handles = CountDescriptors(pid);
        if (!handles) return Result<ProcessFigures>(handles.failure());
        return Result<ProcessFigures>(Linux::FiguresOf(*status, *handles));
    }

    Result<std::int32_t> CountDescriptors(std::int32_t pid) const {
        const PidPath path(pid, "fd");
        struct stat info {};
        if (::fstatat(rootFd.get(), path.c_str(), &info, 0) != 0) {
            return MakeFailure(errno, "descriptors of " + ToText(pid));
        }
        if (sizeCountsDescriptors) return static_cast<std::int32_t>(info.st_size);
        const long count = CountEntries(rootFd.get(), path.c_str());
        if (count < 0)
            return MakeFailure(static_cast<int>(-count), "descriptors of " + ToText(pid));
        return static_cast<std::int32_t>(count);
    }

    // A process found by a look-up by name or identifier, with its snapshot;
    // nullopt when it is not a running process (gone, a zombie, a thread).
    std::optional<Process> Found(std::int32_t pid, std::string name) const {
        return Found(pid, std::move(name), ReadFigures(pid));
    }

    static std::optional<Process> Found(std::int32_t pid, std::string name,
                                        std::optional<Result<ProcessFigures>> figures) {
        if (!figures) return std::nullopt;
        if (!figures->ok() && figures->failure().kind == FailureKind::Ended) return std::nullopt;
        return Process{pid, std::move(name), std::move(*figures)};
    }

    // The look-up of one identifier. status names the process as comm does and
    // holds the figures, so comm is read only where status escaped the name.
    std::optional<Process> FoundById(std::int32_t pid, std::string_view name) const {
        FileText<8192> text;
        if (text.Read(rootFd.get(), PidPath(pid, "status").c_str()) == 0) {
            const auto status = Linux::ParseStatus(text.text());
            if (status && !status->name.empty() &&
                status->name.find('\\') == std::string_view::npos) {
                if (!Linux::CommCouldMatch(status->name, name)) return std::nullopt;
                std::string actual = NameOf(pid, status->name);
                if (!SameProcessName(actual, name)) return std::nullopt;
                return Found(pid, std::move(actual), FiguresOf(pid, status));
            }
        }
        auto actual = MatchName(pid, name);
        if (!actual) return std::nullopt;
        return Found(pid, std::move(*actual));
    }

    // The name of pid if it could be named name, else nullopt.
    std::optional<std::string> MatchName(std::int32_t pid, std::string_view name) const {
        FileText<64> text;
        if (text.Read(rootFd.get(), PidPath(pid, "comm").c_str()) != 0) return std::nullopt;
        const auto comm = Linux::TrimComm(text.text());
        if (!Linux::CommCouldMatch(comm, name)) return std::nullopt;
        std::string actual = NameOf(pid, comm);
        if (!SameProcessName(actual, name)) return std::nullopt;
        return actual;
    }

    // Every running process with its name: comm from stat, which also holds
    // the state, so a zombie is left out.
    Result<std::vector<Process>> ListAll() const {
        std::vector<Process> processes;
        const int error = ForEachPid(rootFd.get(), [&](std::int32_t pid) {
            FileText<1024> text;
            if (text.Read(rootFd.get(), PidPath(pid, "stat").c_str()) != 0 || text.text().empty())
                return;
            const std::string_view stat = text.text();
            const auto open = stat.find('(');
            const auto close = stat.rfind(')');
            if (open == std::string_view::npos || close == std::string_view::npos || close < open)
                return;
            const auto fields = Linux::ParseStat(stat);
            if (fields && Linux::IsEndedState(fields->state)) return;
            processes.push_back(
                Process{pid, NameOf(pid, stat.substr(open + 1, close - open - 1)), std::nullopt});
        });
        if (error != 0) return MakeFailure(error, "cannot list " + root);
        return processes;
    }

    // Starts the index over from a walk of the table. Events queued before
    // the walk begins are older than it and dropped; those that come during
    // it are applied after it.
    bool ScanForEvents() {
        (void)events->source.Read();
        ++events->scans;
        auto all = ListAll();
        if (!all) return false;
        std::vector<std::pair<std::int32_t, std::string>> names;
        names.reserve(all->size());
        for (Process& process : *all)
            names.emplace_back(process.Id, std::move(process.Name));
        events->index.Reset(std::move(names));
        return true;
    }

    // Applies the events received since the last look-up and reads the names
    // they leave to be read. False when the index cannot be had: the look-up
    // scans instead.
    bool UpdateIndex() {
        if (!Root()) return false;
        Linux::ProcessIndex& index = events->index;
        if (!index.Stale()) {
            const auto batch = events->source.Read();
            index.Apply(batch);
        }
        if (!index.Stale()) {
            for (const std::int32_t pid : index.Unnamed()) {
                FileText<64> comm;
                if (const int error = comm.Read(rootFd.get(), PidPath(pid, "comm").c_str())) {
                    if (KindOfErrno(error) == FailureKind::Ended)
                        index.Remove(pid);
                    else
                        index.MarkStale();
                    continue;
                }
                index.Name(pid, NameOf(pid, Linux::TrimComm(comm.text())));
            }
        }
        if (index.Stale()) return ScanForEvents();
        return true;
    }
};

ProcessTable::ProcessTable(std::string root) : impl_(std::make_unique<Impl>(std::move(root))) {}
ProcessTable::~ProcessTable() = default;
ProcessTable::ProcessTable(ProcessTable&&) noexcept = default;
ProcessTable& ProcessTable::operator=(ProcessTable&&) noexcept = default;

Result<std::vector<Process>> ProcessTable::GetProcesses() const {
    const auto root = impl_->Root();
    if (!root) return root.failure();
    return impl_->ListAll();
}

ProcessTable::Following ProcessTable::FollowProcessEvents(int receiveBuffer) {
    if (impl_->events) return Mode();
    if (!impl_->Root() || !impl_->isProcfs) {
        impl_->scanningNote = "scanning the process table at every look-up: " + impl_->root +
                              " is not the system's process table";
        return Mode();
    }
    auto events =
        std::make_unique<Impl::Events>(Impl::Events{Linux::ProcessEvents(receiveBuffer), {}, 0});
    if (!events->source.ok()) {
        impl_->scanningNote =
            "scanning the process table at every look-up, without process events: " +
            events->source.why();
        return Mode();
    }
    impl_->events = std::move(events);
    if (!impl_->ScanForEvents()) impl_->events->index.MarkStale();
    return Mode();
}

ProcessTable::Following ProcessTable::Mode() const {
    if (!impl_->events) return {false, impl_->scanningNote, 0};
    return {true,
            "following the process events: a look-up by name reads only the processes of that "
            "name",
            impl_->events->scans};
}

Result<std::vector<Process>> ProcessTable::GetProcessesByName(std::string_view name) const {
    std::vector<Process> processes;
    if (name.empty()) return processes;
    const auto root = impl_->Root();
    if (!root) return root.failure();
    if (impl_->events && impl_->UpdateIndex()) {
        for (const std::int32_t pid : impl_->events->index.Find(name)) {
            if (auto process = impl_->FoundById(pid, name))
                processes.push_back(std::move(*process));
        }
        return processes;
    }
    const int error = ForEachPid(*root, [&](std::int32_t pid) {
        auto actual = impl_->MatchName(pid, name);
        if (!actual) return;
        if (auto process = impl_->Found(pid, std::move(*actual)))
            processes.push_back(std::move(*process));
    });
    if (error != 0) return MakeFailure(error, "cannot list " + impl_->root);
    return processes;
}

std::optional<Process> ProcessTable::GetProcessInfo(std::string_view name, std::int32_t id) const {
    if (id <= 0 || name.empty()) return std::nullopt;
    if (!impl_->Root()) return std::nullopt;
    if (impl_->events && impl_->UpdateIndex()) {
        const auto indexed = impl_->events->index.NameOf(id);
        if (!indexed || !SameProcessName(*indexed, name)) return std::nullopt;
    }
    return impl_->FoundById(id, name);
}

Result<ProcessSample> ProcessTable::ReadSample(const Process& process) const {
    const auto root = impl_->Root();
    if (!root) return root.failure();
    const std::int32_t pid = process.Id;
    FileText<1024> text;
    if (const int error = text.Read(*root, PidPath(pid, "stat").c_str()))
        return MakeFailure(error, "stat of " + ToText(pid));
    const auto stat = Linux::ParseStat(text.text());
    if (!stat) return stat.failure();
    if (Linux::IsEndedState(stat->state)) return EndedFailure(pid);

    std::optional<Result<ProcessFigures>> fresh;
    const Result<ProcessFigures>* figures = process.Snapshot ? &*process.Snapshot : nullptr;
    if (figures == nullptr) {
        fresh = impl_->ReadFigures(pid);
        if (!fresh) return EndedFailure(pid); // no longer a process of its own
        figures = &*fresh;
    }
    if (!figures->ok()) return figures->failure();

    return MakeSample(pid, Linux::PriorityOf(stat->policy, stat->nice), **figures, stat->startTime);
}

} // namespace Velkaro
