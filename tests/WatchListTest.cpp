// The watch list without a window: Add, Remove, the refresh pass and the
// folder, on a fake /proc tree with a clock the test sets, and on real helper
// children. This binary links no Qt.
#include "watch/WatchList.h"
#include "FakeProc.h"
#include "TestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <unistd.h>

namespace Velkaro::Test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

const std::string Header = "Time,Name,ID,Priority,PrivateMemorySize,Threads,Handles,WorkingSet,"
                           "VMemSize,PeakVMemSize,Status";

TEST(PerProcessLog, FileNameHeaderAndLine) {
    EXPECT_EQ(LogFileName("notepad", "812"), "notepad_812.csv");
    EXPECT_EQ(LogFileName("kworker/0:1", "12"), "kworker_0:1_12.csv");
    EXPECT_EQ(LogFileName("../../x", "5"), ".._.._x_5.csv");
    EXPECT_EQ(LogFileName("notepad", "812", 1), "notepad_812.csv");
    EXPECT_EQ(LogFileName("notepad", "812", 2), "notepad_812-2.csv");
    EXPECT_EQ(LogFileName("a/b", "9", 12), "a_b_9-12.csv");
    EXPECT_EQ(WatchLogHeader(), Header + "\n");
    EXPECT_EQ(LogHeader({}), "Time\n");
    const ProcessSample sample = MakeSample(812, PriorityClass::Normal, {1, 2, 3, 4, 5, 6}, 0);
    EXPECT_EQ(LogLine("T", "notepad", 812, &sample), "T,notepad,812,Normal,1,2,3,4,5,6\n");
    EXPECT_EQ(LogLine("T", "a/b", 9, nullptr), "T,a/b,9,---,---,---,---,---,---,---\n");
    EXPECT_EQ(LogErrorText("/x/a_1.csv"), "CSV出力エラー:/x/a_1.csv");
}

// A name too long for a file name is cut where a character starts; the
// identifier, the instance and ".csv" stay whole. Linux counts bytes, Windows
// UTF-16 units.
TEST(PerProcessLog, ALongNameIsCutToTheFileSystemsLimit) {
    using LogFormat::FitFileName;
    using LogFormat::NameUnits;
    const auto times = [](const std::string& text, int count) {
        std::string out;
        for (int i = 0; i < count; ++i)
            out += text;
        return out;
    };
    const std::string e = "\u00e9", smile = "\U0001F600"; // 2 and 4 bytes
    struct Case {
        std::string name, tail;
        NameUnits units;
        std::string expected;
    };
    for (const Case& c : std::vector<Case>{
             {"notepad", "_812.csv", NameUnits::Bytes, "notepad_812.csv"},
             {std::string(248, 'a'), "_12.csv", NameUnits::Bytes,
              std::string(248, 'a') + "_12.csv"},
             {std::string(250, 'a'), "_12.csv", NameUnits::Bytes,
              std::string(248, 'a') + "_12.csv"},
             {std::string(250, 'a'), "_12-2.csv", NameUnits::Bytes,
              std::string(246, 'a') + "_12-2.csv"},
             // 249 bytes left: 124 whole characters of two bytes, not 124 and a half.
             {times(e, 300), "_1.csv", NameUnits::Bytes, times(e, 124) + "_1.csv"},
             {"a" + times(smile, 70), "_1.csv", NameUnits::Bytes,
              "a" + times(smile, 62) + "_1.csv"},
             // In UTF-16 units: é is one, the smile two.
             {times(e, 300), "_1.csv", NameUnits::Utf16, times(e, 249) + "_1.csv"},
             {"a" + times(smile, 200), "_1.csv", NameUnits::Utf16,
              "a" + times(smile, 124) + "_1.csv"},
             {std::string(200, 'a') + "\xff\xfe" + std::string(100, 'b'), "_1.csv",
              NameUnits::Utf16,
              std::string(200, 'a') + "\xff\xfe" + std::string(47, 'b') + "_1.csv"},
             // A tail that cannot fit on its own is left for the file system to refuse.
             {"a", "_" + std::string(300, '9') + ".csv", NameUnits::Bytes,
              "a_" + std::string(300, '9') + ".csv"},
         }) {
        const std::string fitted = FitFileName(c.name, c.tail, 255, c.units);
        EXPECT_EQ(fitted, c.expected) << c.name.size() << " bytes of name";
        if (c.tail.size() < 255) {
            EXPECT_LE(LogFormat::NameLength(fitted, c.units), 255u);
        }
    }
    const std::string longName = std::string(250, 'x');
    EXPECT_EQ(LogFileName(longName, "77", 3), std::string(246, 'x') + "_77-3.csv");
}

