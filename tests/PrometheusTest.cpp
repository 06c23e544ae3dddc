// Velkaro beside a real Prometheus: logs backfilled into its storage and read
// back by query, and the exporter scraped by it every second, next to the
// console logger and Debian's process exporter on the same helper.
#include "PromSupport.h"
#include "TestSupport.h"
#include "report/PrometheusSource.h"
#include "report/Render.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <signal.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace Velkaro::Test {
namespace {

// A console log of two processes, a sample every ten seconds from
// 2026-01-05 10:00:00 UTC: one grows, one stays put. Eleven and a half
// minutes: longer than a figure that has not doubled must be watched before
// it is called growing (FirstFallSpan).
constexpr double LogStart = 1767607200;
constexpr int LogSamples = 70;

struct LogFigures {
    double privateMemory, threads, handles, workingSet, virtualSize, peakVirtualSize;
};
LogFigures FiguresAt(int id, int i) {
    if (id == 7) return {5000, 1, 3, 4096, 8192, 8192};
    return {100000000.0 + i * 1048576.0, 4.0 + i % 2,     10.0 + i,
            50000000.0 + i * 4096.0,     200000000.0 + i, 300000000};
}

std::string SyntheticLog(double start = LogStart) {
    std::string log = "Time,ID,Priority,Name,MemorySize,Threads,Handles,PMemSize,VMemSize,"
                      "MaxVMemSize\n";
    for (int i = 0; i < LogSamples; ++i) {
        const std::time_t when = static_cast<std::time_t>(start) + 10 * i;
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
    ASSERT_EQ(report.Wait(), 0) << report.Stderr(); // the file alone: no verdict asked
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
    // The exporter's own series, taken in OpenMetrics (the build as an info).
    EXPECT_EQ(prometheus.Query("velkaro_name_processes").at("name=" + steadyName + ",id="), 1);
    EXPECT_EQ(prometheus.Query("velkaro_build_info{platform=\"linux\"}").size(), 1u);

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

// The verdict on private memory of the process with this id, from a report's
// CSV.
std::string PrivateMemoryVerdict(const std::string& csv, const std::string& id) {
    for (const std::string& line : Lines(csv)) {
        if (line.find("," + id + ",1,private memory,") != std::string::npos)
            return line.substr(line.rfind(',') + 1);
    }
    return "none";
}

// A log backfilled into Prometheus and read back by --prometheus gets the
// verdicts the log gets; what is not an answer gets status 2 and a reason.
TEST(PrometheusQuery, SameVerdictsAsTheLogAndClearRefusals) {
    if (const std::string why = WhyNoPrometheus(); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    // Ending now, so a range back from now holds it.
    const double start =
        std::floor(static_cast<double>(std::time(nullptr))) - 10 * (LogSamples - 1);
    WriteFile(dir / "log.csv", SyntheticLog(start));
    Command fromLog({VELKARO_REPORT_BINARY, "--zone", "UTC", "--csv", dir / "log-verdicts.csv",
                     "--openmetrics", dir / "out.om", dir / "log.csv"});
    ASSERT_EQ(fromLog.Wait(), 3) << fromLog.Stderr();
    Command blocks({FindProgram("promtool"), "tsdb", "create-blocks-from", "openmetrics",
                    dir / "out.om", dir / "data"});
    ASSERT_EQ(blocks.Wait(120s), 0) << blocks.Stdout() << blocks.Stderr();
    RunningPrometheus prometheus("global:\n  scrape_interval: 15s\n", dir / "data");
    ASSERT_TRUE(prometheus.ok()) << prometheus.Log();
    const std::string url = "http://127.0.0.1:" + std::to_string(prometheus.port());

    Command fromServer({VELKARO_REPORT_BINARY, "--prometheus", url, "--query",
                        "velkaro_process_private_memory_bytes", "--range", "700s", "--step", "10",
                        "--csv", dir / "server-verdicts.csv"});
    EXPECT_EQ(fromServer.Wait(60s), 3) << fromServer.Stderr();
    const std::string logCsv = ReadFile(dir / "log-verdicts.csv");
    const std::string serverCsv = ReadFile(dir / "server-verdicts.csv");
    for (const char* id : {"42", "7"}) {
        EXPECT_NE(PrivateMemoryVerdict(logCsv, id), "none");
        EXPECT_EQ(PrivateMemoryVerdict(serverCsv, id), PrivateMemoryVerdict(logCsv, id))
            << id << "\n"
            << serverCsv;
    }
    EXPECT_NE(fromServer.Stdout().find("velkaro_process_private_memory_bytes{"), std::string::npos)
        << fromServer.Stdout();
    EXPECT_EQ(fromServer.Stdout().rfind("Velkaro report: 2 processes from the Prometheus query "
                                        "velkaro_process_private_memory_bytes;",
                                        0),
              0u)
        << fromServer.Stdout();

    // A stand-in server for the answers Prometheus would not give.
    httplib::Server standIn;
    standIn.Get("/html/api/v1/query_range", [](const httplib::Request&, httplib::Response& r) {
        r.set_content("<html>not a server of series</html>", "text/html");
    });
    standIn.Get("/many/api/v1/query_range", [](const httplib::Request&, httplib::Response& r) {
        std::string body = R"({"status":"success","data":{"resultType":"matrix","result":[)";
        for (int i = 0; i < 1000000; ++i)
            body += std::string(i ? "," : "") + R"({"metric":{"id":")" + std::to_string(i) +
                    R"("},"values":[[1,"1"]]})";
        r.set_content(body + "]}}", "application/json");
    });
    const int standInPort = standIn.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { standIn.listen_after_bind(); });
    const std::string standInUrl = "http://127.0.0.1:" + std::to_string(standInPort);
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const std::string down = "http://127.0.0.1:" + std::to_string(FreePort());
    for (const Case& c : std::vector<Case>{
             {{"--prometheus", down, "--query", "up"}, "cannot reach the Prometheus server"},
             {{"--prometheus", url, "--query", "rate(("}, "Prometheus refused the query: bad_data"},
             {{"--prometheus", url, "--query", "absent_series_xyz"}, "no series"},
             {{"--prometheus", standInUrl + "/html", "--query", "up"}, "is not JSON"},
             {{"--prometheus", standInUrl + "/many", "--query", "up"},
              "1000000 series, more than 10000"},
             {{"--prometheus", standInUrl + "/nothing", "--query", "up"}, "answered HTTP 404"},
             {{"--prometheus", "ftp://x", "--query", "up"}, "needs a URL"},
             {{"--prometheus", url}, "needs --query"},
             {{"--prometheus", url, "--query", "up", dir / "log.csv"}, "takes no log"},
             {{"--prometheus", url, "--query", "up", "--step", "0"}, "--step needs a duration"},
         }) {
        std::vector<std::string> argv{VELKARO_REPORT_BINARY};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Command command(argv);
        EXPECT_EQ(command.Wait(120s), 2) << c.message << ": " << command.Stderr();
        EXPECT_NE(command.Stderr().find(c.message), std::string::npos) << command.Stderr();
    }
    standIn.stop();
    serving.join();
}

