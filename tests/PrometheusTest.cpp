// Velkaro beside a real Prometheus: logs backfilled into its storage and read
// back by query, and the exporter scraped by it every second, next to the
// console logger and Debian's process exporter on the same helper.
#include "PromSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <filesystem>

namespace Velkaro::Test {
namespace {

// A console log of two processes, a sample every ten seconds from
// 2026-01-05 10:00:00 UTC: one grows, one stays put.
constexpr double LogStart = 1767607200;
constexpr int LogSamples = 40;

struct LogFigures {
    double privateMemory, threads, handles, workingSet, virtualSize, peakVirtualSize;
};
LogFigures FiguresAt(int id, int i) {
    if (id == 7) return {5000, 1, 3, 4096, 8192, 8192};
    return {100000000.0 + i * 1048576.0, 4.0 + i % 2,     10.0 + i,
            50000000.0 + i * 4096.0,     200000000.0 + i, 300000000};
}

std::string SyntheticLog() {
    std::string log = "Time,ID,Priority,Name,MemorySize,Threads,Handles,PMemSize,VMemSize,"
                      "MaxVMemSize\n";
    for (int i = 0; i < LogSamples; ++i) {
        const std::time_t when = static_cast<std::time_t>(LogStart) + 10 * i;
        std::tm utc{};
        ::gmtime_r(&when, &utc);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &utc);
        for (const int id : {42, 7}) {
            const LogFigures f = FiguresAt(id, i);
            char line[256];
            std::snprintf(line, sizeof line, "%s,%d,Normal,svc,%.0f,%.0f,%.0f,%.0f,%.0f,%.0f\n",
                          stamp, id, f.privateMemory, f.threads, f.handles, f.workingSet,
                          f.virtualSize, f.peakVirtualSize);
            log += line;
        }
    }
    return log;
}

TEST(PrometheusBackfill, LogRoundTripsThroughBlocks) {
    if (const std::string why = WhyNoPrometheus(); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    WriteFile(dir / "log.csv", SyntheticLog());
    Command report(
        {VELKARO_REPORT_BINARY, "--zone", "UTC", "--openmetrics", dir / "out.om", dir / "log.csv"});
    ASSERT_EQ(report.Wait(), 3) << report.Stderr(); // the first process grows
    const std::string om = ReadFile(dir / "out.om");
    ASSERT_TRUE(om.ends_with("# EOF\n")) << om;

    Command blocks({FindProgram("promtool"), "tsdb", "create-blocks-from", "openmetrics",
                    dir / "out.om", dir / "data"});
    ASSERT_EQ(blocks.Wait(120s), 0) << blocks.Stdout() << blocks.Stderr();

    RunningPrometheus prometheus("global:\n  scrape_interval: 15s\n", dir / "data");
    ASSERT_TRUE(prometheus.ok()) << prometheus.Log();
    struct Family {
        const char* name;
        double LogFigures::*figure;
    };
    for (const Family& family :
         {Family{"velkaro_process_private_memory_bytes", &LogFigures::privateMemory},
          Family{"velkaro_process_threads", &LogFigures::threads},
          Family{"velkaro_process_handles", &LogFigures::handles},
          Family{"velkaro_process_working_set_bytes", &LogFigures::workingSet},
          Family{"velkaro_process_virtual_memory_bytes", &LogFigures::virtualSize},
          Family{"velkaro_process_virtual_memory_peak_bytes", &LogFigures::peakVirtualSize}}) {
        for (const int i : {0, 1, 17, LogSamples - 1}) {
            const auto values = prometheus.Query(family.name, LogStart + 10 * i);
            ASSERT_EQ(values.size(), 2u) << family.name << " at sample " << i;
            EXPECT_EQ(values.at("name=svc,id=42"), FiguresAt(42, i).*family.figure)
                << family.name << " at sample " << i;
            EXPECT_EQ(values.at("name=svc,id=7"), FiguresAt(7, i).*family.figure)
                << family.name << " at sample " << i;
        }
    }
}

TEST(PrometheusBackfill, RefusesWhatCannotBeWritten) {
    TempDir dir;
    const std::string log = SyntheticLog();
    WriteFile(dir / "log.csv", log);
    // Over the log itself: refused, the log kept.
    Command over({VELKARO_REPORT_BINARY, "--zone", "UTC", "--openmetrics", dir / "log.csv",
                  dir / "log.csv"});
    EXPECT_EQ(over.Wait(), 2);
    EXPECT_NE(over.Stderr().find("over the log"), std::string::npos) << over.Stderr();
    EXPECT_EQ(ReadFile(dir / "log.csv"), log);
    // A folder that does not exist.
    Command nowhere({VELKARO_REPORT_BINARY, "--zone", "UTC", "--openmetrics",
                     dir / "no/such/out.om", dir / "log.csv"});
    EXPECT_EQ(nowhere.Wait(), 2);
    EXPECT_NE(nowhere.Stderr().find("cannot write"), std::string::npos) << nowhere.Stderr();
    // Times that are only the lines' order have no place on a time axis.
    WriteFile(dir / "notime.csv",
              "Time,ID,Priority,Name,MemorySize,Threads,Handles,PMemSize,VMemSize,MaxVMemSize\n"
              "soon,1,Normal,a,1,1,1,1,1,1\nlater,1,Normal,a,1,1,1,1,1,1\n");
    Command untimed({VELKARO_REPORT_BINARY, "--openmetrics", dir / "n.om", dir / "notime.csv"});
    EXPECT_EQ(untimed.Wait(), 2);
    EXPECT_NE(untimed.Stderr().find("time stamps cannot be read"), std::string::npos)
        << untimed.Stderr();
    EXPECT_FALSE(std::filesystem::exists(dir / "n.om"));
}

} // namespace
} // namespace Velkaro::Test