// A watch list over a fake table, writing into a folder of its own, at a time
// the test moves on.
class Watch : public ::testing::Test {
protected:
    FakeProc proc;
    TempDir dir;
    Clock::time_point now = Clock::from_time_t(1'800'000'000);
    std::optional<WatchList> watch;

    WatchList& List() {
        if (!watch) watch.emplace(ProcessTable(proc.root()), dir.path(), [this] { return now; });
        return *watch;
    }
    std::vector<std::string> LogLines(const std::string& file) {
        return Lines(ReadFile(dir / file));
    }
    std::vector<std::string> Changed(std::size_t row) {
        std::vector<std::string> columns;
        for (const auto& [place, cells] : List().Changes().cells) {
            if (place != row) continue;
            for (int i = 0; i < ColumnCount; ++i)
                if (cells.test(static_cast<std::size_t>(i)))
                    columns.push_back(
                        std::string(LogFormat::WatchCaptions[static_cast<std::size_t>(i)]));
        }
        return columns;
    }
};

TEST_F(Watch, AddMakesARowAndAFreshLogPerProcessInTheLookUpsOrder) {
    proc.Add({.pid = 40, .comm = "app", .threads = 2});
    proc.Add({.pid = 41, .comm = "APP", .threads = 3});
    proc.Add({.pid = 42, .comm = "other"});
    WriteFile(dir / "app_40.csv", "stale\n");

    ASSERT_TRUE(List().Add("app"));
    ASSERT_EQ(List().Size(), 2u);
    EXPECT_EQ(List().Changes().appended, 2u);
    const auto order = ProcessTable(proc.root()).GetProcessesByName("app");
    for (std::size_t i = 0; i < 2; ++i) {
        const WatchRow& row = List().Rows()[i];
        const Process& process = (*order)[i];
        EXPECT_EQ(row.id, process.Id);
        EXPECT_EQ(row.name, process.Name);
        EXPECT_EQ(row.cells[0], process.Name);
        EXPECT_EQ(row.cells[1], std::to_string(process.Id));
        EXPECT_EQ(row.cells[2], "Normal");
        EXPECT_EQ(row.cells[4], process.Id == 40 ? "2" : "3");
        EXPECT_EQ(row.Status(), "");
        ASSERT_TRUE(row.figures);
        ASSERT_EQ(row.history.Points().size(), 1u);
        const auto lines = LogLines(LogFileName(row.name, row.cells[1]));
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], Header);
        // The line carries the clock's time and what the row's cells show.
        std::string shown = TimeStampText(Clock::to_time_t(now));
        for (int i = 0; i < StatusColumn; ++i)
            shown += "," + row.cells[static_cast<std::size_t>(i)];
        EXPECT_EQ(lines[1], shown);
    }
    EXPECT_NE(List().Rows()[0].key, List().Rows()[1].key);

    EXPECT_TRUE(List().Add("")) << "nothing chosen finds nothing and still arms the timer";
    EXPECT_EQ(List().Size(), 2u);
}

