// Velkaro beside a real Prometheus: logs backfilled into its storage and read
// back by query, and the exporter scraped by it every second, next to the
// console logger and Debian's process exporter on the same helper.
#include "PromSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <unistd.h>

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

// The figures of the console log's lines for one process, by column.
std::map<std::string, std::set<double>> LoggedFigures(const std::string& log, pid_t pid) {
    static const char* const columns[] = {"MemorySize", "Threads",  "Handles",
                                          "PMemSize",   "VMemSize", "MaxVMemSize"};
    std::map<std::string, std::set<double>> figures;
    for (const std::string& line : Lines(log)) {
        const auto fields = Fields(line);
        if (fields.size() != 10 || fields[1] != std::to_string(pid)) continue;
        for (int i = 0; i < 6; ++i)
            figures[columns[i]].insert(std::strtod(fields[4 + i].c_str(), nullptr));
    }
    return figures;
}

// Prometheus scrapes the exporter every second: the figures of a helper are
// those the console logger writes for it, a leaking helper's private memory
// is judged growing, and Debian's process exporter, scraped beside it, counts
// the same threads and descriptors and the same resident memory within a page.
TEST(PrometheusLive, ScrapedFiguresVerdictsAndTheProcessExporter) {
    if (const std::string why = WhyNoPrometheus(); !why.empty()) GTEST_SKIP() << why;
    const std::string processExporter = FindProgram("prometheus-process-exporter");
    if (processExporter.empty()) GTEST_SKIP() << "prometheus-process-exporter is not installed";
    TempDir dir;
    const std::string steadyName = UniqueName("vkprs"), leakName = UniqueName("vkprl");
    Child steady(ChildOptions{.threads = 3, .files = 6, .mib = 8, .name = steadyName});
    Child leak(ChildOptions{.mib = 1, .name = leakName, .leakMibPerSecond = 4});
    const std::string steadyId = std::to_string(steady.pid());
    const std::string leakId = std::to_string(leak.pid());

    RunningExporter exporter({steadyName, leakName});
    ASSERT_TRUE(exporter.ok()) << exporter.command().Stderr();
    Command logger({VelkaroPath(), dir / "console.csv", steadyName, "500"});
    const int processPort = FreePort();
    Command process({processExporter, "-procnames", steadyName, "-children=false", "-threads=false",
                     "-gather-smaps=false", "-web.listen-address",
                     "127.0.0.1:" + std::to_string(processPort)});

    const auto target = [](int port) { return "['127.0.0.1:" + std::to_string(port) + "']"; };
    RunningPrometheus prometheus("global:\n"
                                 "  scrape_interval: 1s\n"
                                 "  scrape_timeout: 1s\n"
                                 "scrape_configs:\n"
                                 "  - job_name: velkaro\n"
                                 "    static_configs:\n"
                                 "      - targets: " +
                                 target(exporter.port()) +
                                 "\n"
                                 "  - job_name: process\n"
                                 "    static_configs:\n"
                                 "      - targets: " +
                                 target(processPort) + "\n");
    ASSERT_TRUE(prometheus.ok()) << prometheus.Log();

    // The steady helper's figures, as the console logger writes them.
    struct Compared {
        const char* family;
        const char* column;
    };
    const Compared compared[] = {{"velkaro_process_private_memory_bytes", "MemorySize"},
                                 {"velkaro_process_threads", "Threads"},
                                 {"velkaro_process_handles", "Handles"},
                                 {"velkaro_process_working_set_bytes", "PMemSize"},
                                 {"velkaro_process_virtual_memory_bytes", "VMemSize"},
                                 {"velkaro_process_virtual_memory_peak_bytes", "MaxVMemSize"}};
    const std::string steadyKey = "name=" + steadyName + ",id=" + steadyId;
    std::string mismatch;
    const bool agreed = WaitUntil(
        [&] {
            const auto logged = LoggedFigures(ReadFile(dir / "console.csv"), steady.pid());
            mismatch.clear();
            for (const Compared& c : compared) {
                const auto values = prometheus.Query(c.family);
                const auto found = values.find(steadyKey);
                if (found == values.end()) {
                    mismatch += std::string(c.family) + " not scraped yet; ";
                } else if (!logged.contains(c.column) ||
                           !logged.at(c.column).contains(found->second)) {
                    mismatch += std::string(c.family) + " = " + std::to_string(found->second) +
                                " is not in the console log; ";
                }
            }
            return mismatch.empty();
        },
        120s);
    EXPECT_TRUE(agreed) << mismatch << "\n" << ReadFile(dir / "console.csv");

    // The leaking helper's private memory turns to growing.
    const std::string growing = "velkaro_process_verdict{name=\"" + leakName +
                                "\",figure=\"private_memory\",velkaro_process_verdict="
                                "\"growing\"} == 1";
    EXPECT_TRUE(WaitUntil([&] { return !prometheus.Query(growing).empty(); }, 180s))
        << exporter.Metrics();
    // And the steady one's does not.
    EXPECT_TRUE(prometheus
                    .Query("velkaro_process_verdict{name=\"" + steadyName +
                           "\",figure=\"private_memory\",velkaro_process_verdict=\"growing\"} == 1")
                    .empty());

    // Side by side with the process exporter, in one query each.
    // The resident memory of /proc/PID/status (read by procinfo) is the
    // kernel's exact count; /proc/PID/stat's (read by the process exporter)
    // is its per-CPU approximation, which newer kernels let lag by many pages.
    // Within a page, once the kernel's own two counts are allowed for.
    const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
    const auto kernelGap = [&] {
        const std::string stat = ReadFile("/proc/" + steadyId + "/stat");
        const auto close = stat.rfind(')');
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        for (int i = 3; i <= 24 && fields >> field; ++i) {
        }
        const double statRss = std::strtod(field.c_str(), nullptr) * page;
        const std::string status = ReadFile("/proc/" + steadyId + "/status");
        const auto at = status.find("VmRSS:");
        const double statusRss = std::strtod(status.c_str() + at + 6, nullptr) * 1024;
        return std::fabs(statusRss - statRss);
    };
    struct Pair {
        const char* ours;
        std::string theirs;
        double tolerance;
    };
    const std::string group = "{groupname=\"" + steadyName + "\"";
    const Pair pairs[] = {
        {"velkaro_process_threads", "namedprocess_namegroup_num_threads" + group + "}", 0},
        {"velkaro_process_handles", "namedprocess_namegroup_open_filedesc" + group + "}", 0},
        {"velkaro_process_working_set_bytes",
         "namedprocess_namegroup_memory_bytes" + group + ",memtype=\"resident\"}", page}};
    for (const Pair& pair : pairs) {
        const std::string query =
            std::string(pair.ours) + "{name=\"" + steadyName + "\"} - on() " + pair.theirs;
        std::map<std::string, double> difference;
        EXPECT_TRUE(WaitUntil(
            [&] {
                difference = prometheus.Query(query);
                const double allowed = pair.tolerance > 0 ? pair.tolerance + kernelGap() : 0;
                return difference.size() == 1 && std::fabs(difference.begin()->second) <= allowed;
            },
            60s))
            << query << ": "
            << (difference.empty() ? std::string("no result")
                                   : std::to_string(difference.begin()->second));
    }
}

} // namespace
} // namespace Velkaro::Test