TEST(PrometheusQuery, DurationsAndFigures) {
    using Report::ParseDuration;
    EXPECT_EQ(ParseDuration("90"), 90);
    EXPECT_EQ(ParseDuration("2.5"), 2.5);
    EXPECT_EQ(ParseDuration("90s"), 90);
    EXPECT_EQ(ParseDuration("1h30m"), 5400);
    EXPECT_EQ(ParseDuration("2d"), 172800);
    EXPECT_EQ(ParseDuration("1w"), 604800);
    EXPECT_EQ(ParseDuration("500ms"), 0.5);
    for (const char* bad : {"", "0", "-5", "h", "1x", "1h30", "nan", "inf", "0s"})
        EXPECT_FALSE(ParseDuration(bad)) << bad;

    using Report::Figure;
    EXPECT_EQ(Report::FigureOfMetric("velkaro_process_threads"), Figure::Threads);
    EXPECT_EQ(Report::FigureOfMetric("namedprocess_namegroup_num_threads"), Figure::Threads);
    EXPECT_EQ(Report::FigureOfMetric("namedprocess_namegroup_open_filedesc"), Figure::Handles);
    EXPECT_EQ(Report::FigureOfMetric("process_open_fds"), Figure::Handles);
    EXPECT_EQ(Report::FigureOfMetric("process_resident_memory_bytes"), Figure::WorkingSet);
    EXPECT_EQ(Report::FigureOfMetric("velkaro_process_virtual_memory_peak_bytes"),
              Figure::PeakVirtualSize);
    EXPECT_EQ(Report::FigureOfMetric("velkaro_process_virtual_memory_bytes"), Figure::VirtualSize);
    EXPECT_EQ(Report::FigureOfMetric(""), Figure::PrivateMemory);

    // An answer's series: the labels as the name, the id label as the ID,
    // values that are no figure skipped.
    const auto set = Report::SeriesOfAnswer(
        R"({"status":"success","data":{"resultType":"matrix","result":[{"metric":{"__name__":)"
        R"("namedprocess_namegroup_num_threads","groupname":"svc"},"values":[[10,"4"],)"
        R"([20,"NaN"],[30,"-1"],[40,"5"]]}]}})");
    ASSERT_TRUE(std::holds_alternative<Report::LogSet>(set));
    const auto& logs = std::get<Report::LogSet>(set);
    ASSERT_EQ(logs.processes.size(), 1u);
    EXPECT_EQ(logs.processes[0].name, "namedprocess_namegroup_num_threads{groupname=\"svc\"}");
    EXPECT_EQ(logs.processes[0].id, "-");
    ASSERT_EQ(logs.processes[0].samples.size(), 2u);
    EXPECT_EQ(logs.processes[0].samples[1].Value(Report::Figure::Threads), 5);
    EXPECT_EQ(logs.malformed, 2u);
    // Its CSV summary has a row for the figure the query gave, none for the
    // figures it never asked for.
    const Report::Thresholds thresholds;
    const Report::Summaries summaries(logs, thresholds);
    const auto rows = Lines(Report::CsvReport({logs, summaries, thresholds}));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[1].find(",threads,"), std::string::npos) << rows[1];
    for (const char* bad : {"[1,2]",
                            "{\"status\":\"success\",\"data\":{\"resultType\":\"vector\","
                            "\"result\":[]}}",
                            "{\"status\":\"success\",\"data\":{\"resultType\":\"matrix\","
                            "\"result\":[{\"metric\":{},\"values\":[[1,2]]}]}}"})
        EXPECT_TRUE(std::holds_alternative<Report::ReadError>(Report::SeriesOfAnswer(bad))) << bad;
}

