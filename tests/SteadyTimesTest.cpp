// The times points are judged on when the wall clock steps: the rule
// (Verdicts::SteadyTimes), the watch that uses it, and velkaro-report on a log
// with a stamp far ahead.
#include "TestSupport.h"
#include "report/Analysis.h"
#include "verdict/Times.h"
#include "verdict/Watch.h"

#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace Velkaro::Test {
namespace {

using Verdicts::Stamp;

constexpr double Day = 86400, Hour = 3600;

TEST(SteadyTimes, ClockStepsTable) {
    struct Case {
        const char* what;
        std::vector<Stamp> stamps;
        double grain;
        std::vector<double> times;
    };
    const auto at = [](std::vector<double> stamps,
                       std::size_t gapAt = static_cast<std::size_t>(-1)) {
        std::vector<Stamp> out;
        for (std::size_t i = 0; i < stamps.size(); ++i)
            out.push_back(Stamp{stamps[i], i == gapAt});
        return out;
    };
    const std::vector<Case> cases{
        {"nothing", {}, 1, {}},
        {"one stamp", at({42}), 1, {42}},
        {"in order, kept as they are", at({0, 5, 11, 15, 20}), 1, {0, 5, 11, 15, 20}},
        {"one stamp a day ahead moves back beside its neighbours",
         at({0, 5, 10, 15 + Day, 20, 25}),
         1,
         {0, 5, 10, 15, 20, 25}},
        {"a few lines an hour ahead, then corrected",
         at({0, 5, 10, 15 + Hour, 20 + Hour, 25, 30}),
         1,
         {0, 5, 10, 15, 20, 25, 30}},
        {"an hour ahead, taken back in two steps",
         at({0, 5, 10, 15 + Hour, 20 + Hour, 25 + Hour / 2, 30 + Hour / 2, 35, 40}),
         1,
         {0, 5, 10, 15, 20, 25, 30, 35, 40}},
        {"one stamp a day behind carries on and the clock catches up",
         at({0, 5, 10, 15 - Day, 20, 25}),
         1,
         {0, 5, 10, 15, 20, 25}},
        {"set back an hour for good: the times carry on",
         at({0, 5, 10, 15, 20 - Hour, 25 - Hour}),
         1,
         {0, 5, 10, 15, 20, 25}},
        {"set back, then forward again: the clock catches up",
         at({0, 5, 10, 20 - Hour, 25 - Hour, 30, 35}),
         1,
         {0, 5, 10, 15, 20, 30, 35}},
        {"forward an hour for good: kept, like a pause",
         at({0, 5, 10, 15 + Hour, 20 + Hour}),
         1,
         {0, 5, 10, 15 + Hour, 20 + Hour}},
        {"repeated stamps spread over their second",
         at({0, 5, 5, 10, 10, 10, 15}),
         1,
         {0, 5, 5.5, 10, 10 + 1.0 / 3, 10 + 2.0 / 3, 15}},
        {"repeated stamps of a clock read exactly stay", at({0, 5, 5, 10}), 0, {0, 5, 5, 10}},
        {"two hours after a gap line are time that passed, a step back later carries on",
         at({0, 5, 10, 10 + 2 * Hour, 15 + 2 * Hour, 20 + Hour}, 2),
         1,
         {0, 5, 10, 10 + 2 * Hour, 15 + 2 * Hour, 20 + 2 * Hour}},
        {"the same leap without the gap line is taken back by the step back",
         at({0, 5, 10, 10 + 2 * Hour, 15 + 2 * Hour, 20 + Hour}),
         1,
         {0, 5, 10, 10 + Hour, 15 + Hour, 20 + Hour}},
    };
    for (const Case& c : cases) {
        const std::vector<double> times = Verdicts::SteadyTimes(c.stamps, c.grain);
        ASSERT_EQ(times.size(), c.times.size()) << c.what;
        for (std::size_t i = 0; i < times.size(); ++i)
            EXPECT_NEAR(times[i], c.times[i], 1e-9) << c.what << ", line " << i;
    }
    EXPECT_TRUE(Verdicts::InOrder(cases[2].stamps));
    EXPECT_FALSE(Verdicts::InOrder(cases[3].stamps));
    EXPECT_FALSE(Verdicts::InOrder(cases[10].stamps)); // repeated
}

// A leak watched point by point, with one stamp a day ahead early on: every
// point after it is judged, on a span of the run's own length.
TEST(SteadyTimes, AWatchKeepsThePointsAfterAStampFarAhead) {
    const Report::Thresholds thresholds;
    Verdicts::SeriesWatch watch(Report::MaterialityOf(Report::Figure::PrivateMemory, thresholds));
    std::vector<Report::Point> points;
    for (int i = 0; i < 720; ++i) {
        const double t = 5.0 * i + (i == 30 ? Day : 0);
        const double value = 100e6 + 5000.0 * i;
        watch.Add(t, value);
        points.push_back({t, value});
    }
    ASSERT_EQ(watch.Points().size(), 720u);
    EXPECT_DOUBLE_EQ(watch.Points().back().t - watch.Points().front().t, 5.0 * 719);
    EXPECT_EQ(watch.Current().verdict, Verdicts::Verdict::Growing);
    const auto whole = Report::VerdictOfSeries(points, Report::Figure::PrivateMemory, thresholds);
    EXPECT_EQ(whole.verdict, Verdicts::Verdict::Growing);
    EXPECT_EQ(whole.trend.samples, watch.Current().trend.samples);
}

// velkaro-report on a console log of an hour, one line every 5 s, whose 101st
// stamp is a day ahead: one process of every line, growing, an hour long.
// Stamps no clock gives (a torn field read as 1e308, its mirror) are left
// out, and a span past any recording is judged at the last look there is:
// the watch and the one-off verdict both answer, as for the points without
// the strays.
TEST(SteadyTimes, StampsNoClockGivesAreLeftOut) {
    Verdicts::Materiality bar;
    bar.floor = 1 << 20;
    Verdicts::SeriesWatch watch(bar);
    std::vector<Verdicts::Point> points;
    for (int i = 0; i < 1000; ++i) {
        const double t = i == 500 ? 1e308 : i == 501 ? -1e308 : i * 5.0;
        watch.Add(t, 50e6 + (i % 7) * 1e4);
        points.push_back({t, 50e6 + (i % 7) * 1e4});
    }
    const Verdicts::SeriesVerdict watched = watch.Current();
    EXPECT_EQ(watch.Points().size(), 998u);
    EXPECT_EQ(watched.verdict, Verdicts::VerdictAtLastLook(points, bar).verdict);
    EXPECT_GE(Verdicts::LookIndex(HUGE_VAL), Verdicts::LookIndex(Verdicts::LongestSpan));
}

TEST(SteadyTimes, TheReportCountsTheLinesAfterAStampFarAhead) {
    TempDir dir;
    std::string log =
        "Time,ID,Priority,Name,MemorySize,Threads,Handles,PMemSize,VMemSize,MaxVMemSize\n";
    for (int i = 0; i < 720; ++i) {
        const int second = 5 * i;
        char line[160];
        std::snprintf(line, sizeof line,
                      "2026-12-%02d %02d:%02d:%02d,100,Normal,leaky,%d,4,10,%d,900000000,"
                      "900000000\n",
                      i == 100 ? 14 : 13, 10 + second / 3600, second / 60 % 60, second % 60,
                      10000000 + 20000 * i, 10000000 + 20000 * i);
        log += line;
    }
    WriteFile(dir / "stray.csv", log);
    Command report({VELKARO_REPORT_BINARY, "--csv", dir / "summary.csv", dir / "stray.csv"});
    EXPECT_EQ(report.Wait(), 3) << report.Stderr(); // something grows
    EXPECT_NE(report.Stdout().find("1 process from 1 file"), std::string::npos) << report.Stdout();
    EXPECT_NE(report.Stdout().find("0:59:55"), std::string::npos) << report.Stdout();
    std::istringstream summary(ReadFile(dir / "summary.csv"));
    std::string row;
    std::getline(summary, row); // the header
    int rows = 0;
    while (std::getline(summary, row)) {
        ++rows;
        EXPECT_EQ(row.rfind("leaky,100,1,", 0), 0u) << row; // no second run
        if (row.rfind("leaky,100,1,private memory,bytes,", 0) == 0) {
            EXPECT_NE(row.find(",720,"), std::string::npos) << row;
            EXPECT_TRUE(row.ends_with(",growing")) << row;
        }
    }
    EXPECT_EQ(rows, 6);
}

} // namespace
} // namespace Velkaro::Test
