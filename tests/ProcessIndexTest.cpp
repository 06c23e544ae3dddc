// The index of live processes by name as a state machine: a scan to start
// from, batches of process events, and the names the table answers after
// each batch. After the last batch the index must give what a scan of the
// table then gives, name by name.
#include "procinfo/linux/ProcessIndex.h"
#include "procinfo/ProcessSample.h"

#include <gtest/gtest.h>
#include <map>

namespace Velkaro::Linux {
namespace {

using Kind = ProcEvent::Kind;
using Names = std::map<std::int32_t, std::string>; // the table: pid and name

ProcEvent Fork(std::int32_t parent, std::int32_t child, std::int32_t parentThread = 0) {
    return {Kind::Fork, child, child, parentThread ? parentThread : parent, parent};
}
ProcEvent Thread(std::int32_t process, std::int32_t thread) {
    return {Kind::Fork, thread, process, process, process};
}
ProcEvent Exec(std::int32_t pid, std::int32_t tgid = 0) {
    return {Kind::Exec, pid, tgid ? tgid : pid};
}
ProcEvent Rename(std::int32_t pid, std::int32_t tgid = 0) {
    return {Kind::Rename, pid, tgid ? tgid : pid};
}
ProcEvent Exit(std::int32_t pid, std::int32_t tgid = 0) {
    return {Kind::Exit, pid, tgid ? tgid : pid};
}
const ProcEvent Lost{Kind::Lost};
const ProcEvent Unknown{Kind::Unknown};

struct Batch {
    std::vector<ProcEvent> events;
    Names table; // what reading a name answers after the batch
};

struct Case {
    std::string title;
    Names scan;
    std::vector<Batch> batches;
    int reads = 0;      // names read from the table, all batches together
    bool stale = false; // the index asks for a scan
};

// The scan's answer for name: the table's processes of that name, ascending.
std::vector<std::int32_t> Scan(const Names& table, const std::string& name) {
    std::vector<std::int32_t> found;
    for (const auto& [pid, actual] : table)
        if (SameProcessName(actual, name)) found.push_back(pid);
    return found;
}

const std::vector<Case> Cases = {
    {"a fork takes its parent's name without a read",
     {{1, "init"}, {100, "sh"}},
     {{{Fork(100, 200)}, {{1, "init"}, {100, "sh"}, {200, "sh"}}}}},
    {"an exec reads the new name",
     {{100, "sh"}},
     {{{Fork(100, 200), Exec(200)}, {{100, "sh"}, {200, "vkwatch"}}}},
     1},
    {"a rename reads the new name",
     {{100, "sh"}, {101, "vkwatch"}},
     {{{Rename(100)}, {{100, "vkwatch"}, {101, "vkwatch"}}},
      {{Rename(101)}, {{100, "vkwatch"}, {101, "idle"}}}},
     2},
    {"an exit removes the process",
     {{100, "vkwatch"}, {101, "vkwatch"}},
     {{{Exit(101)}, {{100, "vkwatch"}}}}},
    {"a thread's fork, rename and exit change nothing",
     {{100, "app"}},
     {{{Thread(100, 101), Rename(101, 100), Exit(101, 100)}, {{100, "app"}}}}},
    {"a process forked by a thread other than the leader reads its name (the thread's comm)",
     {{100, "app"}},
     {{{Thread(100, 101), Rename(101, 100), Fork(100, 300, 101)}, {{100, "app"}, {300, "worker"}}}},
     1},
    {"a fork and exit in one batch read nothing",
     {{100, "sh"}},
     {{{Fork(100, 200), Exec(200), Exit(200)}, {{100, "sh"}}}}},
    {"a pid ended and used again in one batch is the new process",
     {{50, "c"}, {100, "a"}},
     {{{Exit(100), Fork(50, 100)}, {{50, "c"}, {100, "c"}}}}},
    {"the leader killed by another thread's exec, which takes its pid",
     {{100, "old"}},
     {{{Thread(100, 101), Exit(100), Exec(100)}, {{100, "new"}}}},
     1},
    {"events of a process the scan never saw",
     {{1, "init"}},
     {{{Exit(500), Rename(501), Fork(700, 701)}, {{1, "init"}, {501, "x"}, {701, "y"}}}},
     2},
    {"a fork before a rename that the scan already saw reads the child's name",
     {{100, "b"}},
     {{{Fork(100, 200), Rename(100)}, {{100, "b"}, {200, "a"}}}},
     2},
    {"a fork after a rename takes the new name",
     {{100, "a"}},
     {{{Rename(100), Fork(100, 200)}, {{100, "b"}, {200, "b"}}}},
     2},
    {"a name read ahead of its events is checked in the next batch",
     {{100, "sh"}},
     // After the first batch 100 has exec'd and renamed; its fork before the
     // rename comes with the rename, in the second batch.
     {{{Exec(100)}, {{100, "b"}}}, {{Fork(100, 200), Rename(100)}, {{100, "b"}, {200, "a"}}}},
     3},
    {"children of the kernel's thread creator read their name",
     {{2, "kthreadd"}},
     {{{Fork(2, 300)}, {{2, "kthreadd"}, {300, "kworker/0:1"}}}},
     1},
    {"a name that cannot be read because the process ended removes it",
     {{100, "sh"}},
     {{{Fork(100, 200), Exec(200)}, {{100, "sh"}}}},
     1},
    {"an overflow asks for a scan", {{100, "sh"}}, {{{Fork(100, 200), Lost}, {}}}, 0, true},
    {"an event not understood asks for a scan", {{100, "sh"}}, {{{Unknown}, {}}}, 0, true},
    {"names are found in any letter case",
     {{100, "VkWatch"}, {101, "ÄPP"}},
     {{{Fork(101, 102)}, {{100, "VkWatch"}, {101, "ÄPP"}, {102, "ÄPP"}}}}},
};

TEST(ProcessIndex, FollowsEventsAsAScanWould) {
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.title);
        ProcessIndex index;
        index.Reset({c.scan.begin(), c.scan.end()});
        int reads = 0;
        for (const Batch& batch : c.batches) {
            index.Apply(batch.events);
            if (index.Stale()) break;
            for (const std::int32_t pid : index.Unnamed()) {
                ++reads;
                const auto found = batch.table.find(pid);
                if (found == batch.table.end())
                    index.Remove(pid);
                else
                    index.Name(pid, found->second);
            }
        }
        EXPECT_EQ(reads, c.reads);
        ASSERT_EQ(index.Stale(), c.stale);
        if (c.stale) continue;
        const Names& table = c.batches.back().table;
        EXPECT_TRUE(index.Unnamed().empty());
        EXPECT_EQ(index.Size(), table.size());
        std::vector<std::string> names;
        for (const auto& [pid, name] : table)
            names.push_back(name);
        for (const auto& [pid, name] : c.scan)
            names.push_back(name);
        names.push_back("VKWATCH");
        names.push_back("äpp");
        for (const std::string& name : names)
            EXPECT_EQ(index.Find(name), Scan(table, name)) << name;
    }
}

// A scan after the index went stale starts it over: it then answers as the scan.
TEST(ProcessIndex, AScanStartsItOver) {
    ProcessIndex index;
    index.Reset({{100, "sh"}});
    const std::vector<ProcEvent> overflow = {Fork(100, 200), Lost};
    index.Apply(overflow);
    ASSERT_TRUE(index.Stale());
    index.Reset({{100, "sh"}, {300, "vkwatch"}});
    EXPECT_FALSE(index.Stale());
    EXPECT_EQ(index.Find("vkwatch"), std::vector<std::int32_t>{300});
    EXPECT_TRUE(index.Find("sh") == std::vector<std::int32_t>{100});
}

} // namespace
} // namespace Velkaro::Linux