// A name of 250 bytes (comm holds its first 15; argv[0] holds it all) is
// logged, under a file name the file system takes.
TEST_F(Watch, AProcessWithANameTooLongForAFileNameIsLogged) {
    const std::string name = "vklong" + std::string(9, 'x') + [] {
        std::string rest;
        for (int i = 0; i < 117; ++i)
            rest += "\u00e9";
        return rest;
    }() + "z";
    ASSERT_EQ(name.size(), 250u);
    proc.Add({.pid = 80, .comm = name.substr(0, 15), .cmdline = "/opt/" + name + '\0' + "-v"});
    ASSERT_TRUE(List().Add(name));
    ASSERT_EQ(List().Size(), 1u);
    const WatchRow& row = List().Rows()[0];
    EXPECT_EQ(row.name, name);
    EXPECT_EQ(row.Status(), "");
    EXPECT_LE(row.logName.size(), 255u);
    EXPECT_TRUE(row.logName.ends_with("_80.csv")) << row.logName;
    EXPECT_TRUE(IsValidUtf8(row.logName));
    now += 1s;
    List().Refresh();
    EXPECT_EQ(List().Rows()[0].Status(), "");
    const auto lines = LogLines(row.logName);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[2].find("," + name + ",80,") != std::string::npos) << lines[2];
}

TEST_F(Watch, AddStopsAtTheFirstSampleThatFailsAndKeepsWhatItAdded) {
    proc.Add({.pid = 50, .comm = "half"});
    proc.Add({.pid = 51, .comm = "half"});
    const auto order = ProcessTable(proc.root()).GetProcessesByName("half");
    proc.Write((*order)[1].Id, "stat", "garbage");
    EXPECT_FALSE(List().Add("half")) << "the timer is not armed";
    ASSERT_EQ(List().Size(), 1u);
    EXPECT_EQ(List().Rows()[0].id, (*order)[0].Id);
    EXPECT_EQ(List().Changes().appended, 1u);
    EXPECT_FALSE(
        std::filesystem::exists(dir / LogFileName("half", std::to_string((*order)[1].Id))));
}

// Each way a row's process can be found at a refresh, and what the row, its
// log and the change list show.
TEST_F(Watch, ARefreshPassTreatsEachRowAsItsProcessIsFound) {
    proc.Add({.pid = 60, .comm = "steady"});
    proc.Add({.pid = 61, .comm = "grows"});
    proc.Add({.pid = 62, .comm = "leaves"});
    proc.Add({.pid = 63, .comm = "ending"});
    proc.Add({.pid = 64, .comm = "locked"});
    for (const char* name : {"steady", "grows", "leaves", "ending", "locked"})
        ASSERT_TRUE(List().Add(name));
    const auto before = List().Rows()[4].cells;

    now += 1s;
    proc.Write(61, "status", FakeProc::StatusText({.pid = 61, .comm = "grows", .threads = 5}));
    proc.Remove(62);
    proc.Write(63, "stat", FakeProc::StatText({.pid = 63, .comm = "ending", .state = 'Z'}));
    proc.Write(64, "stat", "64 (locked) S 1\n");
    List().Refresh();

    const auto& rows = List().Rows();
    EXPECT_TRUE(Changed(0).empty()) << "nothing changed, nothing to redraw";
    EXPECT_EQ(LogLines("steady_60.csv").size(), 3u);

    EXPECT_EQ(Changed(1), std::vector<std::string>{"Threads"});
    EXPECT_EQ(rows[1].cells[4], "5");
    EXPECT_EQ(LogLines("grows_61.csv").size(), 3u);

    for (const std::size_t gone : {2u, 3u}) {
        EXPECT_FALSE(rows[gone].figures);
        for (int i = 2; i <= 8; ++i)
            EXPECT_EQ(rows[gone].cells[static_cast<std::size_t>(i)], "---");
        EXPECT_EQ(Changed(gone).size(), 7u);
        EXPECT_TRUE(rows[gone].history.Points().back().gone);
    }
    EXPECT_EQ(LogLines("leaves_62.csv").size(), 2u) << "gone at the look-up: no line";
    const auto ending = LogLines("ending_63.csv");
    ASSERT_EQ(ending.size(), 3u) << "ended while read: one last line";
    EXPECT_NE(ending[2].find(",ending,63,---,---,---,---,---,---,---"), std::string::npos);

    for (int i = 0; i <= 8; ++i)
        EXPECT_EQ(rows[4].cells[static_cast<std::size_t>(i)], before[static_cast<std::size_t>(i)]);
    EXPECT_NE(rows[4].Status().find("malformed stat"), std::string::npos) << rows[4].Status();
    EXPECT_EQ(Changed(4), std::vector<std::string>{"Status"});
    EXPECT_EQ(LogLines("locked_64.csv").size(), 2u);

    // A later pass adds no line for the gone rows, and the name and ID stay.
    proc.Remove(63);
    List().Refresh();
    EXPECT_EQ(LogLines("ending_63.csv").size(), 3u);
    EXPECT_EQ(rows[3].cells[0], "ending");
    EXPECT_EQ(rows[3].cells[1], "63");
    EXPECT_EQ(rows[3].history.Points().size(), 2u) << "staying gone adds no point";
}

