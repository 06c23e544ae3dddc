#include "ProcessIndex.h"

#include "../ProcessName.h"

namespace Velkaro::Linux {

void ProcessIndex::Reset(std::vector<std::pair<std::int32_t, std::string>> processes) {
    byPid_.clear();
    byKey_.clear();
    unnamed_.clear();
    stale_ = false;
    for (auto& [pid, name] : processes)
        Put(pid, std::move(name));
}

void ProcessIndex::Apply(std::span<const ProcEvent> batch) {
    // The processes that exec or rename later in this batch, with the position
    // of their last such event: a fork before it cannot take the parent's name.
    std::unordered_map<std::int32_t, std::size_t> renamedAt;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const ProcEvent& e = batch[i];
        if ((e.kind == ProcEvent::Kind::Exec || e.kind == ProcEvent::Kind::Rename) &&
            e.pid == e.tgid)
            renamedAt[e.tgid] = i;
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const ProcEvent& e = batch[i];
        switch (e.kind) {
        case ProcEvent::Kind::Fork: {
            if (e.pid != e.tgid) break; // a new thread
            std::optional<std::string> name;
            const auto parent = byPid_.find(e.parentTgid);
            const auto later = renamedAt.find(e.parentTgid);
            // A child forked by another thread than its parent's leader has
            // that thread's comm, which the index does not know; a kernel
            // thread names itself after the fork.
            if (e.parentPid == e.parentTgid && e.parentTgid != KernelThreadCreator &&
                parent != byPid_.end() && (later == renamedAt.end() || later->second < i))
                name = parent->second.name;
            Put(e.pid, std::move(name));
            break;
        }
        case ProcEvent::Kind::Exec:
        case ProcEvent::Kind::Rename:
            if (e.pid == e.tgid) Put(e.pid, std::nullopt);
            break;
        case ProcEvent::Kind::Exit:
            if (e.pid == e.tgid) Remove(e.pid);
            break;
        case ProcEvent::Kind::Ignored:
            break;
        case ProcEvent::Kind::Lost:
        case ProcEvent::Kind::Unknown:
            stale_ = true;
            break;
        }
    }
}

std::vector<std::int32_t> ProcessIndex::Unnamed() const {
    return {unnamed_.begin(), unnamed_.end()};
}

void ProcessIndex::Name(std::int32_t pid, std::string name) {
    if (byPid_.count(pid) != 0) Put(pid, std::move(name));
}

void ProcessIndex::Remove(std::int32_t pid) {
    const auto found = byPid_.find(pid);
    if (found == byPid_.end()) return;
    Unlink(pid, found->second);
    byPid_.erase(found);
}

std::vector<std::int32_t> ProcessIndex::Find(std::string_view name) const {
    const auto found = byKey_.find(FoldedName(name));
    if (found == byKey_.end()) return {};
    return {found->second.begin(), found->second.end()};
}

std::optional<std::string> ProcessIndex::NameOf(std::int32_t pid) const {
    const auto found = byPid_.find(pid);
    if (found == byPid_.end()) return std::nullopt;
    return found->second.name;
}

void ProcessIndex::Put(std::int32_t pid, std::optional<std::string> name) {
    Entry& entry = byPid_[pid];
    Unlink(pid, entry);
    entry.name = std::move(name);
    if (entry.name) {
        entry.key = FoldedName(*entry.name);
        byKey_[entry.key].insert(pid);
    } else {
        entry.key.clear();
        unnamed_.insert(pid);
    }
}

void ProcessIndex::Unlink(std::int32_t pid, const Entry& entry) {
    if (!entry.name) {
        unnamed_.erase(pid);
        return;
    }
    const auto bucket = byKey_.find(entry.key);
    if (bucket == byKey_.end()) return;
    bucket->second.erase(pid);
    if (bucket->second.empty()) byKey_.erase(bucket);
}

} // namespace Velkaro::Linux