// Points served out of order, and a time served twice: the series is in time
// order and the time kept once, as first served.
TEST(PrometheusQuery, PointsAreSortedAndARepeatedTimeKeptOnce) {
    std::vector<int> order(360);
    for (int i = 0; i < 360; ++i)
        order[static_cast<std::size_t>(i)] = i;
    std::mt19937 random(7);
    std::shuffle(order.begin(), order.end(), random);
    std::string values;
    // Appended part by part: GCC 12 warns falsely (-Wrestrict) of "[" + std::string.
    for (const int i : order) {
        values += '[';
        values += std::to_string(1767600000 + 10 * i);
        values += ",\"";
        values += std::to_string(1000 + i);
        values += "\"],";
    }
    values += "[1767600010,\"5\"],[1767603590,\"6\"]"; // served again, later
    const auto set = Report::SeriesOfAnswer(
        R"({"status":"success","data":{"resultType":"matrix","result":[{"metric":{"__name__":)"
        R"("velkaro_process_threads","id":"9"},"values":[)" +
        values + "]}]}}");
    ASSERT_TRUE(std::holds_alternative<Report::LogSet>(set))
        << std::get<Report::ReadError>(set).message;
    const auto& logs = std::get<Report::LogSet>(set);
    ASSERT_EQ(logs.processes.size(), 1u);
    const auto& samples = logs.processes[0].samples;
    ASSERT_EQ(samples.size(), 360u);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].time, 1767600000 + 10.0 * static_cast<double>(i));
        EXPECT_EQ(samples[i].Value(Report::Figure::Threads), 1000 + static_cast<double>(i));
    }
    EXPECT_EQ(logs.malformed, 2u);
}

// Runs the command to its end (or kills it after the deadline) and gives its
// exit status and its largest resident size in KiB.
std::pair<int, long> RunMeasured(const std::vector<std::string>& argv,
                                 std::chrono::seconds deadline) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        const pid_t got = ::wait4(pid, &status, WNOHANG, &usage);
        if (got == pid) break;
        if (got < 0 || std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            return {-1, usage.ru_maxrss};
        }
        std::this_thread::sleep_for(20ms);
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss};
}

