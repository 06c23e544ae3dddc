// velkaro-report: its statistics against known answers, its verdicts on
// synthetic logs, its reading of both log kinds, and the real binaries end to
// end.
#include "TestSupport.h"
#include "report/Analysis.h"
#include "report/Render.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>

namespace Velkaro::Test {
namespace {

using namespace Velkaro::Report;
constexpr double MiB = 1024.0 * 1024.0;

std::vector<Point> Series(const std::vector<double>& values, double step = 1) {
    std::vector<Point> points;
    for (std::size_t i = 0; i < values.size(); ++i)
        points.push_back({static_cast<double>(i) * step, values[i]});
    return points;
}

TEST(Statistics, KnownAnswers) {
    EXPECT_EQ(KendallS({1, 2, 3, 4, 5}), 10);
    EXPECT_EQ(KendallS({5, 4, 3, 2, 1}), -10);
    EXPECT_EQ(KendallS({1, 1, 2}), 2); // a tie counts as neither
    EXPECT_EQ(KendallS({3, 1, 2, 2, 5, 4}), 6);
    EXPECT_DOUBLE_EQ(KendallVariance({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 125.0);
    EXPECT_NEAR(KendallVariance({1, 2, 2, 3}), (4.0 * 3 * 13 - 2.0 * 1 * 9) / 18, 1e-12);
    // One wild point does not move the median slope.
    EXPECT_DOUBLE_EQ(TheilSenSlope(Series({1, 2, 3, 4, 50})), 1.0);
    EXPECT_DOUBLE_EQ(TheilSenSlope({{0, 0}, {0, 5}, {2, 4}}), 0.75); // equal times give no slope
    // Ten rising values: S = 45, Var = 125, Z = 44 / sqrt(125), no autocorrelation to correct.
    const Trend trend = AnalyseTrend(Series({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(trend.s, 45);
    EXPECT_DOUBLE_EQ(trend.correction, 1.0);
    EXPECT_NEAR(trend.z, 44 / std::sqrt(125.0), 1e-9);
    EXPECT_NEAR(trend.p, 8.30e-5, 0.01e-5);
    EXPECT_DOUBLE_EQ(trend.slopePerSecond, 1.0);
    EXPECT_NEAR(NormalTwoSidedP(1.959964), 0.05, 1e-6);
}

TEST(Statistics, GapsAndWarmUpAreLeftOut) {
    ProcessLog process{"p", "1", {}};
    for (int i = 0; i < 10; ++i) {
        Sample sample;
        sample.time = 100 + i;
        sample.gap = i == 4;
        sample.values.fill(i);
        process.samples.push_back(sample);
    }
    const auto points = PointsOf(process, Figure::Handles, 2);
    ASSERT_EQ(points.size(), 7u); // 0 and 1 are warm-up, 4 is a gap
    EXPECT_DOUBLE_EQ(points.front().t, 2);
    EXPECT_DOUBLE_EQ(points.front().value, 2);
}

TEST(Statistics, FastMethodsAgreeWithAllPairs) {
    std::mt19937 random(7);
    for (const std::size_t n : {2u, 3u, 10u, 101u, 500u, 2000u}) {
        std::vector<double> values(n);
        std::uniform_int_distribution<int> coarse(0, 20); // many ties
        for (double& v : values)
            v = coarse(random);
        EXPECT_EQ(KendallS(values), KendallSAllPairs(values)) << n;
    }
    // Up to TrendPoints the slope is the exact Theil-Sen slope; beyond, the
    // slope of the bucket medians stays close to it on a noisy line.
    std::normal_distribution<double> noise(0, 5);
    for (const std::size_t n : {500u, 5000u}) {
        std::vector<double> values(n);
        for (std::size_t i = 0; i < n; ++i)
            values[i] = 0.3 * static_cast<double>(i) + noise(random);
        const auto points = Series(values);
        const double exact = TheilSenSlope(points);
        const double fast = AnalyseTrend(points).slopePerSecond;
        if (n <= TrendPoints) {
            EXPECT_DOUBLE_EQ(fast, exact);
        } else {
            EXPECT_NEAR(fast, exact, 0.01 * exact) << n;
        }
    }
}

TEST(Statistics, ARandomWalkWithoutDriftIsMostlyNotATrend) {
    std::mt19937 random(11);
    std::normal_distribution<double> step(0, 1);
    int significant = 0;
    constexpr int Trials = 300;
    for (int trial = 0; trial < Trials; ++trial) {
        std::vector<double> walk(600);
        double level = 0;
        for (double& v : walk)
            v = level += step(random);
        const Trend trend = AnalyseTrend(Series(walk));
        significant += trend.p < 0.01 && trend.slopePerSecond > 0;
    }
    std::printf("random walks called growing: %d of %d\n", significant, Trials);
    // Most are not: the correction for autocorrelation keeps a walk's wander
    // from passing for a trend in the large majority of trials.
    EXPECT_LT(significant, Trials / 2);
}

// A synthetic process: one figure follows shape(t) for the given span.
ProcessLog Synthetic(const std::function<double(double)>& shape, double seconds, double step = 1) {
    ProcessLog process{"synthetic", "1", {}};
    for (double t = 0; t <= seconds; t += step) {
        Sample sample;
        sample.time = 1700000000 + t;
        sample.values.fill(100);
        sample.values[static_cast<std::size_t>(Figure::PrivateMemory)] = std::round(shape(t));
        process.samples.push_back(sample);
    }
    return process;
}

TEST(Verdicts, OnSyntheticLogs) {
    std::mt19937 random(3);
    std::normal_distribution<double> unit(0, 1);
    const auto noise = [&](double sd) { return sd * unit(random); };
    struct Case {
        const char* what;
        ProcessLog process;
        double skip;
        Verdict expected;
        double slopeMibPerHour; // when growing or shrinking
    };
    const std::vector<Case> cases = {
        {"steady with noise", Synthetic([&](double) { return 100 * MiB + noise(0.5 * MiB); }, 3600),
         0, Verdict::Steady, 0},
        {"linear leak",
         Synthetic([&](double t) { return 100 * MiB + 10 * MiB * t / 3600 + noise(0.2 * MiB); },
                   3600),
         0, Verdict::Growing, 10},
        {"sawtooth back to its base",
         Synthetic(
             [&](double t) {
                 return 100 * MiB + 20 * MiB * std::fmod(t, 300) / 300 + noise(0.2 * MiB);
             },
             3600),
         0, Verdict::Steady, 0},
        {"a cache filling once, after the warm-up",
         Synthetic([&](double t) { return (t < 60 ? 100 : 130) * MiB + noise(0.2 * MiB); }, 3600),
         120, Verdict::Steady, 0},
        {"a slow leak under noise",
         Synthetic([&](double t) { return 100 * MiB + 5 * MiB * t / 3600 + noise(3 * MiB); }, 7200),
         0, Verdict::Growing, 5},
        {"memory given back",
         Synthetic([&](double t) { return 300 * MiB - 50 * MiB * t / 3600; }, 3600), 0,
         Verdict::Shrinking, -50},
    };
    for (const Case& c : cases) {
        Thresholds thresholds;
        thresholds.skipSeconds = c.skip;
        const ProcessSummary summary = Summarise(c.process, thresholds);
        const FigureSummary& memory =
            summary.figures[static_cast<std::size_t>(Figure::PrivateMemory)];
        EXPECT_EQ(memory.verdict, c.expected)
            << c.what << ": p " << memory.trend.p << ", growth " << memory.growth;
        if (c.expected != Verdict::Steady) {
            EXPECT_NEAR(memory.trend.slopePerSecond * 3600 / MiB, c.slopeMibPerHour,
                        0.1 * std::fabs(c.slopeMibPerHour))
                << c.what;
        }
        EXPECT_EQ(summary.figures[static_cast<std::size_t>(Figure::Handles)].verdict,
                  Verdict::Steady)
            << c.what;
    }
}

TEST(Verdicts, HumanUnits) {
    EXPECT_EQ(HumanSlope(Figure::PrivateMemory, 2.1 * MiB), "+2.1 MiB/h");
    EXPECT_EQ(HumanSlope(Figure::WorkingSet, -512 * 1024), "-512.0 KiB/h");
    EXPECT_EQ(HumanSlope(Figure::Handles, 36), "+36 handles/h");
    EXPECT_EQ(HumanSlope(Figure::Threads, -2), "-2 threads/h");
    EXPECT_EQ(SpanText(3723), "1:02:03");
}

const std::string ConsoleHeaderLine =
    "Time,ID,Priority,Name,MemorySize,Threads,Handles,PMemSize,VMemSize,MaxVMemSize\n";
const std::string WindowHeaderLine = "Time,Name,ID,Priority,PrivateMemorySize,Threads,Handles,"
                                     "WorkingSet,VMemSize,PeakVMemSize,Status\n";

std::variant<LogSet, ReadError> ReadOne(const std::string& path, const std::string& content,
                                        double interval = 1) {
    WriteFile(path, content);
    return ReadLogs({path}, ReadOptions{"C", interval});
}

TEST(Reading, BothKindsGapsTornLinesAndNames) {
    TempDir dir;
    const auto console =
        ReadOne(dir / "console.csv",
                ConsoleHeaderLine + "12/13/26 10:00:00,7,Normal,a,1,2,3,4,5,6\n"
                                    "12/13/26 10:00:00,8,High,a,10,20,30,40,50,60\n"
                                    "12/13/26 10:00:01,7,Normal,a,1,2\n" // malformed
                                    "12/13/26 10:00:02,7,Normal,a,x,2,3,4,5,6\n"
                                    "12/13/26 10:00:03,7,Normal,a,b,c,2,2,3,4,5,6\n" // comma name
                                    "12/13/26 10:00:04,7,Normal,a,1,2,3,4");         // torn
    ASSERT_TRUE(std::holds_alternative<LogSet>(console));
    const LogSet& set = std::get<LogSet>(console);
    ASSERT_EQ(set.processes.size(), 3u);
    EXPECT_EQ(set.malformed, 3u);
    EXPECT_FALSE(set.timesFromOrder);
    EXPECT_EQ(set.processes[0].name, "a");
    EXPECT_EQ(set.processes[0].id, "7");
    EXPECT_EQ(set.processes[1].id, "8");
    EXPECT_EQ(set.processes[1].samples[0].values[static_cast<std::size_t>(Figure::PrivateMemory)],
              10);
    EXPECT_EQ(set.processes[1].samples[0].values[static_cast<std::size_t>(Figure::Threads)], 20);
    EXPECT_EQ(set.processes[1].samples[0].values[static_cast<std::size_t>(Figure::Handles)], 30);
    EXPECT_EQ(set.processes[1].samples[0].values[static_cast<std::size_t>(Figure::WorkingSet)], 40);
    EXPECT_EQ(set.processes[1].samples[0].values[static_cast<std::size_t>(Figure::PeakVirtualSize)],
              60);
    EXPECT_EQ(set.processes[2].name, "a,b,c");

    const auto window = ReadOne(
        dir / "w_9.csv", WindowHeaderLine + "12/13/26 10:00:00,w,9,Normal,1,2,3,4,5,6\n"
                                            "12/13/26 10:00:05,w,9,---,---,---,---,---,---,---\n"
                                            "12/13/26 10:00:10,w,9,Idle,2,2,3,4,5,6\n");
    const LogSet& windowSet = std::get<LogSet>(window);
    ASSERT_EQ(windowSet.processes.size(), 1u);
    EXPECT_EQ(windowSet.gaps, 1u);
    ASSERT_EQ(windowSet.processes[0].samples.size(), 3u);
    EXPECT_TRUE(windowSet.processes[0].samples[1].gap);
    EXPECT_DOUBLE_EQ(
        windowSet.processes[0].samples[2].time - windowSet.processes[0].samples[0].time, 10);

    // Started afresh in another folder: no header, told by its lines.
    const auto headerless = ReadOne(dir / "h.csv", "12/13/26 10:00:00,w,9,Normal,1,2,3,4,5,6\n");
    EXPECT_EQ(std::get<LogSet>(headerless).processes.size(), 1u);
}

TEST(Reading, TimeStampsThatCannotBeReadFallBackToLineOrder) {
    TempDir dir;
    const auto read = ReadOne(
        dir / "odd.csv",
        ConsoleHeaderLine + "yesterday noon,7,Normal,a,1,2,3,4,5,6\nlater,7,Normal,a,1,2,3,4,5,6\n",
        5);
    const LogSet& set = std::get<LogSet>(read);
    EXPECT_TRUE(set.timesFromOrder);
    ASSERT_EQ(set.notes.size(), 1u);
    EXPECT_NE(set.notes[0].find("line order"), std::string::npos);
    EXPECT_DOUBLE_EQ(set.processes[0].samples[1].time, 5);
}

TEST(Reading, EmptyLogsAndFilesThatAreNotLogs) {
    TempDir dir;
    EXPECT_TRUE(std::get<LogSet>(ReadOne(dir / "header.csv", ConsoleHeaderLine)).processes.empty());
    const auto empty = ReadOne(dir / "empty.csv", "");
    EXPECT_EQ(std::get<LogSet>(empty).notes.size(), 1u);
    EXPECT_TRUE(
        std::holds_alternative<ReadError>(ReadOne(dir / "other.txt", "hello, world\nnot a log\n")));
    EXPECT_TRUE(std::holds_alternative<ReadError>(ReadLogs({dir / "missing.csv"}, {})));
    EXPECT_TRUE(
        std::holds_alternative<ReadError>(ReadLogs({dir / "header.csv"}, {"xx_NOWHERE.UTF-9", 1})));
}

TEST(Reading, ADayOfTenProcessesIsReportedInUnderTwoSeconds) {
    TempDir dir;
    const std::string path = dir / "day.csv";
    {
        std::string text = ConsoleHeaderLine;
        text.reserve(90u * 864000u);
        std::tm when{};
        when.tm_year = 126;
        when.tm_mon = 11;
        when.tm_mday = 1;
        when.tm_isdst = -1;
        const std::time_t start = std::mktime(&when);
        for (int second = 0; second < 86400; ++second) {
            const std::time_t now = start + second;
            std::tm local{};
            localtime_r(&now, &local);
            char stamp[32];
            std::strftime(stamp, sizeof stamp, "%x %X", &local);
            for (int process = 0; process < 10; ++process) {
                const long memory =
                    100000000L + process * 1000 + (second * 37 % 1000) + second * process;
                char line[160];
                std::snprintf(line, sizeof line,
                              "%s,%d,Normal,day,%ld,4,30,50000000,200000000,210000000\n", stamp,
                              1000 + process, memory);
                text += line;
            }
        }
        WriteFile(path, text);
    }
    // CPU time, not wall time: other tests share the machine.
    const auto cpu = [] {
        timespec now{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    };
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = cpu();
    const auto read = ReadLogs({path}, ReadOptions{"C", 1});
    const LogSet& set = std::get<LogSet>(read);
    const auto summaries = SummariseAll(set, Thresholds{});
    const double seconds = cpu() - cpuStart;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("a day of ten processes (864000 lines): %.2f s of CPU, %.2f s on the clock\n",
                seconds, wall);
    ASSERT_EQ(summaries.size(), 10u);
    EXPECT_EQ(summaries.front().samples, 86400u);
    if (!SanitizerBuild()) {
        EXPECT_LT(seconds, 2.0);
    }
}

std::string ReportPath() {
    return VELKARO_REPORT_BINARY;
}

TEST(ReportEndToEnd, ALeakingHelperIsCalledGrowingAndASteadyOneSteady) {
    TempDir dir;
    const std::string name = UniqueName("vkrl");
    Child leaking({.name = name, .leakMibPerSecond = 1, .leakFdsPerSecond = 2});
    Child steady({.name = name});
    const std::string log = dir / "leak.csv";
    {
        Command velkaro({VelkaroPath(), log, name, "500"});
        ASSERT_TRUE(WaitUntil([&] { return Lines(ReadFile(log)).size() > 2 * 42; }, 40s));
    }
    Command report(
        {ReportPath(), log, "--csv", dir / "summary.csv", "--html", dir / "report.html"});
    EXPECT_EQ(report.Wait(), 3) << report.Stderr();
    std::printf("%s", report.Stdout().c_str());
    std::map<std::string, std::vector<std::string>> rows; // "id figure" -> fields
    for (const auto& line : Lines(ReadFile(dir / "summary.csv"))) {
        const auto fields = Fields(line);
        rows[fields[1] + " " + fields[2]] = fields;
    }
    const std::string leaker = std::to_string(leaking.pid()), other = std::to_string(steady.pid());
    EXPECT_EQ(rows[leaker + " private memory"].back(), "growing");
    EXPECT_EQ(rows[leaker + " handles"].back(), "growing");
    EXPECT_NEAR(std::stod(rows[leaker + " private memory"][9]) / 3600 / MiB, 1.0, 0.15);
    EXPECT_NEAR(std::stod(rows[leaker + " handles"][9]) / 3600, 2.0, 0.3);
    for (const char* figure :
         {"private memory", "working set", "virtual size", "threads", "handles"}) {
        EXPECT_EQ(rows[other + " " + figure].back(), "steady") << figure;
    }
    const std::string html = ReadFile(dir / "report.html");
    std::size_t charts = 0;
    for (std::size_t at = 0; (at = html.find("<svg class=\"chart\"", at)) != std::string::npos;
         ++at)
        ++charts;
    EXPECT_EQ(charts, 12u);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("http://", html.find("<body")),
              html.find("http://www.w3.org/2000/svg", html.find("<body")))
        << "nothing is fetched from the network";
}

TEST(ReportEndToEnd, BadUsageAndInputsGiveStatusTwoWithAMessage) {
    TempDir dir;
    WriteFile(dir / "not-a-log.txt", "hello\n");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{}, "no log given"},
        {{dir / "missing.csv"}, "cannot read"},
        {{dir / "not-a-log.txt"}, "is not a Velkaro log"},
        {{"--skip", "soon", dir / "not-a-log.txt"}, "needs a number"},
        {{"--bogus", "1", dir / "x"}, "unknown option"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{ReportPath()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Command report(argv);
        EXPECT_EQ(report.Wait(), 2) << c.message;
        EXPECT_NE(report.Stderr().find(c.message), std::string::npos) << report.Stderr();
    }
    WriteFile(dir / "quiet.csv", ConsoleHeaderLine + "12/13/26 10:00:00,7,Normal,a,1,2,3,4,5,6\n");
    Command quiet({ReportPath(), dir / "quiet.csv"});
    EXPECT_EQ(quiet.Wait(), 0);
}

TEST(ReportEndToEnd, TheHtmlReportRendersInHeadlessChromium) {
    std::string chromium;
    for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
        if (::access(candidate, X_OK) == 0) chromium = candidate;
    }
    if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (scripts/test.sh installs it)";
    TempDir dir;
    // Two processes over a minute, one of them leaking.
    std::string log = ConsoleHeaderLine;
    for (int second = 0; second < 60; ++second) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "12/13/26 10:%02d:%02d", second / 60, second % 60);
        log += std::string(stamp) + ",7,Normal,app," + std::to_string(10000000 + second * 2000000) +
               ",4," + std::to_string(20 + second) + ",5000000,90000000,90000000\n";
        log += std::string(stamp) + ",8,Normal,app,10000000,4,20,5000000,90000000,90000000\n";
    }
    WriteFile(dir / "log.csv", log);
    Command report({ReportPath(), dir / "log.csv", "--html", dir / "report.html"}, {},
                   {"LC_ALL=C", "PATH=/usr/bin:/bin"});
    ASSERT_EQ(report.Wait(), 3) << report.Stderr();
    const std::vector<std::string> common{chromium,
                                          "--headless",
                                          "--no-sandbox",
                                          "--disable-gpu",
                                          "--disable-quic",
                                          "--no-first-run",
                                          "--disable-background-networking",
                                          "--disable-component-update",
                                          "--disable-sync",
                                          "--enable-logging=stderr",
                                          "--user-data-dir=" + dir / "profile"};
    auto dump = common;
    dump.insert(dump.end(), {"--dump-dom", "file://" + dir / "report.html"});
    Command dom(dump);
    ASSERT_EQ(dom.Wait(60s), 0) << dom.Stderr();
    std::size_t charts = 0;
    for (std::size_t at = 0;
         (at = dom.Stdout().find("<svg class=\"chart\"", at)) != std::string::npos; ++at)
        ++charts;
    EXPECT_EQ(charts, 12u) << "one chart per process and figure";
    EXPECT_EQ(dom.Stderr().find(":CONSOLE("), std::string::npos) << dom.Stderr();
    EXPECT_EQ(dom.Stderr().find("Uncaught"), std::string::npos) << dom.Stderr();

    const std::string screenshot = std::string(VELKARO_ARTEFACT_DIR) + "/report-screenshot.png";
    auto shoot = common;
    shoot.insert(shoot.end(), {"--window-size=1400,1000", "--screenshot=" + screenshot,
                               "file://" + dir / "report.html"});
    Command shot(shoot);
    ASSERT_EQ(shot.Wait(60s), 0) << shot.Stderr();
    EXPECT_GT(std::filesystem::file_size(screenshot), 10000u);
    std::printf("screenshot: %s\n", screenshot.c_str());
}

} // namespace
} // namespace Velkaro::Test
