// The process table on real processes: the helper child with known figures.
#include "TestSupport.h"
#include "procinfo/ProcessSample.h"

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace Velkaro::Test {
namespace {

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    return text;
}

TEST(LiveProcess, SampleShowsTheHelpersThreadsFilesAndMemory) {
    const std::string name = UniqueName("vkl");
    Child child({.threads = 4, .files = 30, .mib = 16, .name = name});
    const ProcessTable table;
    const auto found = table.GetProcessesByName(Upper(name));
    ASSERT_TRUE(found) << found.failure().message;
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().Id, child.pid());
    EXPECT_EQ(found->front().Name, name);

    const auto sample = table.ReadSample(found->front());
    ASSERT_TRUE(sample) << sample.failure().message;
    EXPECT_EQ(sample->Id, child.pid());
    EXPECT_EQ(sample->Threads, 5);
    EXPECT_GE(sample->Handles, 33);
    constexpr std::int64_t MiB = 1 << 20;
    EXPECT_GE(sample->PrivateMemorySize, 16 * MiB);
    EXPECT_GE(sample->WorkingSet, 16 * MiB);
    EXPECT_GE(sample->PeakVMemSize, sample->VMemSize);
    EXPECT_GE(sample->VMemSize, sample->WorkingSet);
    if (::getpriority(PRIO_PROCESS, 0) == 0) {
        EXPECT_EQ(sample->Priority, PriorityClass::Normal);
    }

    const auto names = table.GetProcesses();
    ASSERT_TRUE(names);
    EXPECT_TRUE(std::any_of(names->begin(), names->end(), [&](const Process& p) {
        return p.Id == child.pid() && p.Name == name;
    }));
}

TEST(LiveProcess, TwoProcessesOfOneNameAreFoundAndEachByItsIdentifier) {
    const std::string name = UniqueName("vkt");
    Child first({.name = name});
    Child second({.name = name});
    const ProcessTable table;
    const auto found = table.GetProcessesByName(name);
    ASSERT_EQ(found->size(), 2u);
    const auto direct = table.GetProcessInfo(name, second.pid());
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->Id, second.pid());
    EXPECT_FALSE(table.GetProcessInfo(name + "x", second.pid()));
}

TEST(LiveProcess, AThreadIdIsNotAProcess) {
    const std::string name = UniqueName("vkth");
    Child child({.threads = 2, .name = name});
    std::vector<int> tids;
    DIR* tasks = ::opendir(("/proc/" + std::to_string(child.pid()) + "/task").c_str());
    ASSERT_NE(tasks, nullptr);
    while (const dirent* entry = ::readdir(tasks)) {
        if (std::isdigit(static_cast<unsigned char>(entry->d_name[0])))
            tids.push_back(std::atoi(entry->d_name));
    }
    ::closedir(tasks);
    ASSERT_EQ(tids.size(), 3u);
    const ProcessTable table;
    for (const int tid : tids) {
        EXPECT_EQ(table.GetProcessInfo(name, tid).has_value(), tid == child.pid()) << tid;
    }
}

TEST(LiveProcess, EndedBetweenLookupAndRead) {
    const ProcessTable table;
    for (const bool reap : {true, false}) {
        SCOPED_TRACE(reap ? "killed and reaped" : "zombie");
        const std::string name = UniqueName("vke");
        Child child({.name = name});
        const auto found = table.GetProcessesByName(name);
        ASSERT_EQ(found->size(), 1u);
        if (reap)
            child.Kill();
        else
            child.KillKeepZombie();

        const auto sample = table.ReadSample(found->front());
        ASSERT_FALSE(sample);
        EXPECT_EQ(sample.failure().kind, FailureKind::Ended) << sample.failure().message;
        EXPECT_TRUE(table.GetProcessesByName(name)->empty());
        EXPECT_FALSE(table.GetProcessInfo(name, child.pid()));
        const auto all = table.GetProcesses();
        EXPECT_TRUE(std::none_of(all->begin(), all->end(),
                                 [&](const Process& p) { return p.Id == child.pid(); }));
    }
}

} // namespace
} // namespace Velkaro::Test