TEST_F(Watch, AnIdentifierGivenToALaterProcessOfTheNameIsNotTheRowsProcess) {
    proc.Add({.pid = 80, .comm = "svc", .startTime = 5000});
    ASSERT_TRUE(List().Add("svc"));
    now += 1s;
    List().Refresh();
    ASSERT_EQ(LogLines("svc_80.csv").size(), 3u);

    // The process ends and the system gives its identifier to a new one of
    // the same name, with other figures.
    proc.Remove(80);
    proc.Add({.pid = 80, .comm = "svc", .startTime = 9000, .threads = 7});
    for (int pass = 0; pass < 2; ++pass) {
        now += 1s;
        List().Refresh();
        const WatchRow& row = List().Rows()[0];
        EXPECT_FALSE(row.figures);
        for (int i = 2; i <= 8; ++i)
            EXPECT_EQ(row.cells[static_cast<std::size_t>(i)], "---") << i;
        EXPECT_EQ(row.cells[1], "80");
        EXPECT_TRUE(row.history.Points().back().gone);
        EXPECT_EQ(LogLines("svc_80.csv").size(), 3u) << "no line of the other process";
    }

    // Added, the new process writes beside the old one's log, which stays.
    ASSERT_TRUE(List().Add("svc"));
    ASSERT_EQ(List().Size(), 2u);
    EXPECT_EQ(List().Rows()[1].logName, "svc_80-2.csv");
    EXPECT_EQ(LogLines("svc_80.csv").size(), 3u);
    EXPECT_EQ(LogLines("svc_80-2.csv").size(), 2u);
    now += 1s;
    List().Refresh();
    EXPECT_EQ(LogLines("svc_80.csv").size(), 3u);
    EXPECT_EQ(LogLines("svc_80-2.csv").size(), 3u);
    EXPECT_EQ(List().Cell(0, 2), "---");
    EXPECT_EQ(List().Cell(1, 4), "7");

    // Once the old row is removed, its file is no longer in the list's care:
    // a third process given the identifier starts it afresh, as Add does.
    List().Remove({0});
    proc.Remove(80);
    proc.Add({.pid = 80, .comm = "svc", .startTime = 12000});
    ASSERT_TRUE(List().Add("svc"));
    EXPECT_EQ(List().Rows().back().logName, "svc_80.csv");
    EXPECT_EQ(LogLines("svc_80.csv").size(), 2u);
}

