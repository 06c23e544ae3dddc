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

// Names set with prctl beyond ASCII, found in the other letter case.
TEST(LiveProcess, ANameBeyondAsciiIsFoundInOtherLetterCase) {
    struct Case {
        std::string lower, upper; // the first letter of each name
    };
    const Case cases[] = {
        {"\xc3\xa4", "\xc3\x84"},     // ä, Ä
        {"\xc3\x9f", "\xe1\xba\x9e"}, // ß, ẞ: two bytes, three bytes
        {"\xd0\xb6", "\xd0\x96"},     // ж, Ж
    };
    const ProcessTable table;
    for (const Case& c : cases) {
        std::string rest = UniqueName("p");
        if (rest.size() > 13) rest = rest.substr(rest.size() - 13);
        const std::string name = c.lower + rest;
        SCOPED_TRACE(name);
        Child child({.name = name});
        const auto found = table.GetProcessesByName(c.upper + Upper(rest));
        ASSERT_TRUE(found) << found.failure().message;
        ASSERT_EQ(found->size(), 1u);
        EXPECT_EQ(found->front().Id, child.pid());
        EXPECT_EQ(found->front().Name, name);
        EXPECT_TRUE(table.GetProcessInfo(c.upper + rest, child.pid()));
    }
}

// status escapes a backslash or a newline in a name and keeps blanks at its
// ends: the look-up by identifier, which reads the name there, finds each by
// the name the process is shown with (a control character shows as "?").
TEST(LiveProcess, NamesThatStatusEscapesOrPadsAreFoundByIdentifier) {
    const ProcessTable table;
    for (const std::string stem : {"a\\b", "a\nb", "\tab", " ab", "ab "}) {
        std::string rest = UniqueName("");
        if (rest.size() > 10) rest = rest.substr(rest.size() - 10);
        const std::string name = stem.back() == ' ' ? rest + stem : stem + rest;
        std::string shown = name;
        std::replace_if(
            shown.begin(), shown.end(), [](char c) { return c == '\n' || c == '\t'; }, '?');
        SCOPED_TRACE(shown);
        Child child({.name = name});
        const auto found = table.GetProcessesByName(shown);
        ASSERT_TRUE(found) << found.failure().message;
        ASSERT_EQ(found->size(), 1u);
        const auto direct = table.GetProcessInfo(shown, child.pid());
        ASSERT_TRUE(direct);
        EXPECT_EQ(direct->Name, shown);
        EXPECT_FALSE(table.GetProcessInfo(shown + "x", child.pid()));
    }
}

// A process in thousands of supplementary groups has a status far longer than
// 8 KiB: it is read whole.
TEST(LiveProcess, AProcessInThousandsOfGroupsIsRead) {
    if (const std::string why = WhyNoSetpriv(); !why.empty()) GTEST_SKIP() << why;
    std::string groups = "--groups=";
    for (int i = 0; i < 3000; ++i)
        groups += (i > 0 ? "," : "") + std::to_string(4000000000U + static_cast<unsigned>(i));
    const std::string name = UniqueName("vkg");
    Child child({.threads = 2, .name = name, .setpriv = {groups}});
    ASSERT_GT(ReadFile("/proc/" + std::to_string(child.pid()) + "/status").size(), 16384u);
    const ProcessTable table;
    const auto found = table.GetProcessesByName(name);
    ASSERT_TRUE(found) << found.failure().message;
    ASSERT_EQ(found->size(), 1u);
    const auto sample = table.ReadSample(found->front());
    ASSERT_TRUE(sample) << sample.failure().message;
    EXPECT_EQ(sample->Threads, 3);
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
