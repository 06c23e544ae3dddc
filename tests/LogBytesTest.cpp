// The bytes of every log file for one recorded run on a fake /proc tree: the
// console log and the per-process logs of the watch list, compared whole with
// the files the program wrote when the run was recorded. Any change to a
// header, a field, its order or its text form shows here.
#include "FakeProc.h"
#include "TestSupport.h"
#include "app/ConsoleLogger.h"
#include "procinfo/LogFile.h"
#include "watch/WatchList.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

namespace Velkaro::Test {
namespace {

using Clock = std::chrono::system_clock;

// Local time is UTC for these files: the recorded stamps are in UTC.
void InUtc() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
}

// The processes of the run: two of one name (one a real-time one), and a
// name holding a comma.
void Start(FakeProc& proc) {
    proc.Add({.pid = 40, .comm = "app", .nice = 5, .threads = 2, .fds = 4});
    proc.Add({.pid = 41,
              .comm = "app",
              .policy = 1,
              .threads = 7,
              .fds = 9,
              .vmPeakKb = 123456789,
              .vmSizeKb = 98765432,
              .vmRssKb = 4321,
              .vmDataKb = 1,
              .vmStkKb = 0});
    proc.Add({.pid = 42, .comm = "a,b", .nice = -15});
}

TEST(LogBytes, PerProcessLogsOfARecordedRun) {
    InUtc();
    FakeProc proc;
    Start(proc);
    TempDir dir;
    Clock::time_point now = Clock::from_time_t(1'800'000'000);
    WatchList watch(ProcessTable(proc.root()), dir.path(), [&] { return now; });

    ASSERT_TRUE(watch.Add("app"));
    ASSERT_TRUE(watch.Add("A,B"));
    now += std::chrono::seconds(1);
    // 40 grows; 41 is unchanged.
    proc.Add({.pid = 40, .comm = "app", .nice = 5, .threads = 3, .fds = 6, .vmRssKb = 3100});
    watch.Refresh();
    now += std::chrono::seconds(1);
    // 41 ends between two passes (no line); 42 is found but has ended when it
    // is read (a line of "---" at each pass).
    proc.Remove(41);
    proc.Write(42, "stat", FakeProc::StatText({.pid = 42, .comm = "a,b", .state = 'Z'}));
    watch.Refresh();
    now += std::chrono::seconds(1);
    watch.Refresh();

    EXPECT_EQ(ReadFile(dir / "app_40.csv"),
              "Time,Name,ID,Priority,PrivateMemorySize,Threads,Handles,WorkingSet,VMemSize,"
              "PeakVMemSize,Status\n"
              "01/15/27 08:00:00,app,40,BelowNormal,2183168,2,4,3072000,9216000,10240000\n"
              "01/15/27 08:00:01,app,40,BelowNormal,2183168,3,6,3174400,9216000,10240000\n"
              "01/15/27 08:00:02,app,40,BelowNormal,2183168,3,6,3174400,9216000,10240000\n"
              "01/15/27 08:00:03,app,40,BelowNormal,2183168,3,6,3174400,9216000,10240000\n");
    EXPECT_EQ(ReadFile(dir / "app_41.csv"),
              "Time,Name,ID,Priority,PrivateMemorySize,Threads,Handles,WorkingSet,VMemSize,"
              "PeakVMemSize,Status\n"
              "01/15/27 08:00:00,app,41,RealTime,1024,7,9,4424704,101135802368,126419751936\n"
              "01/15/27 08:00:01,app,41,RealTime,1024,7,9,4424704,101135802368,126419751936\n");
    EXPECT_EQ(ReadFile(dir / "a,b_42.csv"),
              "Time,Name,ID,Priority,PrivateMemorySize,Threads,Handles,WorkingSet,VMemSize,"
              "PeakVMemSize,Status\n"
              "01/15/27 08:00:00,a,b,42,High,2183168,1,3,3072000,9216000,10240000\n"
              "01/15/27 08:00:01,a,b,42,High,2183168,1,3,3072000,9216000,10240000\n"
              "01/15/27 08:00:02,a,b,42,---,---,---,---,---,---,---\n"
              "01/15/27 08:00:03,a,b,42,---,---,---,---,---,---,---\n");
}

// The console log's time stamps come from the system's clock: each is checked
// to be a stamp of the run, then the rest of the file is compared whole.
TEST(LogBytes, ConsoleLogOfARecordedRun) {
    InUtc();
    FakeProc proc;
    Start(proc);
    TempDir dir;
    const std::string log = dir / "console.csv";
    const ProcessTable table(proc.root());
    ASSERT_FALSE(LogFile::AppendText(log, ConsoleHeader()));
    const std::time_t before = std::time(nullptr);
    ASSERT_FALSE(LogPass(table, log, "APP"));
    ASSERT_FALSE(LogPass(table, log, "a,b"));
    proc.Add({.pid = 40, .comm = "app", .nice = 5, .threads = 3, .fds = 6, .vmRssKb = 3100});
    ASSERT_FALSE(LogPass(table, log, "APP"));
    const std::time_t after = std::time(nullptr);

    // Two processes of one name are written in the look-up's order.
    const auto order = table.GetProcessesByName("app");
    ASSERT_TRUE(order);
    ASSERT_EQ(order->size(), 2u);
    const auto app = [&](int pass) {
        std::string lines;
        for (const Process& process : *order) {
            if (process.Id == 40)
                lines += pass == 1 ? "T,40,BelowNormal,APP,2183168,2,4,3072000,9216000,10240000\n"
                                   : "T,40,BelowNormal,APP,2183168,3,6,3174400,9216000,10240000\n";
            else
                lines += "T,41,RealTime,APP,1024,7,9,4424704,101135802368,126419751936\n";
        }
        return lines;
    };

    std::string stamped;
    for (const std::string& line : Lines(ReadFile(log))) {
        const auto comma = line.find(',');
        std::string time = line.substr(0, comma);
        if (time != "Time") {
            bool ofTheRun = false;
            for (std::time_t t = before; t <= after; ++t)
                ofTheRun = ofTheRun || time == TimeStampText(t);
            EXPECT_TRUE(ofTheRun) << line;
            time = "T";
        }
        stamped += time + line.substr(comma) + "\n";
    }
    EXPECT_EQ(stamped,
              "Time,ID,Priority,Name,MemorySize,Threads,Handles,PMemSize,VMemSize,MaxVMemSize\n" +
                  app(1) + "T,42,High,a,b,2183168,1,3,3072000,9216000,10240000\n" + app(2));
}

} // namespace
} // namespace Velkaro::Test