TEST_F(Watch, AddingANameAgainLeavesItsWatchedProcessesAndTheirLogsAlone) {
    proc.Add({.pid = 90, .comm = "flat"});
    ASSERT_TRUE(List().Add("flat"));
    for (int pass = 0; pass < 3; ++pass) {
        now += 1s;
        List().Refresh();
    }
    const auto before = LogLines("flat_90.csv");
    ASSERT_EQ(before.size(), 5u);

    // A second process of the name, and a file of a third that is not
    // watched: both start afresh.
    proc.Add({.pid = 91, .comm = "flat"});
    proc.Add({.pid = 92, .comm = "flat"});
    WriteFile(dir / "flat_92.csv", "old\nlines\nhere\n");
    now += 1s;
    ASSERT_TRUE(List().Add("flat"));
    ASSERT_EQ(List().Size(), 3u) << "one row per process";
    EXPECT_EQ(List().Changes().appended, 2u);
    EXPECT_EQ(List().Rows()[0].id, 90);
    EXPECT_EQ(LogLines("flat_90.csv"), before) << "the watched process's log keeps its lines";
    EXPECT_EQ(LogLines("flat_91.csv").size(), 2u);
    const auto fresh = LogLines("flat_92.csv");
    ASSERT_EQ(fresh.size(), 2u);
    EXPECT_EQ(fresh[0], Header);

    now += 1s;
    List().Refresh();
    EXPECT_EQ(LogLines("flat_90.csv").size(), 6u) << "one line per tick, not two";
}

TEST_F(Watch, AFollowedNameGetsARowForEveryNewProcessUntilItIsNoLongerFollowed) {
    proc.Add({.pid = 100, .comm = "svc"});
    ASSERT_TRUE(List().Add("svc"));
    List().Follow("SVC", true);
    EXPECT_TRUE(List().Followed("svc"));

    // The service restarts three times: each start is a new row with a fresh
    // log, and the rows of the ended ones stay with "---".
    for (int restart = 1; restart <= 3; ++restart) {
        proc.Remove(99 + restart);
        proc.Add({.pid = 100 + restart, .comm = "svc", .startTime = 1000u + restart});
        WriteFile(dir / ("svc_" + std::to_string(100 + restart) + ".csv"), "stale\n");
        now += 1s;
        List().Refresh();
        ASSERT_EQ(List().Size(), static_cast<std::size_t>(restart + 1));
        EXPECT_EQ(List().Changes().appended, 1u);
        const WatchRow& added = List().Rows().back();
        EXPECT_EQ(added.id, 100 + restart);
        const auto log = LogLines("svc_" + std::to_string(100 + restart) + ".csv");
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0], Header);
    }
    now += 1s;
    List().Refresh();
    ASSERT_EQ(List().Size(), 4u) << "a running process gets one row";
    EXPECT_EQ(List().Changes().appended, 0u);
    for (std::size_t row = 0; row < 3; ++row)
        EXPECT_EQ(List().Cell(row, 2), "---") << row;
    EXPECT_NE(List().Cell(3, 2), "---");
    EXPECT_EQ(LogLines("svc_103.csv").size(), 3u);

    // A row the user removes is not added back while its process runs.
    List().Remove({3});
    now += 1s;
    List().Refresh();
    EXPECT_EQ(List().Size(), 3u);
    EXPECT_EQ(LogLines("svc_103.csv").size(), 3u) << "its log is left alone";

    // No longer followed: a new process of the name gets no row.
    List().Follow("svc", false);
    EXPECT_FALSE(List().Followed("svc"));
    proc.Add({.pid = 110, .comm = "svc"});
    List().Refresh();
    EXPECT_EQ(List().Size(), 3u);

    // Followed again, and then left without rows: no longer followed.
    List().Follow("svc", true);
    List().Remove({0, 1, 2});
    EXPECT_FALSE(List().Followed("svc"));
}