// A broken or hostile server's answers: times no clock can tell, an error
// text with a line feed, a label holding NUL, and a large answer, which costs
// a small multiple of its size.
TEST(PrometheusQuery, HostileAnswersAreRefusedOrReadWithinBounds) {
    httplib::Server standIn;
    const auto serve = [&standIn](const std::string& path, std::string body, int status = 200) {
        standIn.Get(
            path + "/api/v1/query_range",
            [body = std::move(body), status](const httplib::Request&, httplib::Response& r) {
                r.status = status;
                r.set_content(body, "application/json");
            });
    };
    const auto answer = [](const std::string& labels, const std::string& values) {
        return R"({"status":"success","data":{"resultType":"matrix","result":[{"metric":{)" +
               labels + R"(},"values":[)" + values + "]}]}}";
    };
    serve("/far", answer(R"("__name__":"m")", R"([1e308,"1"],[1.0000001e308,"2"])"));
    std::string steps;
    for (int i = 0; i < 100; ++i)
        steps += std::string(i ? "," : "") + "[" + std::to_string(-1e18 + i * 1e15) + ",\"" +
                 std::to_string(i) + "\"]";
    serve("/before", answer(R"("__name__":"m")", steps));
    serve("/error",
          R"({"status":"error","errorType":"bad_data","error":"first line\nsecond line"})", 400);
    serve("/nul", answer(R"("__name__":"velkaro_process_threads","name":"a\u0000b","id":"4")",
                         R"([1767600000,"3"],[1767600010,"3"],[1767600020,"3"])"));
    // A million points in ten series: about 29 MB of answer.
    constexpr int Series = 10, Points = 100000;
    std::string large = R"({"status":"success","data":{"resultType":"matrix","result":[)";
    char point[64];
    for (int s = 0; s < Series; ++s) {
        large += std::string(s ? "," : "") +
                 R"({"metric":{"__name__":"velkaro_process_private_memory_bytes","id":")" +
                 std::to_string(s) + R"("},"values":[)";
        for (int i = 0; i < Points; ++i) {
            // A leak of 4 KiB a second, on the times as given.
            std::snprintf(point, sizeof point, "%s[%d.%03d,\"%d\"]", i ? "," : "", 1767600000 + i,
                          i % 1000, 100000000 + i * 4096 + i % 1000 * 4096 / 1000);
            large += point;
        }
        large += "]}";
    }
    large += "]}}";
    const std::size_t largeSize = large.size();
    serve("/large", std::move(large));
    const int port = standIn.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { standIn.listen_after_bind(); });
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    TempDir dir;

    struct Case {
        const char* path;
        const char* message;
    };
    for (const Case& c : {Case{"/far", "the server's answer holds the time 1e+308, which is no "
                                       "time between 1970 and 3000"},
                          Case{"/before", "the server's answer holds the time -1e+18"},
                          Case{"/error", "Prometheus refused the query: bad_data: first "
                                         "line\\x0asecond line\n"}}) {
        Command command({VELKARO_REPORT_BINARY, "--prometheus", url + c.path, "--query", "m",
                         "--html", dir / "out.html"});
        EXPECT_EQ(command.Wait(60s), 2) << c.path << ": " << command.Stderr();
        EXPECT_NE(command.Stderr().find(c.message), std::string::npos) << command.Stderr();
        const std::string told = command.Stderr();
        EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
    }

    Command nul({VELKARO_REPORT_BINARY, "--prometheus", url + "/nul", "--query", "m", "--html",
                 dir / "nul.html", "--csv", dir / "nul.csv"});
    EXPECT_EQ(nul.Wait(60s), 0) << nul.Stderr();
    EXPECT_NE(nul.Stdout().find(R"(velkaro_process_threads{id="4",name="a\x00b"})"),
              std::string::npos)
        << nul.Stdout();
    for (const std::string& text :
         {nul.Stdout(), ReadFile(dir / "nul.html"), ReadFile(dir / "nul.csv")})
        EXPECT_EQ(text.find('\0'), std::string::npos);

    if (!SanitizerBuild()) {
        const auto [status, kib] = RunMeasured(
            {VELKARO_REPORT_BINARY, "--prometheus", url + "/large", "--query", "m"}, 120s);
        EXPECT_EQ(status, 3);
        // The answer's text, its points kept as samples and the program
        // itself: about three times the answer.
        EXPECT_LT(static_cast<double>(kib) * 1024, 4.5 * static_cast<double>(largeSize) + 20e6)
            << kib << " KiB for an answer of " << largeSize << " bytes";
    }
    standIn.stop();
    serving.join();
    if (SanitizerBuild())
        GTEST_SKIP() << "the sanitizers' shadow memory would swamp the answer's: its memory is "
                        "not measured; the rest ran";
}

// Installed, velkaro-report finds the client module in the private library
// folder from its own folder; without the module it names the package.
TEST(PrometheusQuery, TheClientModuleIsFoundWhereItIsInstalled) {
    TempDir dir;
    const std::string bin = dir / "usr/bin";
    const std::string modules = bin + "/" + VELKARO_MODULE_FROM_BIN;
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(VELKARO_REPORT_BINARY, bin + "/velkaro-report");
    const std::string down = "http://127.0.0.1:" + std::to_string(FreePort());
    Command without({bin + "/velkaro-report", "--prometheus", down, "--query", "up"});
    EXPECT_EQ(without.Wait(), 2);
    EXPECT_NE(without.Stderr().find("needs libvelkaro-prometheus.so, which the package "
                                    "velkaro-exporter installs"),
              std::string::npos)
        << without.Stderr();

    std::filesystem::create_directories(modules);
    std::filesystem::copy_file(VELKARO_PROMETHEUS_MODULE, modules + "/libvelkaro-prometheus.so");
    Command with({bin + "/velkaro-report", "--prometheus", down, "--query", "up"});
    EXPECT_EQ(with.Wait(), 2);
    EXPECT_NE(with.Stderr().find("cannot reach the Prometheus server"), std::string::npos)
        << with.Stderr();
}

} // namespace
} // namespace Velkaro::Test
