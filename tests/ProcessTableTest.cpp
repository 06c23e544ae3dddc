// The process table on a fake /proc tree: the cases a live system rarely
// shows on demand.
#include "FakeProc.h"
#include "procinfo/Figures.h"
#include "procinfo/ProcessSample.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace Velkaro::Test {
namespace {

std::vector<int> Ids(const std::vector<Process>& processes) {
    std::vector<int> ids;
    for (const auto& p : processes)
        ids.push_back(p.Id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

class FakeTable : public ::testing::Test {
protected:
    FakeProc proc;
    std::optional<ProcessTable> table;
    ProcessTable& Table() {
        if (!table) table.emplace(proc.root());
        return *table;
    }
};

// Every process is found by its name and by name and identifier, and its
// sample carries the figures of its files.
TEST_F(FakeTable, FindsAndSamplesEachKindOfName) {
    using namespace std::string_literals;
    struct Case {
        FakeProcess process;
        std::string name;
    };
    const std::vector<Case> cases = {
        {{.pid = 100, .comm = "plain"}, "plain"},
        {{.pid = 101, .comm = "a) (b c"}, "a) (b c"},
        {{.pid = 102, .comm = "abcdefghijklmno", .cmdline = "/opt/abcdefghijklmnopqrs\0-x\0"s},
         "abcdefghijklmnopqrs"},
        {{.pid = 103, .comm = "tool.EXE"}, "tool"},
        {{.pid = 104, .comm = "kthreadd", .fds = 0, .vmLines = false}, "kthreadd"},
        {{.pid = 105, .comm = "nice", .nice = -12}, "nice"},
    };
    for (const auto& c : cases)
        proc.Add(c.process);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = Table().GetProcessesByName(c.name);
        ASSERT_TRUE(found) << found.failure().message;
        ASSERT_EQ(Ids(*found), std::vector<int>{c.process.pid});
        EXPECT_EQ(found->front().Name, c.name);
        const auto sample = Table().ReadSample(found->front());
        ASSERT_TRUE(sample) << sample.failure().message;
        EXPECT_EQ(sample->Id, c.process.pid);
        EXPECT_EQ(sample->Handles, c.process.fds);
        EXPECT_EQ(sample->Threads, c.process.threads);
        if (c.process.vmLines) {
            EXPECT_EQ(sample->PrivateMemorySize, (c.process.vmDataKb + c.process.vmStkKb) * 1024);
            EXPECT_EQ(sample->WorkingSet, c.process.vmRssKb * 1024);
            EXPECT_EQ(sample->VMemSize, c.process.vmSizeKb * 1024);
            EXPECT_EQ(sample->PeakVMemSize, c.process.vmPeakKb * 1024);
        } else {
            EXPECT_EQ(sample->PrivateMemorySize + sample->WorkingSet + sample->VMemSize +
                          sample->PeakVMemSize,
                      0);
        }
        const auto direct = Table().GetProcessInfo(c.name, c.process.pid);
        ASSERT_TRUE(direct);
        EXPECT_EQ(direct->Name, c.name);
    }
    EXPECT_EQ(Table().ReadSample(Table().GetProcessesByName("nice")->front())->Priority,
              PriorityClass::High);
    // The cut comm alone is not the process's name.
    EXPECT_TRUE(Table().GetProcessesByName("abcdefghijklmno")->empty());
    EXPECT_EQ(Ids(*Table().GetProcesses()), (std::vector<int>{100, 101, 102, 103, 104, 105}));
}

TEST_F(FakeTable, NamesMatchWithoutRegardToLetterCase) {
    proc.Add({.pid = 10, .comm = "worker"});
    proc.Add({.pid = 11, .comm = "Worker"});
    proc.Add({.pid = 12, .comm = "worker.exe"});
    proc.Add({.pid = 13, .comm = "workers"});
    EXPECT_EQ(Ids(*Table().GetProcessesByName("WORKER")), (std::vector<int>{10, 11, 12}));
    EXPECT_TRUE(Table().GetProcessesByName("worker.exe")->empty());
    EXPECT_TRUE(Table().GetProcessesByName("")->empty());
    EXPECT_TRUE(Table().GetProcessInfo("worker", 13) == std::nullopt);
    EXPECT_TRUE(Table().GetProcessInfo("WORKER", 11));
}

// Letter case beyond ASCII, also where the case forms differ in length.
TEST_F(FakeTable, NamesMatchByUnicodeCaseFolding) {
    using namespace std::string_literals;
    proc.Add({.pid = 14, .comm = "\xc3\xa4pp"}); // äpp
    proc.Add({.pid = 15,
              .comm = "stra\xc3\x9f"
                      "e"});                                               // straße
    proc.Add({.pid = 16, .comm = "\xd0\xbf\xd1\x80\xd0\xbe\xd1\x86.exe"}); // проц.exe
    // A comm cut at 15 bytes, completed from argv[0]: äöüäöü and "abc..."
    proc.Add({.pid = 17,
              .comm = "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\xa4\xc3\xb6\xc3\xbc"
                      "abc",
              .cmdline = "/opt/\xc3\xa4\xc3\xb6\xc3\xbc\xc3\xa4\xc3\xb6\xc3\xbc"
                         "abcdef\0-x\0"s});
    struct Case {
        std::string name;
        int pid;
    };
    const Case cases[] = {
        {"\xc3\x84PP", 14},
        {"STRA\xe1\xba\x9e"
         "E",
         15}, // ẞ is three bytes, ß two
        {"\xd0\x9f\xd0\xa0\xd0\x9e\xd0\xa6", 16},
        {"\xc3\x84\xc3\x96\xc3\x9c\xc3\x84\xc3\x96\xc3\x9c"
         "ABCDEF",
         17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = Table().GetProcessesByName(c.name);
        ASSERT_TRUE(found) << found.failure().message;
        EXPECT_EQ(Ids(*found), std::vector<int>{c.pid});
        EXPECT_TRUE(Table().GetProcessInfo(c.name, c.pid));
    }
    EXPECT_TRUE(Table().GetProcessesByName("STRASSE")->empty()) << "no full case folding";
}

// Files longer than the stack buffer they are first read into: a status with
// thousands of supplementary groups, an argv[0] longer than a page.
TEST_F(FakeTable, LongFilesAreReadWhole) {
    FakeProcess grouped{.pid = 50, .comm = "grouped", .threads = 7};
    proc.Add(grouped);
    std::string groups = "Groups:\t";
    for (int i = 0; i < 3000; ++i)
        groups += std::to_string(4000000000U + static_cast<unsigned>(i)) + " ";
    std::string status = FakeProc::StatusText(grouped);
    status.insert(status.find("VmPeak"), groups + "\n");
    ASSERT_GT(status.size(), 32768u);
    proc.Write(50, "status", status);

    const std::string deep = "/" + std::string(5000, 'd') + "/abcdefghijklmnopqrs";
    proc.Add(
        {.pid = 51, .comm = "abcdefghijklmno", .cmdline = deep + '\0' + std::string(9000, 'x')});

    const auto found = Table().GetProcessesByName("grouped");
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    const auto sample = Table().ReadSample(found->front());
    ASSERT_TRUE(sample) << sample.failure().message;
    EXPECT_EQ(sample->Threads, 7);
    EXPECT_EQ(sample->PeakVMemSize, grouped.vmPeakKb * 1024);
    EXPECT_EQ(Ids(*Table().GetProcessesByName("abcdefghijklmnopqrs")), std::vector<int>{51});
}

TEST_F(FakeTable, ZombiesAndThreadsAreNotProcesses) {
    proc.Add({.pid = 20, .comm = "app"});
    proc.Add({.pid = 21, .comm = "app", .state = 'Z'});
    proc.Add({.pid = 22, .tgid = 20, .comm = "app"}); // a thread of 20
    EXPECT_EQ(Ids(*Table().GetProcessesByName("app")), std::vector<int>{20});
    const auto all = Ids(*Table().GetProcesses());
    EXPECT_EQ(std::count(all.begin(), all.end(), 21), 0);
    EXPECT_FALSE(Table().GetProcessInfo("app", 21));
    EXPECT_FALSE(Table().GetProcessInfo("app", 22));
    EXPECT_TRUE(Table().GetProcessInfo("app", 20));
    EXPECT_FALSE(Table().GetProcessInfo("app", -20));
    EXPECT_FALSE(Table().GetProcessInfo("app", 0));
}

TEST_F(FakeTable, AProcessWhoseFilesVanishHasEnded) {
    proc.Add({.pid = 30, .comm = "brief"});
    const auto found = Table().GetProcessesByName("brief");
    ASSERT_EQ(found->size(), 1u);
    proc.Remove(30);
    const auto sample = Table().ReadSample(found->front());
    ASSERT_FALSE(sample);
    EXPECT_EQ(sample.failure().kind, FailureKind::Ended);
    EXPECT_FALSE(Table().GetProcessInfo("brief", 30));
    EXPECT_TRUE(Table().GetProcessesByName("brief")->empty());
}

TEST_F(FakeTable, AProcessThatTurnsZombieAfterTheLookupHasEnded) {
    proc.Add({.pid = 31, .comm = "dying"});
    const auto found = Table().GetProcessesByName("dying");
    ASSERT_EQ(found->size(), 1u);
    proc.Write(31, "stat", FakeProc::StatText({.pid = 31, .comm = "dying", .state = 'Z'}));
    const auto sample = Table().ReadSample(found->front());
    ASSERT_FALSE(sample);
    EXPECT_EQ(sample.failure().kind, FailureKind::Ended);
}

TEST_F(FakeTable, UnreadableOrMalformedFilesAreFailuresOfTheOtherKind) {
    struct Case {
        const char* what;
        std::function<void(FakeProc&, int)> spoil;
    };
    const std::vector<Case> cases = {
        {"status malformed",
         [](FakeProc& p, int pid) { p.Write(pid, "status", "Name:\tx\nState:\tS\n"); }},
        {"status is a folder",
         [](FakeProc& p, int pid) {
             std::filesystem::remove(p.PathOf(pid, "status"));
             std::filesystem::create_directory(p.PathOf(pid, "status"));
         }},
        {"stat malformed", [](FakeProc& p, int pid) { p.Write(pid, "stat", "1 (x) S 1 2\n"); }},
        {"stat is a folder",
         [](FakeProc& p, int pid) {
             std::filesystem::remove(p.PathOf(pid, "stat"));
             std::filesystem::create_directory(p.PathOf(pid, "stat"));
         }},
        {"fd is a file",
         [](FakeProc& p, int pid) {
             std::filesystem::remove_all(p.PathOf(pid, "fd"));
             p.Write(pid, "fd", "");
         }},
    };
    int pid = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        proc.Add({.pid = pid, .comm = "spoilt"});
        c.spoil(proc, pid);
        const auto found = Table().GetProcessesByName("spoilt");
        ASSERT_TRUE(found);
        ASSERT_EQ(found->size(), 1u);
        const auto sample = Table().ReadSample(found->front());
        ASSERT_FALSE(sample);
        EXPECT_EQ(sample.failure().kind, FailureKind::Other) << sample.failure().message;
        proc.Remove(pid++);
    }
}

TEST(ProcessTable, AMissingRootIsAFailureOfTheOtherKindAndFindsNothing) {
    const ProcessTable table("/nonexistent/proc");
    const auto all = table.GetProcesses();
    ASSERT_FALSE(all);
    EXPECT_EQ(all.failure().kind, FailureKind::Other);
    EXPECT_FALSE(table.GetProcessesByName("x"));
    EXPECT_FALSE(table.GetProcessInfo("x", 1));
}

TEST(TextForms, FiguresAreWrittenInFullWithoutGrouping) {
    EXPECT_EQ(ToText(std::int64_t{1234567890123}), "1234567890123");
    EXPECT_EQ(ToText(std::int64_t{-5}), "-5");
    EXPECT_EQ(ToText(PriorityClass::BelowNormal), "BelowNormal");
    const ProcessSample sample =
        MakeSample(7, PriorityClass::RealTime, {4096, 3, 12, 8192, 1 << 30, 3LL << 30}, 0);
    const std::array<std::string, 8> expected{"7",  "RealTime", "4096",       "3",
                                              "12", "8192",     "1073741824", "3221225472"};
    EXPECT_EQ(SampleTexts(sample), expected);
}

TEST(TextForms, TimeStampIsShortDateBlankLongTime) {
    // 2026-03-04 05:06:07 local time in the C locale: "%x %X".
    std::tm when{};
    when.tm_year = 126;
    when.tm_mon = 2;
    when.tm_mday = 4;
    when.tm_hour = 5;
    when.tm_min = 6;
    when.tm_sec = 7;
    when.tm_isdst = -1;
    EXPECT_EQ(TimeStampText(std::mktime(&when)), "03/04/26 05:06:07");
}

} // namespace
} // namespace Velkaro::Test