TEST_F(Watch, WritesFollowTheFolderAndAFailedWriteShowsInStatus) {
    proc.Add({.pid = 70, .comm = "app"});
    ASSERT_TRUE(List().Add("app"));
    TempDir other;
    List().SetFolder(other.path());
    List().Refresh();
    const auto moved = Lines(ReadFile(other / "app_70.csv"));
    ASSERT_EQ(moved.size(), 1u) << "a new folder's file starts without a header";
    EXPECT_NE(moved[0].rfind("Time", 0), 0u);

    const std::string missing = other / "missing";
    List().SetFolder(missing);
    List().Refresh();
    EXPECT_EQ(List().Rows()[0].Status(), "CSV出力エラー:" + missing + "/app_70.csv");
    EXPECT_EQ(Changed(0), std::vector<std::string>{"Status"});

    List().SetFolder(other.path());
    List().Refresh();
    EXPECT_EQ(List().Rows()[0].Status(), "");
    EXPECT_EQ(Lines(ReadFile(other / "app_70.csv")).size(), 2u);
}

TEST_F(Watch, RemoveTakesTheGivenRowsHighestFirstAndLeavesTheFiles) {
    for (int pid = 80; pid < 84; ++pid)
        proc.Add({.pid = pid, .comm = "many"});
    ASSERT_TRUE(List().Add("many"));
    const auto keys = [&] {
        std::vector<std::uint64_t> k;
        for (const auto& row : List().Rows())
            k.push_back(row.key);
        return k;
    };
    const auto all = keys();
    List().Remove({0, 2, 2, 99});
    EXPECT_EQ(List().Changes().removed, (std::vector<std::size_t>{2, 0}));
    EXPECT_EQ(keys(), (std::vector<std::uint64_t>{all[1], all[3]}));
    for (int pid = 80; pid < 84; ++pid)
        EXPECT_TRUE(std::filesystem::exists(dir / ("many_" + std::to_string(pid) + ".csv")));
    ASSERT_TRUE(List().Add("many"));
    EXPECT_GT(List().Rows().back().key, all.back()) << "keys are never reused";
}

TEST(History, StaysBoundedAndEvenOverAWeekOfSecondsAndKeepsWhereTheProcessWent) {
    History history;
    constexpr int Week = 7 * 24 * 3600;
    for (int second = 0; second < Week; ++second) {
        HistoryPoint point;
        point.time = second;
        point.gone = second >= Week - 100;
        point.figures.PrivateMemorySize = second;
        history.Add(point);
        ASSERT_LE(history.Points().size(), history.Capacity()) << second;
    }
    const auto& points = history.Points();
    EXPECT_GE(points.size(), history.Capacity() / 2);
    EXPECT_EQ(points.front().time, 0.0) << "the chart starts where the watch started";
    EXPECT_EQ(points.back().time, Week - 1) << "and ends at the newest sample";
    // Where the process went is kept whatever the stride.
    const auto went =
        std::find_if(points.begin(), points.end(), [](const auto& p) { return p.gone; });
    ASSERT_NE(went, points.end());
    EXPECT_EQ(went->time, Week - 100);
    // Evenly spread: every step between kept figures is the stride (the last
    // figures before the process went are the newest, off that rhythm).
    for (std::size_t i = 1; i + 1 < points.size() && !points[i + 1].gone; ++i)
        ASSERT_EQ(points[i].time - points[i - 1].time, static_cast<double>(history.Stride())) << i;
}

