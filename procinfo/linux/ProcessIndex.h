// The live processes by name, kept up to date by the kernel's process events:
// a pure state machine, fed one scan and then batches of events.
//
// A fork adds the child under its parent's name; an exec or a rename leaves the
// process's name to be read from the table (the name rule that completes a cut
// comm needs argv[0]); an exit removes it. Events of threads other than their
// group's leader are not about processes and change nothing. Whatever could
// leave the index wrong (lost events, an event not understood) makes it stale:
// its owner scans again.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Velkaro::Linux {

struct ProcEvent {
    enum class Kind {
        Fork,    // pid, tgid: the child; parentPid, parentTgid: the task that forked
        Exec,    // pid, tgid: the process after its exec
        Rename,  // pid, tgid: the task whose comm changed
        Exit,    // pid, tgid: the task that exited
        Ignored, // understood, and nothing to do with names (uid, sid, ptrace ...)
        Lost,    // events were dropped: the receive buffer overflowed
        Unknown, // not understood
    };
    Kind kind = Kind::Ignored;
    std::int32_t pid = 0;
    std::int32_t tgid = 0;
    std::int32_t parentPid = 0;
    std::int32_t parentTgid = 0;
};

class ProcessIndex {
public:
    // The kernel's thread creator: its children name themselves after the
    // fork, without an event.
    static constexpr std::int32_t KernelThreadCreator = 2;

    // Starts over from a scan: every live process with its name.
    void Reset(std::vector<std::pair<std::int32_t, std::string>> processes);

    // Applies one batch of events, in the order they were sent: everything
    // read from the socket at one time. A name read from the table is taken
    // after the batch that asked for it, so it may be ahead of the events: a
    // fork followed in the same batch by its parent's exec or rename takes
    // its name from the table, not from the parent.
    void Apply(std::span<const ProcEvent> batch);

    // Whether the index may be wrong: the owner must Reset it from a scan.
    bool Stale() const { return stale_; }

    // The processes whose name must be read from the table, ascending;
    // each is answered with Name or Remove.
    std::vector<std::int32_t> Unnamed() const;
    void Name(std::int32_t pid, std::string name);
    void Remove(std::int32_t pid);
    // An answer that could not be had (the table refused): the index is stale.
    void MarkStale() { stale_ = true; }

    // The named processes whose name equals name without regard to letter
    // case, ascending.
    std::vector<std::int32_t> Find(std::string_view name) const;
    // The name of pid, or nullopt when it is not a named process of the index.
    std::optional<std::string> NameOf(std::int32_t pid) const;
    std::size_t Size() const { return byPid_.size(); }

private:
    struct Entry {
        std::optional<std::string> name; // nullopt: to be read from the table
        std::string key;                 // the folded name, for named entries
    };
    void Put(std::int32_t pid, std::optional<std::string> name);
    void Unlink(std::int32_t pid, const Entry& entry);

    std::unordered_map<std::int32_t, Entry> byPid_;
    std::unordered_map<std::string, std::set<std::int32_t>> byKey_;
    std::set<std::int32_t> unnamed_;
    bool stale_ = false;
};

} // namespace Velkaro::Linux