// Real processes: a helper found by its name, refreshed, and gone once killed.
// Scanning, and following the process events where they can be had: Add
// and the refresh see the same.
TEST(WatchLive, AHelperIsWatchedUntilItEnds) {
    for (const bool events : {false, true}) {
        SCOPED_TRACE(events ? "following the process events" : "scanning");
        ProcessTable table;
        if (events) {
            const auto mode = table.FollowProcessEvents();
            if (!mode.events) {
                std::cout << "following the process events not tested: " << mode.note << "\n";
                continue;
            }
        }
        const std::string name = UniqueName("vkwl");
        auto child = std::make_unique<Child>(ChildOptions{.threads = 2, .name = name});
        const pid_t pid = child->pid();
        TempDir dir;
        WatchList watch(std::move(table), dir.path());
        ASSERT_TRUE(watch.Add(name));
        ASSERT_EQ(watch.Size(), 1u);
        const WatchRow& row = watch.Rows()[0];
        EXPECT_EQ(row.id, pid);
        EXPECT_EQ(row.cells[4], "3");
        EXPECT_EQ(row.cells[2], PriorityTextOfNice(pid));
        watch.Refresh();
        const std::string log = dir / (name + "_" + std::to_string(pid) + ".csv");
        EXPECT_EQ(Lines(ReadFile(log)).size(), 3u);

        child->Kill();
        watch.Refresh();
        EXPECT_EQ(watch.Rows()[0].cells[2], "---");
        EXPECT_EQ(Lines(ReadFile(log)).size(), 3u);
    }
}

// The same identifier given to a new process of the same name, for real: in a
// PID namespace of its own, where the next identifier can be set, the test
// below runs as the namespace's first process.
TEST(WatchLive, AReusedIdentifierIsNotTakenForTheEndedProcess) {
    if (::geteuid() != 0) GTEST_SKIP() << "a PID namespace and ns_last_pid need root";
    const std::string unshare = "/usr/bin/unshare";
    if (::access(unshare.c_str(), X_OK) != 0) GTEST_SKIP() << unshare << " is not installed";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    Command inside({unshare, "--pid", "--fork", "--mount-proc", self,
                    "--gtest_filter=WatchInNamespace.ReusedIdentifier"});
    const auto status = inside.Wait(60s);
    ASSERT_TRUE(status) << "the namespace's test did not end";
    const std::string out = inside.Stdout();
    if (*status != 0 && out.find("[ RUN      ]") == std::string::npos)
        GTEST_SKIP() << "no PID namespace here: " << inside.Stderr();
    EXPECT_EQ(*status, 0) << out << inside.Stderr();
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
}

// Run by the test above inside the namespace; anywhere else, a skip.
TEST(WatchInNamespace, ReusedIdentifier) {
    if (::getpid() != 1)
        GTEST_SKIP() << "runs only as a PID namespace's first process, which "
                        "WatchLive.AReusedIdentifierIsNotTakenForTheEndedProcess starts";
    const auto startNextAt = [](pid_t pid) {
        WriteFile("/proc/sys/kernel/ns_last_pid", std::to_string(pid - 1));
    };
    const pid_t pid = 200;
    const std::string name = UniqueName("vkre");
    startNextAt(pid);
    auto first = std::make_unique<Child>(ChildOptions{.name = name});
    ASSERT_EQ(first->pid(), pid);
    TempDir dir;
    WatchList watch(ProcessTable(), dir.path());
    ASSERT_TRUE(watch.Add(name));
    ASSERT_EQ(watch.Size(), 1u);
    watch.Refresh();
    const std::string log = dir / (name + "_" + std::to_string(pid) + ".csv");
    ASSERT_EQ(Lines(ReadFile(log)).size(), 3u);

    // The start time counts clock ticks of 10 ms: the next process starts on a
    // later tick, as any process given a freed identifier does in practice.
    const std::uint64_t firstStart = watch.Rows()[0].startTime;
    ASSERT_TRUE(WaitUntil([&] {
        return std::stod(ReadFile("/proc/uptime")) * 100 > static_cast<double>(firstStart) + 2;
    }));
    first->Kill();
    startNextAt(pid);
    Child second(ChildOptions{.threads = 3, .name = name});
    ASSERT_EQ(second.pid(), pid) << "the identifier was not given again";
    watch.Refresh();
    const WatchRow& row = watch.Rows()[0];
    EXPECT_EQ(row.cells[2], "---");
    EXPECT_EQ(row.cells[4], "---") << "not the new process's threads";
    EXPECT_EQ(Lines(ReadFile(log)).size(), 3u) << "no line of the new process";
}

} // namespace
} // namespace Velkaro::Test
