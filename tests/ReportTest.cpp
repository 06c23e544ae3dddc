// velkaro-report: its statistics against known answers, its verdicts on
// synthetic logs, its reading of both log kinds, and the real binaries end to
// end.
#include "TestSupport.h"
#include "report/Analysis.h"
#include "report/ChartAxes.h"
#include "report/Compare.h"
#include "report/Render.h"
#include "verdict/Watch.h"

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <random>
#include <regex>
#include <sys/resource.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's count of the bytes handed out (GCC ships no header of it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace Velkaro::Test {
namespace {

using namespace Velkaro::Report;
using namespace Velkaro::Verdicts;
constexpr double MiB = 1024.0 * 1024.0;

// Turns a list of values into points whose time is the index times step, so with the default step
// of 1 a slope per second is the rise from one value to the next. Series({1, 3, 5}) gives (0, 1),
// (1, 3), (2, 5). The tests of the statistics feed FitLine and AnalyseTrend through it.
std::vector<Point> Series(const std::vector<double>& values, double step = 1) {
    std::vector<Point> points;
    for (std::size_t i = 0; i < values.size(); ++i)
        points.push_back({static_cast<double>(i) * step, values[i]});
    return points;
}

// The expected numbers here can be worked out by hand or come from the normal distribution, so a
// failure points at the arithmetic and not at a threshold of the verdicts.
TEST(Statistics, KnownAnswers) {
    // Times 0 to 4 have mean 2 and the values mean 5. The squared distances in time sum to 4 + 1 +
    // 0 + 1 + 4 = 10, which is sxx, the products to 8 + 2 + 0 + 2 + 8 = 20. So the slope is 20 /
    // 10 = 2 and the intercept 5 - 2 * 2 = 1.
    const LineFit fit = FitLine(Series({1, 3, 5, 7, 9}));
    EXPECT_DOUBLE_EQ(fit.slope, 2.0);
    EXPECT_DOUBLE_EQ(fit.intercept, 1.0);
    EXPECT_DOUBLE_EQ(fit.sxx, 10.0);
    // 1, -1, 1, -1: variance 1, lag-one autocovariance -3/4, weighted 1/2.
    EXPECT_DOUBLE_EQ(LongRunVariance({1, -1, 1, -1}, 0), 1.0);
    // The lagged term counts twice, once for each direction: 1 + 2 * 1/2 * (-3/4) = 0.25. The
    // result is smaller than the plain variance because neighbours that alternate cancel each
    // other.
    EXPECT_DOUBLE_EQ(LongRunVariance({1, -1, 1, -1}, 1), 1 - 0.75);
    // Both expected values agree with 4 * (n / 100)^(1/4) rounded down: 4 * 1 for 100 points, and
    // 4 * 1.778 = 7.1 for 1000.
    EXPECT_EQ(FixedBandwidth(100), 4u);
    EXPECT_EQ(FixedBandwidth(1000), 7u);
    std::vector<double> smooth(200);
    for (std::size_t i = 0; i < smooth.size(); ++i)
        smooth[i] = std::sin(static_cast<double>(i) / 20);
    // The sine repeats after about 126 values, so neighbours resemble each other over long
    // stretches and the bandwidth wanted is wide. The answer is capped at 100, half of the 200
    // values, which keeps the lags from outrunning the data.
    EXPECT_EQ(AutomaticBandwidth(smooth), 100u) << "as wide as allowed";
    EXPECT_NEAR(NormalTwoSidedP(1.959964), 0.05, 1e-6);
    EXPECT_NEAR(NormalTwoSidedQuantile(0.01), 2.575829, 1e-5);
    // A perfect line is a trend beyond doubt; a constant is none.
    const Trend line = AnalyseTrend(Series({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    // The rise is exact, so no residual is left to divide by. The slope has to come out as 1 and p
    // as exactly 0, with no NaN from the division.
    EXPECT_DOUBLE_EQ(line.slopePerSecond, 1.0);
    EXPECT_EQ(line.p, 0);
    // With neither slope nor residual the test statistic would be 0 / 0. A constant has to be
    // handled as its own case and give p = 1, since a NaN here would fail each later comparison
    // with alpha.
    const Trend flat = AnalyseTrend(Series(std::vector<double>(50, 7)));
    EXPECT_EQ(flat.slopePerSecond, 0);
    EXPECT_EQ(flat.p, 1);
    // Points that are not finite are left out, and too few give no test.
    EXPECT_EQ(AnalyseTrend({{0, 1}, {1, NAN}, {INFINITY, 2}}).samples, 1u);
    // Three rising values fit a line as perfectly as the twelve above, yet p must be 1: a perfect
    // fit of too few points is no evidence of a trend.
    EXPECT_EQ(AnalyseTrend(Series({1, 2, 3})).p, 1);
}

// Checks both directions of the choice of noise: a sum of random steps must not be called
// stationary, and independent noise about a rising line must be. Mistaking a walk for stationary
// noise would make its wandering look like a significant trend.
TEST(Statistics, KpssTellsARandomWalkFromNoiseAboutALine) {
    // The fixed seed makes the draws, and so the counts below, the same from run to run. The
    // standard does not lay down how normal_distribution uses its generator, so another standard
    // library may give other draws; the limits leave room for that.
    std::mt19937 random(5);
    std::normal_distribution<double> unit(0, 1);
    int walksSeen = 0, noiseSeen = 0;
    for (int trial = 0; trial < 50; ++trial) {
        std::vector<double> walk(800), noisyLine(800);
        double level = 0;
        for (std::size_t i = 0; i < walk.size(); ++i) {
            // The level carries over from one step to the next, so each value is the sum of the
            // draws so far. The line below it adds its draw to a fixed trend instead, and forgets
            // it again.
            walk[i] = level += unit(random);
            noisyLine[i] = 0.01 * static_cast<double>(i) + unit(random);
        }
        walksSeen += AnalyseTrend(Series(walk)).noise != NoiseKind::Stationary;
        noiseSeen += AnalyseTrend(Series(noisyLine)).noise == NoiseKind::Stationary;
    }
    // Each kind is tried 50 times and may be misjudged twice, since the test is statistical and a
    // perfect score cannot be demanded.
    EXPECT_GE(walksSeen, 48);
    EXPECT_GE(noiseSeen, 48);
}

// A walk's KPSS statistic is seldom under the floor that rules a walk out,
// at any length; a collector's sawtooth of a minute over ten minutes and more
// is under it, so its persistence is not taken for a walk's.
TEST(Statistics, TheKpssFloorRulesOutAWalkAndNotMore) {
    std::mt19937 random(11);
    std::normal_distribution<double> unit(0, 1);
    // The floor depends on the number of samples, so it is tried from very short series to long
    // ones. A floor that fits 1000 points could be wrong for 20.
    for (const std::size_t n : {20u, 100u, 300u, 1000u}) {
        int under = 0;
        for (int trial = 0; trial < 2000; ++trial) {
            std::vector<double> walk(n);
            double level = 0;
            for (double& value : walk)
                value = level += unit(random);
            const Trend trend = AnalyseTrend(Series(walk));
            // The floor is asked for with the number of samples that the trend itself reports, so
            // that the statistic and its floor belong to the same length.
            under += trend.kpss < WalkKpssFloor(trend.samples);
        }
        // Six of 2000 walks is 0.3 percent: the highest share of real walks that the floor may
        // wrongly rule out at each length.
        EXPECT_LE(under, 6) << n << " points";
    }
    // The other side of the bargain: ten and more cycles of a sawtooth that climbs for 60 s and
    // drops, on a slow rise of 0.1 a second. Value 59 is 5.9 + 59 = 64.9 and value 60 is 6 + 0 =
    // 6. Neighbours are strongly alike, as in a walk, but the series keeps coming back to its
    // line.
    for (const std::size_t n : {600u, 1000u}) {
        std::vector<double> sawtooth(n);
        for (std::size_t i = 0; i < n; ++i)
            sawtooth[i] = 0.1 * static_cast<double>(i) + static_cast<double>(i % 60);
        const Trend trend = AnalyseTrend(Series(sawtooth));
        EXPECT_LT(trend.kpss, WalkKpssFloor(n)) << n << " points";
        EXPECT_EQ(trend.noise, NoiseKind::Stationary) << n << " points";
    }
}

// Student's t, two-sided, against the published table, and near the normal
// for many degrees of freedom.
TEST(Statistics, StudentQuantilesMatchTheTable) {
    struct Case {
        double p, freedom, t;
    };
    // Each row is checked in both directions: the quantile from p must give t, and p from that t
    // must give p back. The tolerance is absolute for t, where the table has three decimals, and
    // one percent of p for p, as the values of p span a factor of fifty.
    for (const Case c : {Case{0.05, 1, 12.706}, Case{0.01, 3, 5.841}, Case{0.05, 10, 2.228},
                         Case{0.01, 30, 2.750}, Case{0.001, 5, 6.869}}) {
        EXPECT_NEAR(StudentTwoSidedQuantile(c.p, c.freedom), c.t, 0.002)
            << c.p << ", " << c.freedom;
        EXPECT_NEAR(StudentTwoSidedP(c.t, c.freedom), c.p, 0.01 * c.p) << c.p << ", " << c.freedom;
    }
    // With ten million degrees of freedom Student's t is practically the normal distribution, so
    // the two implementations check each other far out in the tail, where the tables above do not
    // reach.
    EXPECT_NEAR(StudentTwoSidedQuantile(1e-6, 1e7), NormalTwoSidedQuantile(1e-6), 1e-3);
    // One degree of freedom at a look's small alpha: far wider than the normal.
    EXPECT_GT(StudentTwoSidedQuantile(1e-6, 1), 1e5);
}

// The bisections stop once a step leaves both ends as they were: their
// quantiles are those of every step taken, to the bit, from a p of a half to
// the smallest a look tests at and past it, and for one degree of freedom to
// nearly the normal.
TEST(Statistics, QuantilesAreThoseOfEveryStepOfTheirBisection) {
    const auto normal = [](double p) {
        double low = 0, high = 40;
        for (int i = 0; i < 100; ++i) {
            const double middle = (low + high) / 2;
            (NormalTwoSidedP(middle) > p ? low : high) = middle;
        }
        return (low + high) / 2;
    };
    const auto student = [&](double p, double freedom) {
        double low = std::log(normal(p)), high = low + 40;
        for (int i = 0; i < 200; ++i) {
            const double middle = (low + high) / 2;
            (StudentTwoSidedP(std::exp(middle), freedom) > p ? low : high) = middle;
        }
        return std::exp((low + high) / 2);
    };
    for (const double p : {0.5, 0.05, 0.01, 1e-3, 6e-6, 1e-9, 1e-15}) {
        EXPECT_EQ(NormalTwoSidedQuantile(p), normal(p)) << p;
        for (const double freedom : {1.0, 2.0, 5.0, 30.0, 1e4})
            EXPECT_EQ(StudentTwoSidedQuantile(p, freedom), student(p, freedom))
                << p << ", " << freedom;
    }
}

// The work a judgement shares among its tests gives each the figures it would
// find alone: a trend of a series reduced once is that of AnalyseTrend, which
// reduces it itself, for every kind of noise it may be held to (the
// residuals' autocovariances, summed once for all its tests, are those of
// the residuals it tests, zeroed where the points lie on a line); and a
// series given out of order is judged as the same series in order.
TEST(Statistics, SharedWorkGivesEachTestItsOwnFigures) {
    std::mt19937_64 random(23);
    std::normal_distribution<double> noise(0, 1);
    struct Case {
        const char* name;
        std::size_t n;
        std::function<double(std::size_t, double)> value; // of the index and a normal draw
    };
    double walk = 0;
    const Case cases[] = {
        {"noisy line, reduced", 1500, [](std::size_t i, double e) { return 0.01 * i + e; }},
        {"walk, reduced", 1500, [&](std::size_t, double e) { return walk += e; }},
        {"sawtooth, as it is", 800,
         [](std::size_t i, double e) { return static_cast<double>(i % 40) + 0.1 * e; }},
        {"on a line", 1200, [](std::size_t i, double) { return 1e9 + 3.0 * i; }},
    };
    for (const Case& c : cases) {
        std::vector<Point> points;
        for (std::size_t i = 0; i < c.n; ++i)
            points.push_back({static_cast<double>(i), c.value(i, noise(random))});
        const std::vector<Point> reduced = ReduceToBuckets(points, TrendPoints);
        for (const NoiseKind least :
             {NoiseKind::Stationary, NoiseKind::Persistent, NoiseKind::RandomWalk}) {
            const Trend alone = AnalyseTrend(points, least),
                        shared = AnalyseReducedTrend(reduced, least);
            EXPECT_EQ(shared.samples, alone.samples) << c.name;
            EXPECT_EQ(shared.slopePerSecond, alone.slopePerSecond) << c.name;
            EXPECT_EQ(shared.standardError, alone.standardError) << c.name;
            EXPECT_EQ(shared.p, alone.p) << c.name;
            EXPECT_EQ(shared.kpss, alone.kpss) << c.name;
            EXPECT_EQ(shared.noise, alone.noise) << c.name;
            EXPECT_EQ(shared.bandwidth, alone.bandwidth) << c.name;
        }
        // The KPSS statistic from the residuals as the uncached functions see
        // them, about the line through the points from the first's time on.
        std::vector<Point> shifted = reduced;
        for (Point& p : shifted)
            p.t -= reduced.front().t;
        const LineFit fit = FitLine(shifted);
        std::vector<double> residuals;
        for (const Point& p : shifted)
            residuals.push_back(p.value - fit.intercept - fit.slope * p.t);
        const Trend trend = AnalyseTrend(points);
        if (std::string(c.name) == "on a line") {
            EXPECT_EQ(trend.kpss, 0) << "residuals of rounding are zeroed before they are tested";
        } else {
            // Summed here as the statistic's definition reads, in the same
            // order, so the cached sums must be the residuals' own.
            const auto n = static_cast<double>(residuals.size());
            const auto autocovariance = [&](std::size_t lag) {
                double sum = 0;
                for (std::size_t i = lag; i < residuals.size(); ++i)
                    sum += residuals[i] * residuals[i - lag];
                return sum / n;
            };
            const std::size_t bandwidth = FixedBandwidth(residuals.size());
            double variance = autocovariance(0);
            for (std::size_t lag = 1; lag <= bandwidth; ++lag)
                variance += 2 *
                            (1 - static_cast<double>(lag) / (static_cast<double>(bandwidth) + 1)) *
                            autocovariance(lag);
            double partial = 0, squares = 0;
            for (const double e : residuals) {
                partial += e;
                squares += partial * partial;
            }
            EXPECT_EQ(trend.kpss, squares / (n * n * variance)) << c.name;
        }
        // Out of order: the same verdict and figures as in order.
        std::vector<Point> shuffled = points;
        std::shuffle(shuffled.begin(), shuffled.end(), random);
        const Materiality bar;
        const SeriesVerdict inOrder = JudgeSeries(points, bar),
                            outOfOrder = JudgeSeries(shuffled, bar);
        EXPECT_EQ(outOfOrder.verdict, inOrder.verdict) << c.name;
        EXPECT_EQ(outOfOrder.doubt, inOrder.doubt) << c.name;
        EXPECT_EQ(outOfOrder.median, inOrder.median) << c.name;
        EXPECT_EQ(outOfOrder.lowerPerHour, inOrder.lowerPerHour) << c.name;
        EXPECT_EQ(outOfOrder.upperPerHour, inOrder.upperPerHour) << c.name;
        EXPECT_EQ(outOfOrder.recent.p, inOrder.recent.p) << c.name;
        EXPECT_EQ(outOfOrder.steps, inOrder.steps) << c.name;
        EXPECT_EQ(outOfOrder.quiet, inOrder.quiet) << c.name;
    }
}

// A collector's sawtooth of two minutes, watched every 30 s for an hour: with
// no leak, never "growing" once three whole cycles are seen (the floors
// decide); with a leak of 5 MiB/h under it (the floor
// rising), growing by the end and never steady. Some noise on the heap, a
// few hundredths of the cycle's height.
TEST(Verdicts, ACollectorSawtoothIsJudgedByItsFloors) {
    // This MiB hides the one of the namespace, with the same value. Period is in seconds, and
    // Height is the climb of one cycle in bytes.
    constexpr double MiB = 1024.0 * 1024, Period = 120, Height = 20 * MiB;
    for (const double leakPerHour : {0.0, 5.0}) {
        for (unsigned seed = 1; seed <= 3; ++seed) {
            std::mt19937_64 random(seed);
            std::normal_distribution<double> noise(0, 0.3 * MiB);
            // The first draw decides where in its cycle the collector is when the watch begins,
            // the later ones are the noise. Both come from one generator, so drawing in another
            // order would change the series of every seed.
            const double phase = std::uniform_real_distribution<double>(0, Period)(random);
            SeriesWatch watch(MaterialityOf(Figure::PrivateMemory, {}));
            bool growingLate = false, everSteady = false;
            Verdicts::Verdict last = Verdicts::Verdict::Inconclusive;
            for (int t = 0; t <= 3600; ++t) {
                // One sample a second. With no noise, a moment 90 s into a cycle lies 20 * 90 /
                // 120 = 15 MiB above the base. The leak of 5 MiB/h adds only 2.5 MiB after half an
                // hour, far less than one swing, so it can be seen in the rising floors but hardly
                // in single values.
                watch.Add(t, 100 * MiB + Height * std::fmod(t + phase, Period) / Period +
                                 leakPerHour * MiB * t / 3600 + noise(random));
                // Samples go in each second, but the verdict is asked for every 30 s, at 121 looks
                // in the hour. The watch thus has to hold up under repeated looks, where a plain
                // test would sooner or later give a false alarm.
                if (t % 30 != 0) continue;
                last = watch.Current().verdict;
                // Looks up to 600 s are not counted for "growing": with few cycles seen, a climb
                // and a leak look the same. The first that counts is at 630 s.
                growingLate |= t > 5 * Period && last == Verdicts::Verdict::Growing;
                everSteady |= last == Verdicts::Verdict::Steady;
            }
            // Without a leak the last verdict need not be steady, only not growing: staying
            // undecided is acceptable. With a leak the last look must say growing, and at no look,
            // early ones included, may the watch have said steady.
            if (leakPerHour == 0) {
                EXPECT_FALSE(growingLate) << "seed " << seed;
                EXPECT_NE(last, Verdicts::Verdict::Growing) << "seed " << seed;
            } else {
                EXPECT_EQ(last, Verdicts::Verdict::Growing) << "seed " << seed;
                EXPECT_FALSE(everSteady) << "seed " << seed;
            }
        }
    }
}

// A collector's cycle a little longer or shorter than a whole number of the
// spans a run is judged in (the 5-s samples themselves early on, 28.8 s at
// 8 hours): where the collection falls within its span moves by a little
// each cycle, so the least span of each cycle sits ever higher (or lower)
// above the heap's floor, by up to one span's climb, though nothing is kept.
// Watched for 8 hours, never growing (149.3 s was growing at 18 minutes
// without the rule); a leak of 8 MiB an hour under the same cycle is growing
// by the end.
TEST(Verdicts, FloorsThatDriftWithinTheirSpansAreNoLeak) {
    constexpr double Span = 28800, Every = 5, Height = 40 * MiB;
    for (const double period : {288.26, 287.74, 150.7, 149.3}) {
        for (const double leakPerHour : {0.0, 8.0}) {
            std::mt19937_64 random(7);
            std::normal_distribution<double> noise(0, 0.02 * MiB);
            SeriesWatch watch(MaterialityOf(Figure::PrivateMemory, {}));
            double firstGrowing = -1;
            for (double t = 0; t <= Span; t += Every) {
                watch.Add(t, 60 * MiB + Height * std::fmod(t, period) / period +
                                 leakPerHour * MiB * t / 3600 + noise(random));
                if (firstGrowing < 0 && watch.Current().verdict == Verdicts::Verdict::Growing)
                    firstGrowing = t;
            }
            if (leakPerHour == 0)
                EXPECT_LT(firstGrowing, 0)
                    << "period " << period << ": growing at " << firstGrowing;
            else
                EXPECT_EQ(watch.Current().verdict, Verdicts::Verdict::Growing)
                    << "period " << period;
        }
    }
}

// The one rule, by hand: each verdict follows from its interval, the floor,
// the end's interval and that of the last minutes.
TEST(Verdicts, DecideFollowsTheIntervalTheFloorAndTheEnd) {
    struct Case {
        const char* name;
        Evidence evidence;
        Verdicts::Verdict expected;
    };
    // Rates per second; the rate that matters 1, steady must rule out 2, a
    // floor of 10 over the part.
    const auto growing = [](double lower, double upper, double growth) {
        Evidence e;
        e.lower = lower;
        e.upper = upper;
        e.material = 1;
        e.steadyRate = 2;
        e.floor = 10;
        e.growth = growth;
        e.proposed = Verdicts::Verdict::Growing;
        return e;
    };
    const auto with = [](Evidence e, auto change) {
        change(e);
        return e;
    };
    using V = Verdicts::Verdict;
    for (const Case& c : {
             Case{"rises beyond its floor", growing(3, 5, 40), V::Growing},
             Case{"its interval holds zero", growing(-1, 5, 40), V::Inconclusive},
             Case{"under its floor", growing(3, 5, 8), V::Inconclusive},
             Case{"its end rules out growth that matters",
                  with(growing(3, 5, 40),
                       [](Evidence& e) {
                           e.endTested = true;
                           e.endUpper = 0.5;
                       }),
                  V::Inconclusive},
             Case{"its end is slower but may still matter",
                  with(growing(3, 5, 40),
                       [](Evidence& e) {
                           e.endTested = true;
                           e.endUpper = 1.5;
                       }),
                  V::Growing},
             Case{"its last minutes rule out the least rate it claims",
                  with(growing(3, 5, 40),
                       [](Evidence& e) {
                           e.tailTested = true;
                           e.tailUpper = 2.5;
                       }),
                  V::Inconclusive},
             Case{"its last minutes leave the least rate it claims",
                  with(growing(3, 5, 40),
                       [](Evidence& e) {
                           e.tailTested = true;
                           e.tailUpper = 3.5;
                       }),
                  V::Growing},
             Case{"steady below the rate steady rules out",
                  with(growing(-1, 1.5, 0), [](Evidence& e) { e.proposed = V::Steady; }),
                  V::Steady},
             Case{"steady proposed, upper end too high",
                  with(growing(-1, 2.5, 0), [](Evidence& e) { e.proposed = V::Steady; }),
                  V::Inconclusive},
             Case{"steady proposed, but its last minutes rise",
                  with(growing(-1, 1.5, 0),
                       [](Evidence& e) {
                           e.proposed = V::Steady;
                           e.lastMinutesRise = true;
                       }),
                  V::Inconclusive},
             Case{"steady proposed, but it grows at a rate that matters a day",
                  with(growing(0.5, 1.5, 0),
                       [](Evidence& e) {
                           e.proposed = V::Steady;
                           e.dailyRate = 1;
                       }),
                  V::Inconclusive},
             Case{"steady, growing beyond doubt but slower than matters a day",
                  with(growing(0.5, 1.5, 0),
                       [](Evidence& e) {
                           e.proposed = V::Steady;
                           e.dailyRate = 1.5;
                       }),
                  V::Steady},
             Case{"steady proposed, but it grew beyond doubt by more than its floor",
                  with(growing(0.5, 1.5, 0),
                       [](Evidence& e) {
                           e.proposed = V::Steady;
                           e.dailyRate = 1.5;
                           e.span = 40;
                       }),
                  V::Inconclusive},
             Case{"stopped where the end rules out growth that matters",
                  with(growing(3, 5, 40),
                       [](Evidence& e) {
                           e.proposed = V::Stopped;
                           e.endTested = true;
                           e.endUpper = 0.5;
                       }),
                  V::Stopped},
             Case{"shrinking by a rate that matters",
                  with(growing(-5, -3, -40), [](Evidence& e) { e.proposed = V::Shrinking; }),
                  V::Shrinking},
             Case{"shrinking, but not by a rate that matters",
                  with(growing(-5, -0.5, -40), [](Evidence& e) { e.proposed = V::Shrinking; }),
                  V::Inconclusive},
         }) {
        EXPECT_EQ(Decide(c.evidence), c.expected) << c.name;
    }
}

// A fill of 30 MiB over an hour (one sample a second, a little noise), then
// flat, watched every 30 s: growing while it fills, and no longer ten minutes
// after it ended, though its last third still holds much of the climb.
TEST(Verdicts, AFillThatEndsStopsBeingGrowingWithinTenMinutes) {
    constexpr double MiB = 1024.0 * 1024, End = 3600;
    for (unsigned seed = 1; seed <= 3; ++seed) {
        std::mt19937_64 random(seed);
        std::normal_distribution<double> noise(0, 0.05 * MiB);
        SeriesWatch watch(MaterialityOf(Figure::PrivateMemory, {}));
        bool growingWhileFilling = false, growingLate = false;
        for (int t = 0; t <= End + 1800; ++t) {
            watch.Add(t, 100 * MiB + 30 * MiB * std::min(1.0, t / End) + noise(random));
            if (t % 30 != 0) continue;
            const bool growing = watch.Current().verdict == Verdicts::Verdict::Growing;
            growingWhileFilling |= growing && t < End;
            growingLate |= growing && t >= End + 600;
        }
        EXPECT_TRUE(growingWhileFilling) << "seed " << seed;
        EXPECT_FALSE(growingLate) << "seed " << seed;
    }
}

// A leak at an even 0.5 MiB/h from 100 MiB, 12 % of its start a day, watched
// for four days at a sample a minute: as it raises its own median, its rate
// falls under 10 % of that median a day (after about 80 hours), so it is no
// longer growing by the bar; but it has grown 48 MiB beyond doubt, and it is
// never called steady, nor said to have stopped.
TEST(Verdicts, ALeakThatFallsUnderTheBarIsNeverSteady) {
    constexpr double MiB = 1024.0 * 1024, Hour = 3600;
    std::mt19937_64 random(7);
    std::normal_distribution<double> noise(0, 0.01 * MiB);
    SeriesWatch watch(MaterialityOf(Figure::PrivateMemory, {}));
    bool growing = false;
    for (double t = 0; t <= 96 * Hour; t += 60) {
        watch.Add(t, 100 * MiB + 0.5 * MiB * t / Hour + noise(random));
        if (std::fmod(t, Hour) != 0) continue;
        const Verdicts::SeriesVerdict& v = watch.Current();
        growing |= v.verdict == Verdicts::Verdict::Growing;
        ASSERT_NE(v.verdict, Verdicts::Verdict::Steady) << "at " << t / Hour << " h";
        ASSERT_NE(v.verdict, Verdicts::Verdict::Stopped) << "at " << t / Hour << " h";
    }
    EXPECT_TRUE(growing);
    const Verdicts::SeriesVerdict& last = watch.Current();
    EXPECT_EQ(last.verdict, Verdicts::Verdict::Inconclusive);
    EXPECT_EQ(last.doubt, Verdicts::Doubt::Slow) << Verdicts::DoubtText(last.doubt);
}

// A service flat for a day (100 MiB, 50 KiB of noise, a sample every 5 s)
// that then leaks 10 MiB an hour: the stretch about as long as it has leaked
// shows it, though the last third and tenth are mostly the flat day. Growing
// within half an hour of the leak's start, and from ten minutes into it never
// said to be steady or to have stopped.
TEST(Verdicts, ALeakAfterADayFlatIsFoundWithinHalfAnHour) {
    constexpr double MiB = 1024.0 * 1024, Hour = 3600, Start = 24 * Hour;
    for (unsigned seed = 1; seed <= 3; ++seed) {
        std::mt19937_64 random(seed);
        std::normal_distribution<double> noise(0, 0.05 * MiB);
        SeriesWatch watch(MaterialityOf(Figure::PrivateMemory, {}));
        double growingAt = -1;
        for (double t = 0; t <= Start + Hour; t += 5) {
            watch.Add(t, 100 * MiB + std::max(0.0, t - Start) * 10 * MiB / Hour + noise(random));
            if (t < Start + 600 || std::fmod(t, 60) != 0) continue;
            const Verdicts::Verdict v = watch.Current().verdict;
            ASSERT_NE(v, Verdicts::Verdict::Steady)
                << "seed " << seed << " at " << t / 60 << " min";
            ASSERT_NE(v, Verdicts::Verdict::Stopped)
                << "seed " << seed << " at " << t / 60 << " min";
            if (growingAt < 0 && v == Verdicts::Verdict::Growing) growingAt = t - Start;
        }
        EXPECT_GE(growingAt, 0) << "seed " << seed;
        EXPECT_LE(growingAt, 1800) << "seed " << seed;
    }
}

// A hash table that doubles as keys are added for good: memory in steps of
// 2.5 to 8 MiB, each further apart than the one before, flat to the byte
// between them, sampled every 5 s. Twelve minutes after its last step (its
// last spacing eleven) it is still growing: the next step is not yet due.
TEST(Verdicts, StepsThatComeEverFurtherApartStillKeepComing) {
    constexpr double MiB = 1024.0 * 1024;
    const std::vector<std::pair<double, double>> steps = {{1, 2.5}, {5, 3},  {10, 3.5}, {15, 4},
                                                          {22, 5},  {30, 6}, {39, 7},   {50, 8}};
    std::vector<Report::Point> points;
    for (double t = 0; t <= 62 * 60; t += 5) {
        double value = 43 * MiB;
        for (const auto& [at, size] : steps)
            if (t >= at * 60) value += size * MiB;
        points.push_back({t, value});
    }
    const Verdicts::SeriesVerdict v =
        Verdicts::VerdictAtLastLook(points, MaterialityOf(Figure::PrivateMemory, {}));
    EXPECT_TRUE(v.growsInSteps);
    EXPECT_EQ(v.verdict, Verdicts::Verdict::Growing) << Verdicts::DoubtText(v.doubt);
}

// One step up in a noisy figure (a buffer taken at once, 3 % noise, a sample
// every 5 s), watched at every look for three hours: never growing, though a
// line through the last part slopes up while the step is in it. A leak that
// starts just as late, as noisy, rising 100 MiB an hour, is growing by its
// end.
TEST(Verdicts, OneStepIsNotARate) {
    constexpr double MiB = 1024.0 * 1024, Hour = 3600;
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::mt19937_64 random(seed);
        std::normal_distribution<double> noise(0, 3 * MiB);
        const double at = (1.5 + 0.1 * seed) * Hour;
        SeriesWatch step(MaterialityOf(Figure::PrivateMemory, {}));
        SeriesWatch leak(MaterialityOf(Figure::PrivateMemory, {}));
        double stepGrowing = -1;
        for (double t = 0; t <= 3 * Hour; t += 5) {
            step.Add(t, 100 * MiB + (t < at ? 0 : 20 * MiB) + noise(random));
            leak.Add(t, 100 * MiB + std::max(0.0, t - at) * 100 * MiB / Hour + noise(random));
            if (stepGrowing < 0 && step.Current().verdict == Verdicts::Verdict::Growing)
                stepGrowing = t;
        }
        EXPECT_LT(stepGrowing, 0) << "seed " << seed << ": growing at " << stepGrowing / 60
                                  << " min, the step at " << at / 60;
        EXPECT_EQ(leak.Current().verdict, Verdicts::Verdict::Growing) << "seed " << seed;
    }

    // A leak that starts in the last tenth of an hour (3 MiB over its last 6
    // minutes, 0.5 MiB of noise, a sample a second) is cut by the levels
    // into one step too, but the points after that step rise on their own:
    // growing. (Noise by Box-Muller from the standard's own generator, the
    // same on every platform; seeds the rest of the verdict calls growing.)
    for (const unsigned seed : {2u, 3u, 4u}) {
        std::mt19937_64 random(seed);
        const auto normal = [&] {
            const double u1 = (static_cast<double>(random() >> 11) + 1) / 9007199254740993.0;
            const double u2 = static_cast<double>(random() >> 11) / 9007199254740992.0;
            return std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
        };
        SeriesWatch late(MaterialityOf(Figure::PrivateMemory, {}));
        for (double t = 0; t <= Hour; t += 1)
            late.Add(t, 100 * MiB + std::max(0.0, t - 0.9 * Hour) * 3 * MiB / (0.1 * Hour) +
                            0.5 * MiB * normal());
        EXPECT_EQ(late.Current().steps, 1u) << "seed " << seed;
        EXPECT_EQ(late.Current().verdict, Verdicts::Verdict::Growing) << "seed " << seed;
    }
}

// Before any fall is seen a climb may be a collector's first cycle: a climb
// of 5 MiB a minute on 100 MiB is too early to tell for its first ten
// minutes, until it has doubled; one of 200 MiB a minute doubles within one.
TEST(Verdicts, AClimbWithoutAFallIsTooEarlyUntilTenMinutesOrDoubled) {
    constexpr double MiB = 1024.0 * 1024;
    for (const double perMinute : {5.0, 200.0}) {
        SeriesWatch watch(MaterialityOf(Figure::PrivateMemory, {}));
        double firstGrowing = -1;
        for (int t = 0; t <= 900 && firstGrowing < 0; ++t) {
            watch.Add(t, 100 * MiB + perMinute * MiB * t / 60 + (t % 2) * 0.01 * MiB);
            if (watch.Current().verdict == Verdicts::Verdict::Growing) firstGrowing = t;
        }
        if (perMinute < 100) {
            EXPECT_GE(firstGrowing, FirstFallSpan);
            EXPECT_LE(firstGrowing, 1.2 * FirstFallSpan);
        } else {
            EXPECT_GT(firstGrowing, 0);
            EXPECT_LT(firstGrowing, 60);
        }
    }
}

// The steady rule's part for steps not yet seen: a stretch without a step
// up bounds the rate of a leak in steps to a step over the stretch.
TEST(Verdicts, DecideRulesOutStepsNotYetSeen) {
    EXPECT_DOUBLE_EQ(StepRateBound(3600, MiB), MiB / 3600);
    EXPECT_TRUE(std::isinf(StepRateBound(0, MiB)));
    // The floor's worth within SteadySpan, or the rate that matters if more.
    EXPECT_DOUBLE_EQ(StepRateThatMatters(0.1, MiB), MiB / SteadySpan);
    EXPECT_DOUBLE_EQ(StepRateThatMatters(1000, MiB), 1000);
    // A count's step is one; memory's, an hour's worth of what matters: an
    // hour without a step up for memory, whatever its rate.
    EXPECT_DOUBLE_EQ(StepSteadyRulesOut(10.0 / 3600, true), 1);
    EXPECT_DOUBLE_EQ(StepSteadyRulesOut(MiB / 3600, false) / (MiB / 3600), SteadySpan);
    Evidence flat;
    flat.proposed = Verdicts::Verdict::Steady;
    flat.upper = 1;
    flat.steadyRate = flat.stepRate = 10;
    struct Case {
        const char* what;
        double stepUpper;
        Verdicts::Verdict expected;
    };
    const Case cases[] = {
        {"quiet for longer than a step's spacing", 9, Verdicts::Verdict::Steady},
        {"quiet for just a step's spacing", 10, Verdicts::Verdict::Inconclusive},
        {"quiet for too short a stretch", 1e6, Verdicts::Verdict::Inconclusive},
        {"no quiet stretch at all", HUGE_VAL, Verdicts::Verdict::Inconclusive},
        {"no step to rule out (materiality off)", 0, Verdicts::Verdict::Steady},
    };
    for (const Case& c : cases) {
        Evidence e = flat;
        e.stepUpper = c.stepUpper;
        EXPECT_EQ(Decide(e), c.expected) << c.what;
        // The interval alone still decides where it does not rule out growth.
        e.upper = 20;
        EXPECT_EQ(Decide(e), Verdicts::Verdict::Inconclusive) << c.what;
    }
}

// Each step size is ruled out by the stretch since the last step at least
// that large: a small step lately leaves the long stretch in force for large
// ones, and asks only for its own spacing.
TEST(Verdicts, EachStepSizeIsRuledOutByTheStretchSinceOneAsLarge) {
    using Verdicts::Step;
    const double rate = MiB / 3600, largest = MiB; // an hour's spacing for 1 MiB
    struct Case {
        const char* what;
        std::vector<Step> ups;
        double seenUpTo;
        double upper, quiet, needed;
    };
    const Case cases[] = {
        {"no step: the whole run", {}, 7200, MiB / 7200, 7200, 3600},
        {"no step, too short a run", {}, 1800, MiB / 1800, 1800, 3600},
        {"a small step lately, a long stretch before",
         {{7000, 0.01 * MiB}},
         7200,
         MiB / 7200,
         200,
         36},
        {"a small step too lately for its own spacing",
         {{7190, 0.01 * MiB}},
         7200,
         0.01 * MiB / 10,
         10,
         36},
        {"a large step lately", {{5400, 2 * MiB}}, 7200, MiB / 1800, 1800, 3600},
        {"a large step long ago, a small one lately",
         {{1000, MiB}, {6700, 0.1 * MiB}},
         7200,
         0.1 * MiB / 500,
         500,
         360},
        {"a step not yet followed by any stretch", {{7300, MiB}}, 7200, HUGE_VAL, 0, 3600},
    };
    for (const Case& c : cases) {
        const Verdicts::StepQuiet q = Verdicts::QuietForSteps(c.ups, 0, c.seenUpTo, largest, rate);
        EXPECT_DOUBLE_EQ(q.upper, c.upper) << c.what;
        EXPECT_DOUBLE_EQ(q.quiet, c.quiet) << c.what;
        EXPECT_DOUBLE_EQ(q.needed, c.needed) << c.what;
    }
}

// Watched every 30 s: a leak in steps, flat between them, is never called
// steady, however flat a stretch between steps; a series without one is,
// once it has gone long enough without a step up: an hour for memory, half
// an hour for threads (2 threads an hour matter, one at a time), six
// minutes for handles (10 an hour). Counts open and close things within a
// sample or two besides.
TEST(Verdicts, AFlatStretchRulesOutOnlyStepsThatWouldHaveComeInIt) {
    struct Case {
        const char* what;
        Figure figure;
        double seconds, interval;
        std::function<double(double, std::mt19937_64&)> value;
        double steadyFrom; // seconds; -1: never steady
    };
    const auto blips = [](std::mt19937_64& random) {
        std::uniform_real_distribution<double> unit(0, 1);
        return (unit(random) < 0.1 ? 1.0 : 0.0) - (unit(random) < 0.05 ? 1.0 : 0.0);
    };
    const auto small = [](std::mt19937_64& random) {
        return std::normal_distribution<double>(0, 4096)(random);
    };
    const Case cases[] = {
        {"memory, 2 MiB every 50 min", Figure::PrivateMemory, 4 * 3600, 5,
         [&](double t, std::mt19937_64& r) {
             return 30 * MiB + 2 * MiB * std::floor((t + 600) / 3000) + small(r);
         },
         -1},
        {"memory, 1 MiB every 15 min", Figure::PrivateMemory, 3600, 1,
         [&](double t, std::mt19937_64& r) {
             return 30 * MiB + MiB * std::floor((t + 300) / 900) + small(r);
         },
         -1},
        {"memory, flat", Figure::PrivateMemory, 3 * 3600, 5,
         [&](double, std::mt19937_64& r) { return 30 * MiB + small(r); }, SteadySpan},
        {"handles, one more every 5 min", Figure::Handles, 2 * 3600, 1,
         [&](double t, std::mt19937_64& r) { return 300 + std::floor(t / 300) + blips(r); }, -1},
        {"handles, flat", Figure::Handles, 3600, 1,
         [&](double, std::mt19937_64& r) { return 300 + blips(r); }, 360},
        {"threads, one more every 25 min", Figure::Threads, 4 * 3600, 5,
         [&](double t, std::mt19937_64& r) { return 20 + std::floor(t / 1500) + blips(r); }, -1},
        {"threads, flat", Figure::Threads, 2 * 3600, 5,
         [&](double, std::mt19937_64& r) { return 20 + blips(r); }, 1800},
    };
    for (const Case& c : cases) {
        for (unsigned seed = 1; seed <= 3; ++seed) {
            std::mt19937_64 random(seed);
            SeriesWatch watch(MaterialityOf(c.figure, {}));
            double firstSteady = -1;
            for (double t = 0; t <= c.seconds; t += c.interval) {
                watch.Add(t, std::round(c.value(t, random)));
                if (std::fmod(t, 30) != 0) continue;
                if (watch.Current().verdict == Verdicts::Verdict::Steady && firstSteady < 0)
                    firstSteady = t;
            }
            if (c.steadyFrom < 0) {
                EXPECT_LT(firstSteady, 0) << c.what << ", seed " << seed;
            } else {
                EXPECT_GE(firstSteady, c.steadyFrom) << c.what << ", seed " << seed;
                EXPECT_EQ(watch.Current().verdict, Verdicts::Verdict::Steady)
                    << c.what << ", seed " << seed;
            }
        }
    }
}

// What keeps a run the interval finds steady from steady: steps that say it
// grew, and last minutes that rise beyond what matters.
TEST(Verdicts, GrowthSeenOrJustBegunIsNotSteady) {
    struct StepCase {
        const char* what;
        std::size_t ups;
        double rise;
        std::size_t downs;
        double fall;
        bool count, grew;
    };
    // A floor of 2.
    const StepCase steps[] = {
        {"one step up beyond the floor", 1, 3, 0, 0, false, true},
        {"one step up within the floor", 1, 1.5, 0, 0, false, false},
        {"up beyond the floor, then down again", 2, 5, 1, 4, false, false},
        {"small steps up only, memory (a peak figure)", 3, 0.5, 0, 0, false, false},
        {"a count, twice up and never down", 2, 2, 0, 0, true, true},
        {"a count, once up", 1, 1, 0, 0, true, false},
        {"a count, twice up and once down", 2, 2, 1, 1, true, false},
    };
    for (const StepCase& c : steps)
        EXPECT_EQ(StepsSayItGrew(c.ups, c.rise, c.downs, c.fall, 2, c.count), c.grew) << c.what;

    // Four hours flat at one sample every 5 s, then a rise over the last
    // minutes: at 3 MiB an hour it rises beyond 1 MiB an hour; at 0.5 not.
    std::mt19937_64 random(3);
    const auto run = [&](double perHour, double minutes, double noise) {
        std::normal_distribution<double> normal(0, noise * MiB);
        std::vector<Point> points;
        const double from = 4 * 3600;
        for (double t = 0; t <= from + minutes * 60; t += 5)
            points.push_back(
                {t, 50 * MiB + perHour * MiB * std::max(0.0, t - from) / 3600 + normal(random)});
        return points;
    };
    constexpr double Longest = 3600, Rate = MiB / 3600, Alpha = 1e-6;
    EXPECT_FALSE(LastMinutesRise(run(0, 10, 0.02), Longest, Rate, Alpha));
    EXPECT_TRUE(LastMinutesRise(run(3, 10, 0.02), Longest, Rate, Alpha));
    EXPECT_TRUE(LastMinutesRise(run(3, 25, 0.02), Longest, Rate, Alpha)) << "a longer stretch";
    EXPECT_FALSE(LastMinutesRise(run(0.5, 10, 0.02), Longest, Rate, Alpha)) << "too slow";
    EXPECT_FALSE(LastMinutesRise(run(3, 10, 0.02), EndMinutes * 60, Rate, Alpha))
        << "no stretch shorter than the longest";

    // Watched: steady through the flat hours, and at no look from four
    // minutes into a leak of 60 MiB an hour under noise of 1 MiB, whose whole
    // run's interval stays narrow about zero for a few minutes more.
    for (unsigned seed = 1; seed <= 3; ++seed) {
        random.seed(seed);
        SeriesWatch watch(MaterialityOf(Figure::PrivateMemory, {}));
        bool steadyBefore = false, steadyInto = false;
        for (const Point& p : run(60, 15, 1)) {
            watch.Add(p.t, p.value);
            if (std::fmod(p.t, 30) != 0) continue;
            const bool steady = watch.Current().verdict == Verdicts::Verdict::Steady;
            steadyBefore |= steady && p.t < 4 * 3600;
            steadyInto |= steady && p.t >= 4 * 3600 + 240;
        }
        EXPECT_TRUE(steadyBefore) << "seed " << seed;
        EXPECT_FALSE(steadyInto) << "seed " << seed;
    }
}

// Watched every 30 s for 8 hours (a sample every 5 s): a run that grew and
// then stopped is called growing while it grows and never steady after,
// however long it has been flat since: a pool of threads filled in its first
// minutes, a warm-up over its first hour, a cache filling to its cap, a
// count that took two more and kept them, or ten at once. Those called
// growing end "grew, then stopped".
TEST(Verdicts, ARunThatGrewIsNeverSteadyAfter) {
    struct Case {
        const char* what;
        Figure figure;
        std::function<double(double, std::mt19937_64&)> value;
        bool growsFirst;
    };
    const auto small = [](std::mt19937_64& random) {
        return std::normal_distribution<double>(0, 0.05 * MiB)(random);
    };
    const Case cases[] = {
        {"a pool of 40 threads filled in 5 min", Figure::Threads,
         [](double t, std::mt19937_64&) { return 4 + std::min(40.0, std::floor(t / 7.5)); }, true},
        {"a warm-up of 15 MiB over an hour", Figure::PrivateMemory,
         [&](double t, std::mt19937_64& r) {
             return 40 * MiB + 15 * MiB * std::min(1.0, t / 3600) + small(r);
         },
         true},
        {"a cache filling 20 MiB with a time constant of 20 min", Figure::PrivateMemory,
         [&](double t, std::mt19937_64& r) {
             return 40 * MiB + 20 * MiB * (1 - std::exp(-t / 1200)) + small(r);
         },
         true},
        {"threads, two more in the first 20 min and kept", Figure::Threads,
         [](double t, std::mt19937_64&) { return 20.0 + (t >= 300) + (t >= 1200); }, false},
        {"threads, ten more at once at 10 min and kept", Figure::Threads,
         [](double t, std::mt19937_64&) { return t >= 600 ? 30.0 : 20.0; }, false},
    };
    for (const Case& c : cases) {
        for (unsigned seed = 1; seed <= 2; ++seed) {
            std::mt19937_64 random(seed);
            SeriesWatch watch(MaterialityOf(c.figure, {}));
            double firstGrowing = -1, firstSteady = -1;
            for (double t = 0; t <= 8 * 3600; t += 5) {
                watch.Add(t, std::round(c.value(t, random)));
                if (std::fmod(t, 30) != 0) continue;
                const Verdicts::Verdict verdict = watch.Current().verdict;
                if (verdict == Verdicts::Verdict::Growing && firstGrowing < 0) firstGrowing = t;
                if (verdict == Verdicts::Verdict::Steady && firstSteady < 0) firstSteady = t;
            }
            EXPECT_EQ(firstGrowing >= 0, c.growsFirst) << c.what << ", seed " << seed;
            EXPECT_LT(firstSteady, 0)
                << c.what << ", seed " << seed << ": steady at " << firstSteady;
            if (c.growsFirst) {
                EXPECT_EQ(watch.Current().verdict, Verdicts::Verdict::Stopped)
                    << c.what << ", seed " << seed;
            }
        }
    }
}

// A flat run too short to rule out steps says how much more it needs, and a
// run that much longer is steady.
TEST(Verdicts, TooEarlyForStepsSaysHowMuchMore) {
    std::mt19937_64 random(5);
    std::normal_distribution<double> noise(0, 4096);
    std::vector<Point> points;
    for (double t = 0; t <= 1200; t += 5)
        points.push_back({t, std::round(30 * MiB + noise(random))});
    const SeriesVerdict early = VerdictOfSeries(points, Figure::PrivateMemory, Thresholds{});
    EXPECT_EQ(early.verdict, Verdicts::Verdict::Inconclusive);
    EXPECT_EQ(early.doubt, Doubt::TooEarly);
    const double more = RecordMoreSeconds(early, Figure::PrivateMemory, Thresholds{});
    EXPECT_GE(more, SteadySpan - 1200);
    EXPECT_LE(more, SteadySpan);
    for (double t = 1205; t <= 1200 + more + 5; t += 5)
        points.push_back({t, std::round(30 * MiB + noise(random))});
    EXPECT_EQ(VerdictOfSeries(points, Figure::PrivateMemory, Thresholds{}).verdict,
              Verdicts::Verdict::Steady);
}

// The program before it loaded: fewer than five points at the very start,
// each below the level after them; and its mirror, a step up in fewer than
// five points at the very end. Five points are a level of their own; a start
// above the level (an end below it), or within its band, is of the series.
TEST(Verdicts, TheProgramBeforeItLoadedAndAStepNotYetALevel) {
    struct Case {
        const char* what;
        std::vector<double> start, middle, end;
        std::size_t startUp, newStep;
    };
    const std::vector<double> flat(20, 10), ramp = {5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    const Case cases[] = {
        {"one sample before it loaded", {3}, flat, {}, 1, 0},
        {"four samples before it loaded, climbing", {1, 2, 3, 4}, flat, {}, 4, 0},
        {"four at the idle level, then the first step", {9, 9, 9, 9}, flat, {}, 4, 0},
        {"five below: a level of its own", {9, 9, 9, 9, 9}, flat, {}, 0, 0},
        {"a start above the level", {12}, flat, {}, 0, 0},
        {"a start within the level's band", {10 - 2e-6}, flat, {}, 0, 0},
        {"a step up in the last three points", {}, flat, {12, 12, 12}, 0, 3},
        {"a step up of five points: a level", {}, flat, {12, 12, 12, 12, 12}, 0, 0},
        {"a fall at the end", {}, flat, {8, 8}, 0, 0},
        {"both", {2}, flat, {11}, 1, 1},
        {"a ramp", {1, 2, 3, 4}, ramp, {15, 16}, 0, 0},
        {"too short for a level beside it", {3}, {10, 10, 10, 10}, {}, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<double> values = c.start;
        values.insert(values.end(), c.middle.begin(), c.middle.end());
        values.insert(values.end(), c.end.begin(), c.end.end());
        // The noise of one point: a millionth of the values, as for a heap
        // flat between steps; for the ramp, from its own steps.
        const double noise = c.middle == ramp ? 1 / 0.6745 / std::sqrt(2.0) : 1e-5;
        EXPECT_EQ(StartUpPoints(Series(values), noise), c.startUp) << c.what;
        EXPECT_EQ(NewStepPoints(Series(values), noise), c.newStep) << c.what;
    }
}

// A collected heap's deep collections, a sample every 5 s on a band of 86
// MiB that takes a page of 0.25 MiB a minute: a dip falls far below the band
// and is back (at its level, or where the chunks its young generation
// regrows in bring it) within half the time the band had lasted; a
// sawtooth's fall, a fall not yet back and a return in pages are no dip.
TEST(Verdicts, ADeepCollectionThatComesBackIsADipNotALevel) {
    struct Case {
        const char* what;
        // Seconds after the fall and the value then: the dip's shape.
        std::vector<std::pair<double, double>> dip;
        double fallAt;
        std::size_t dips;
        double backAt; // the dip's end, where there is one
    };
    const double fall = 1200;
    const Case cases[] = {
        {"back in doubling chunks (a half, a quarter, a quarter) within 4 min",
         {{0, -27.5 * MiB}, {60, -13.75 * MiB}, {120, -6.9 * MiB}, {240, 0}},
         fall,
         1,
         fall + 240},
        {"a page given back two samples after the fall: the fall is where it is deepest",
         {{0, -27.5 * MiB}, {10, -27.75 * MiB}, {60, -13.75 * MiB}, {120, -6.9 * MiB}, {240, 0}},
         fall,
         1,
         fall + 240},
        {"back at once, a sample later", {{0, -20 * MiB}, {5, 0}}, fall, 1, fall + 5},
        {"back lower by what the collection gave for good: the band goes on there",
         {{0, -32 * MiB}, {60, -28 * MiB}, {120, -20 * MiB}, {180, -4 * MiB}},
         fall,
         1,
         fall + 180},
        {"back in the band's own pages: a cycle's fall", {{0, -3 * MiB}}, fall, 0, 0},
        {"back only later than half the band before it",
         {{0, -27.5 * MiB}, {60, -24 * MiB}, {700, 0}},
         fall,
         0,
         0},
        {"not back yet", {{0, -27.5 * MiB}, {60, -13.75 * MiB}}, 3500, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<Point> points;
        for (double t = 0; t <= 3600; t += 5) {
            double value = 86 * MiB + 0.25 * MiB * std::floor(t / 60);
            if (t >= c.fallAt) {
                // The dip's shape at this time: its last step begun.
                double given = 0;
                for (const auto& [after, below] : c.dip) {
                    if (t >= c.fallAt + after) given = below;
                }
                value += given;
            }
            points.push_back({t, value});
        }
        const std::vector<Dip> dips = CollectorDips(points);
        ASSERT_EQ(dips.size(), c.dips) << c.what;
        if (c.dips > 0) {
            EXPECT_EQ(dips[0].from, c.fallAt - 5) << c.what;
            EXPECT_EQ(dips[0].to, c.backAt) << c.what;
        }
    }
}

// A runtime's start: the jumps its heap sizes its young generation in end
// where the last of them comes within the first tenth of the run and ten
// minutes; a jump later than that is the run's own, and a run without
// jumps starts at its first point.
TEST(Verdicts, ARuntimesStartEndsAtItsLastJump) {
    struct Case {
        const char* what;
        std::vector<double> jumpsAt; // seconds: 4, 8, 16 MiB, ... in turn
        double hours, end;
    };
    const Case cases[] = {
        {"jumps of 4, 8 and 16 MiB within 4 min of an hour", {20, 60, 240}, 1, 240},
        {"a jump as large past the first tenth: those before it are of the run too",
         {20, 60, 400},
         1,
         0},
        {"no jumps", {}, 1, 0},
        {"a jump past ten minutes of an 8-hour run", {900}, 8, 0},
    };
    for (const Case& c : cases) {
        std::vector<Point> points;
        for (double t = 0; t <= c.hours * 3600; t += 5) {
            double value = 50 * MiB + 0.25 * MiB * std::floor(t / 60);
            double chunk = 4 * MiB;
            for (const double at : c.jumpsAt) {
                if (t >= at) value += chunk;
                chunk *= 2;
            }
            points.push_back({t, value});
        }
        const std::vector<Point> reduced = ReduceToBuckets(points, TrendPoints);
        EXPECT_EQ(StartUpEnd(reduced) > reduced.front().t, c.end > 0) << c.what;
        if (c.hours == 1) {
            EXPECT_EQ(StartUpEnd(points), c.end) << c.what;
        }
    }
}

// A staircase of a heap exactly flat between steps, as real programs' private
// memory is, whose first samples are the program before it loaded, watched
// every 30 s of 5-second samples for an hour: its steps are found and it is
// growing at its last look. The same start before a flat hour is no step.
TEST(Verdicts, AStaircaseAfterStartUpIsGrowing) {
    struct Case {
        const char* what;
        std::vector<double> start;       // MiB, one a sample
        double base, first, step, every; // MiB (the first step and the rest), seconds
        std::size_t steps;               // seen by the last look
    };
    const Case cases[] = {
        {"one sample before it loaded, 2 MiB every 6 min", {3.6}, 9.6, 2, 2, 360, 9},
        {"the same, its first step 4 MiB", {3.6}, 9.6, 4, 2, 360, 9},
        {"four samples at the idle level, 3 MiB every 7 min", {43, 43, 43, 43}, 45.5, 3, 3, 420, 8},
        {"two samples loading, 1 MiB every 4 min", {0.4, 5}, 20, 1, 1, 240, 14},
        {"one sample before it loaded, then flat", {3.6}, 9.6, 0, 0, 360, 0},
    };
    for (const Case& c : cases) {
        SeriesWatch watch(MaterialityOf(Figure::PrivateMemory, {}));
        double t = 0;
        for (const double value : c.start) {
            watch.Add(t, std::round(value * MiB));
            t += 5;
        }
        for (; t <= 3600; t += 5) {
            const double steps = std::floor(t / c.every);
            const double above = steps > 0 ? c.first + c.step * (steps - 1) : 0;
            watch.Add(t, std::round((c.base + above) * MiB));
            if (std::fmod(t, 30) == 0) watch.Current();
        }
        const SeriesVerdict& last = watch.Current();
        EXPECT_EQ(last.steps, c.steps) << c.what;
        if (c.steps > 0) {
            EXPECT_TRUE(last.growsInSteps) << c.what;
            EXPECT_EQ(last.verdict, Verdicts::Verdict::Growing) << c.what;
        } else {
            EXPECT_NE(last.verdict, Verdicts::Verdict::Growing) << c.what;
        }
    }
}

// Ten samples at 100 to 109 s, whose figures equal their index, so that a point that gets through
// tells which sample it came from.
TEST(Statistics, GapsAndWarmUpAreLeftOut) {
    ProcessLog process{"p", "1", 1, {}};
    for (int i = 0; i < 10; ++i) {
        Sample sample;
        sample.time = 100 + i;
        for (const Figure figure : AllFigures)
            sample.Set(figure, static_cast<std::uint64_t>(i));
        // The gap is set after the figures were filled in, so the sample must be left out because
        // it is marked as a gap and not because its figures are zero.
        if (i == 4) sample.SetGap();
        process.samples.push_back(sample);
    }
    const auto points = PointsOf(process, Figure::Handles, 2);
    ASSERT_EQ(points.size(), 7u); // 0 and 1 are warm-up, 4 is a gap
    // Times count from the first sample of the log, not from the first one kept: the front point
    // is at 2, not at 0. Seven remain: 2, 3, 5, 6, 7, 8 and 9.
    EXPECT_DOUBLE_EQ(points.front().t, 2);
    EXPECT_DOUBLE_EQ(points.front().value, 2);
}

// Each span's point is the median of its times and of its values, whether
// it holds one point, two, or more; times in order or not, across zero or
// not (where the median time is read in place and where it is searched for).
TEST(Statistics, ReducedSpansAreTheMediansOfTheirPoints) {
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const std::size_t m = v.size() / 2;
        return v.size() % 2 == 1 ? v[m] : (v[m - 1] + v[m]) / 2;
    };
    struct Case {
        const char* name;
        double from, step;
        std::size_t n, spans;
        bool shuffled;
    };
    std::mt19937 random(3);
    for (const Case& c :
         {Case{"one or two a span", 100, 1, 15, 10, false},
          Case{"three a span", 100, 0.5, 30, 10, false},
          Case{"across zero", -14.5, 1, 30, 5, false}, Case{"from zero", 0, 1, 28, 4, false},
          Case{"out of order", 100, 1, 40, 4, true}}) {
        std::vector<Point> points;
        for (std::size_t i = 0; i < c.n; ++i)
            points.push_back(
                {c.from + c.step * static_cast<double>(i), std::sin(static_cast<double>(i)) * 10});
        const double start = points.front().t, span = points.back().t - start;
        // Out of order within each span of ten (the spans stay where they
        // were: the first and last points, which set them, stay put).
        for (std::size_t k = 0; c.shuffled && k + 10 <= c.n; k += 10)
            std::shuffle(points.begin() + static_cast<long>(k) + 1,
                         points.begin() + static_cast<long>(k) + 9, random);
        std::vector<std::vector<double>> times(c.spans), values(c.spans);
        for (const Point& p : points) {
            const auto at =
                std::min(c.spans - 1, static_cast<std::size_t>((p.t - start) / span *
                                                               static_cast<double>(c.spans)));
            times[at].push_back(p.t);
            values[at].push_back(p.value);
        }
        std::vector<Point> expected;
        for (std::size_t k = 0; k < c.spans; ++k) {
            if (!times[k].empty()) expected.push_back({median(times[k]), median(values[k])});
        }
        const std::vector<Point> reduced = ReduceToBuckets(points, c.spans);
        ASSERT_EQ(reduced.size(), expected.size()) << c.name;
        for (std::size_t k = 0; k < reduced.size(); ++k) {
            EXPECT_EQ(reduced[k].t, expected[k].t) << c.name << ", span " << k;
            EXPECT_EQ(reduced[k].value, expected[k].value) << c.name << ", span " << k;
        }
    }
}

// A long series is reduced to TrendPoints buckets before it is analysed. The slope found that way
// must agree with a least-squares line through all 20000 points, or long logs would be judged by
// another rate than short ones.
TEST(Statistics, ReducingALongSeriesKeepsItsSlope) {
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 5);
    std::vector<double> values(20000);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = 0.3 * static_cast<double>(i) + noise(random);
    const auto points = Series(values);
    EXPECT_EQ(ReduceToBuckets(points, TrendPoints).size(), TrendPoints);
    EXPECT_NEAR(AnalyseTrend(points).slopePerSecond, FitLine(points).slope, 0.001);
}

// A synthetic process: one figure follows shape(t) for the given span.
ProcessLog Synthetic(const std::function<double(double)>& shape, double seconds, double step = 1) {
    // Name, ID, run and samples. The ID is "1" for each process made here, so a test that puts
    // several into one LogSet has to give them IDs of their own.
    ProcessLog process{"synthetic", "1", 1, {}};
    // Both ends are included: 3600 s with a step of 1 give 3601 samples, 600 s with a step of 60
    // give 11.
    for (double t = 0; t <= seconds; t += step) {
        Sample sample;
        // The times start at a large clock value, as in a real log, while shape sees seconds from
        // the start. Analysis that forgot to subtract the first time would lose precision or
        // misplace the warm-up.
        sample.time = 1700000000 + t;
        // The other figures stay at 100, so what is found in them is known too: a test can ask for
        // "steady" there while private memory does something else.
        for (const Figure figure : AllFigures)
            sample.Set(figure, 100);
        // The cast to an unsigned type needs a shape that does not go below zero. Rounding comes
        // first, because the cast alone would cut off the fraction and shift the values down by
        // half a byte on average.
        sample.Set(Figure::PrivateMemory, static_cast<std::uint64_t>(std::round(shape(t))));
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
        double slopeMibPerHour;      // when growing or shrinking
        bool orInconclusive = false; // where steady cannot be told from the noise
    };
    const std::vector<Case> cases = {
        // Steady needs an hour without a step up (SteadySpan): two hours.
        {"steady with noise", Synthetic([&](double) { return 100 * MiB + noise(0.5 * MiB); }, 7200),
         0, Verdict::Steady, 0},
        {"flat with noise for an hour: too early to rule out steps",
         Synthetic([&](double) { return 100 * MiB + noise(0.5 * MiB); }, 3600), 0,
         Verdict::Inconclusive, 0},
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
         0, Verdict::Steady, 0, true},
        {"a cache filling once, after the warm-up",
         Synthetic([&](double t) { return (t < 60 ? 100 : 130) * MiB + noise(0.2 * MiB); }, 7200),
         120, Verdict::Steady, 0},
        {"a slow leak under noise",
         Synthetic([&](double t) { return 100 * MiB + 5 * MiB * t / 3600 + noise(3 * MiB); }, 7200),
         0, Verdict::Growing, 5},
        {"memory given back",
         Synthetic([&](double t) { return 300 * MiB - 50 * MiB * t / 3600; }, 3600), 0,
         Verdict::Shrinking, -50},
        {"a short run of wild noise",
         Synthetic([&](double) { return 20 * MiB + noise(8 * MiB); }, 120), 0,
         Verdict::Inconclusive, 0},
        {"too few samples after the warm-up",
         Synthetic([&](double t) { return 100 * MiB + 10 * MiB * t / 3600; }, 600, 60), 300,
         Verdict::Inconclusive, 0},
    };
    for (const Case& c : cases) {
        Thresholds thresholds;
        thresholds.skipSeconds = c.skip;
        const ProcessSummary summary = Summarise(c.process, thresholds);
        const FigureSummary& memory =
            summary.figures[static_cast<std::size_t>(Figure::PrivateMemory)];
        const bool inconclusiveWillDo =
            c.orInconclusive && memory.result.verdict == Verdict::Inconclusive;
        EXPECT_TRUE(memory.result.verdict == c.expected || inconclusiveWillDo)
            << c.what << ": " << VerdictName(memory.result.verdict) << ": p "
            << memory.result.trend.p << ", growth " << memory.result.growth;
        if (c.expected == Verdict::Growing || c.expected == Verdict::Shrinking) {
            EXPECT_NEAR(memory.result.trend.slopePerSecond * 3600 / MiB, c.slopeMibPerHour,
                        0.1 * std::fabs(c.slopeMibPerHour))
                << c.what;
        }
        if (c.expected != Verdict::Inconclusive) {
            EXPECT_EQ(summary.figures[static_cast<std::size_t>(Figure::Handles)].result.verdict,
                      Verdict::Steady)
                << c.what;
        }
    }
}

TEST(Verdicts, ASeriesWhoseLastPartIsMissingIsInconclusive) {
    // Steady for twenty minutes, then the figures are gone for forty.
    ProcessLog process = Synthetic([](double) { return 100 * MiB; }, 3600, 10);
    for (std::size_t i = 120; i < process.samples.size(); ++i)
        process.samples[i].SetGap();
    const ProcessSummary summary = Summarise(process, Thresholds{});
    const FigureSummary& memory = summary.figures[static_cast<std::size_t>(Figure::PrivateMemory)];
    EXPECT_EQ(memory.result.verdict, Verdict::Inconclusive);
    EXPECT_EQ(memory.result.doubt, Doubt::EndMissing);
    EXPECT_EQ(summary.verdict, Verdict::Inconclusive);
    // The same twenty minutes alone are too early to tell: flat, but for
    // too short a stretch to rule out a leak in steps.
    process.samples.resize(120);
    const ProcessSummary alone = Summarise(process, Thresholds{});
    EXPECT_EQ(alone.verdict, Verdict::Inconclusive);
    EXPECT_EQ(alone.figures[static_cast<std::size_t>(Figure::PrivateMemory)].result.doubt,
              Doubt::TooEarly);
}

// A small helper leaking 60 MiB an hour, watched for 40 s: the growth is
// beyond doubt and fast, but under the 1 MiB floor. A floor may hold back
// "growing"; it never makes such growth steady.
TEST(Verdicts, AFloorNeverMakesGrowthSteady) {
    std::mt19937 random(11);
    std::normal_distribution<double> unit(0, 1);
    std::vector<Point> points;
    for (double t = 0; t <= 40; t += 0.5)
        points.push_back({t, std::round(8 * MiB + 60 * MiB * t / 3600 + 4096 * unit(random))});
    const SeriesVerdict result = VerdictOfSeries(points, Figure::PrivateMemory, Thresholds{});
    EXPECT_EQ(result.verdict, Verdict::Inconclusive);
    EXPECT_EQ(result.doubt, Doubt::UnderFloor);
    EXPECT_STREQ(DoubtText(result.doubt), "grew less than the floor so far");
    // With the floor off it is not held back by the floor, but a climb of
    // 40 s that has not doubled may be a collector's first cycle: too early
    // to tell. Past the floor and FirstFallSpan it is growing.
    Thresholds noFloor;
    noFloor.memoryFloorBytes = 0;
    const SeriesVerdict early = VerdictOfSeries(points, Figure::PrivateMemory, noFloor);
    EXPECT_EQ(early.verdict, Verdict::Inconclusive);
    EXPECT_EQ(early.doubt, Doubt::TooEarly);
    for (double t = 40.5; t <= Verdicts::FirstFallSpan + 30; t += 0.5)
        points.push_back({t, std::round(8 * MiB + 60 * MiB * t / 3600 + 4096 * unit(random))});
    EXPECT_EQ(VerdictOfSeries(points, Figure::PrivateMemory, Thresholds{}).verdict,
              Verdict::Growing);
}

// Rates are per hour. Memory picks its unit by size and has one decimal, counts are whole numbers
// with the name of the figure, and the sign is written for a rise too. The span is 1 * 3600 + 2 *
// 60 + 3 = 3723 s.
TEST(Verdicts, HumanUnits) {
    EXPECT_EQ(HumanSlope(Figure::PrivateMemory, 2.1 * MiB), "+2.1 MiB/h");
    EXPECT_EQ(HumanSlope(Figure::WorkingSet, -512 * 1024), "-512.0 KiB/h");
    EXPECT_EQ(HumanSlope(Figure::Handles, 36), "+36 handles/h");
    EXPECT_EQ(HumanSlope(Figure::Threads, -2), "-2 threads/h");
    EXPECT_EQ(SpanText(3723), "1:02:03");
}

// Header of the log of many processes: the ID comes before the name, with the priority between
// them. The captions are not the names of the figures: MemorySize is read as private memory and
// PMemSize as the working set, as the tests below show.
const std::string ConsoleHeaderLine =
    "Time,ID,Priority,Name,MemorySize,Threads,Handles,PMemSize,VMemSize,MaxVMemSize\n";
// Header of the log of one process: name before ID, private memory under its own caption and a
// Status column at the end. The data lines in these tests leave out the status.
const std::string WindowHeaderLine = "Time,Name,ID,Priority,PrivateMemorySize,Threads,Handles,"
                                     "WorkingSet,VMemSize,PeakVMemSize,Status\n";

// Writes content to path and reads it back as the one log. The locale "C" makes "12/13/26
// 10:00:00" month, day, year. The interval matters only where the time stamps cannot be read and
// times are counted from the order of lines. The result holds either the logs or an error, and
// std::get on the wrong one throws, which fails the test.
std::variant<LogSet, ReadError> ReadOne(const std::string& path, const std::string& content,
                                        double interval = 1) {
    WriteFile(path, content);
    return ReadLogs({path}, ReadOptions{"C", interval});
}

// The two kinds of log and the faults a real one can have: short lines, a figure that is no
// number, a last line cut off in writing, a comma in a name and a sample without figures. A bad
// line must cost itself and nothing more.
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
    // IDs 7 and 8 under the name "a" are two processes, and ID 7 under the name "a,b,c" is a
    // third: name and ID together tell processes apart. The three lines that are skipped are the
    // short one, the one with "x" as a figure and the torn one.
    ASSERT_EQ(set.processes.size(), 3u);
    EXPECT_EQ(set.malformed, 3u);
    EXPECT_FALSE(set.timesFromOrder);
    EXPECT_EQ(set.processes[0].name, "a");
    EXPECT_EQ(set.processes[0].id, "7");
    EXPECT_EQ(set.processes[1].id, "8");
    // The line of ID 8 has 10 to 60 in order, a different number in each column, so a column read
    // into the wrong figure shows at once.
    EXPECT_EQ(set.processes[1].samples[0].Value(Figure::PrivateMemory), 10);
    EXPECT_EQ(set.processes[1].samples[0].Value(Figure::Threads), 20);
    EXPECT_EQ(set.processes[1].samples[0].Value(Figure::Handles), 30);
    EXPECT_EQ(set.processes[1].samples[0].Value(Figure::WorkingSet), 40);
    EXPECT_EQ(set.processes[1].samples[0].Value(Figure::PeakVirtualSize), 60);
    // That line has twelve fields where ten are expected. The two extra ones belong to the name,
    // as it is the one field that may hold commas, so they are joined to it again.
    EXPECT_EQ(set.processes[2].name, "a,b,c");

    const auto window = ReadOne(
        dir / "w_9.csv", WindowHeaderLine + "12/13/26 10:00:00,w,9,Normal,1,2,3,4,5,6\n"
                                            "12/13/26 10:00:05,w,9,---,---,---,---,---,---,---\n"
                                            "12/13/26 10:00:10,w,9,Idle,2,2,3,4,5,6\n");
    // The line of dashes is a gap, not a malformed line: it says that the process was looked at
    // and gave no figures. It stays in its place as a sample, with a time but no values, so charts
    // and verdicts can see the break.
    const LogSet& windowSet = std::get<LogSet>(window);
    ASSERT_EQ(windowSet.processes.size(), 1u);
    EXPECT_EQ(windowSet.gaps, 1u);
    ASSERT_EQ(windowSet.processes[0].samples.size(), 3u);
    EXPECT_TRUE(windowSet.processes[0].samples[1].IsGap());
    EXPECT_DOUBLE_EQ(
        windowSet.processes[0].samples[2].time - windowSet.processes[0].samples[0].time, 10);

    // Started afresh in another folder: no header, told by its lines.
    const auto headerless = ReadOne(dir / "h.csv", "12/13/26 10:00:00,w,9,Normal,1,2,3,4,5,6\n");
    // Without a header the kind has to be told from the data: here the second field is a name and
    // the third a number, as in the log of one process.
    EXPECT_EQ(std::get<LogSet>(headerless).processes.size(), 1u);
}

TEST(Reading, TimeStampsThatCannotBeReadFallBackToLineOrder) {
    TempDir dir;
    const auto read = ReadOne(
        dir / "odd.csv",
        ConsoleHeaderLine + "yesterday noon,7,Normal,a,1,2,3,4,5,6\nlater,7,Normal,a,1,2,3,4,5,6\n",
        5);
    // No stamp at all can be read, so the samples are placed by their order, at the interval of 5
    // s given above: 0 and 5. The flag and the note let the report say that its times are assumed.
    const LogSet& set = std::get<LogSet>(read);
    EXPECT_TRUE(set.timesFromOrder);
    ASSERT_EQ(set.notes.size(), 1u);
    EXPECT_NE(set.notes[0].find("line order"), std::string::npos);
    EXPECT_DOUBLE_EQ(set.processes[0].samples[1].time, 5);
}

// A log with nothing in it, a file of some other kind, one that does not exist and an unknown
// locale each end in a ReadError. A report with no processes would look like good news instead.
TEST(Reading, EmptyLogsAndFilesThatAreNotLogs) {
    TempDir dir;
    const auto headerOnly = ReadOne(dir / "header.csv", ConsoleHeaderLine);
    ASSERT_TRUE(std::holds_alternative<ReadError>(headerOnly));
    // The message is checked here because a log with a header and no data is a log all the same,
    // and saying that it is not one would mislead.
    EXPECT_NE(std::get<ReadError>(headerOnly).message.find("no data line"), std::string::npos);
    EXPECT_TRUE(std::holds_alternative<ReadError>(ReadOne(dir / "empty.csv", "")));
    EXPECT_TRUE(
        std::holds_alternative<ReadError>(ReadOne(dir / "other.txt", "hello, world\nnot a log\n")));
    EXPECT_TRUE(std::holds_alternative<ReadError>(ReadLogs({dir / "missing.csv"}, {})));
    EXPECT_TRUE(
        std::holds_alternative<ReadError>(ReadLogs({dir / "header.csv"}, {"xx_NOWHERE.UTF-9", 1})));
    // An empty log beside a full one is no error.
    WriteFile(dir / "full.csv", ConsoleHeaderLine + "12/13/26 10:00:00,7,Normal,a,1,2,3,4,5,6\n");
    // Files are judged together: as long as one of them gives data, an empty one beside it does
    // not stop the report.
    EXPECT_TRUE(std::holds_alternative<LogSet>(
        ReadLogs({dir / "empty.csv", dir / "full.csv"}, ReadOptions{"C", 1})));
}

TEST(Reading, NoReadableLineIsAnErrorNotAnEmptyReport) {
    TempDir dir;
    // Time stamps with a comma shift every field: not one line can be read.
    std::string log = ConsoleHeaderLine;
    // Counting from 10 keeps the seconds at two digits, 10 to 59, so the lines differ from a good
    // one in the comma of the date and in nothing else.
    for (int i = 0; i < 50; ++i)
        log += "13 Dec 2026, 10:00:" + std::to_string(10 + i) + ",7,Normal,a,1,2,3,4,5,6\n";
    // The message has to carry the number of lines given up, as it tells a wrong format from a
    // file that is merely short.
    const auto read = ReadOne(dir / "commas.csv", log);
    ASSERT_TRUE(std::holds_alternative<ReadError>(read));
    EXPECT_NE(std::get<ReadError>(read).message.find("50 lines torn or malformed"),
              std::string::npos)
        << std::get<ReadError>(read).message;
    // Beside a log that can be read, the report says which file gave nothing.
    WriteFile(dir / "fine.csv", ConsoleHeaderLine + "12/13/26 10:00:00,7,Normal,a,1,2,3,4,5,6\n");
    // Now there is something to report, so the result is a LogSet, and what was an error for the
    // file alone becomes a note. Without the note the missing processes would pass unseen.
    const auto both = ReadLogs({dir / "commas.csv", dir / "fine.csv"}, ReadOptions{"C", 1});
    ASSERT_EQ(std::get<LogSet>(both).notes.size(), 1u);
    EXPECT_EQ(std::get<LogSet>(both).notes[0],
              "no line of " + dir / "commas.csv" + " could be read (50 lines torn or malformed)");
}

// One bad stamp among good ones must not throw the log back to line order, as happens when none
// can be read: that would replace true times by assumed ones.
TEST(Reading, AnUnreadableTimeStampSpoilsItsLineOnly) {
    TempDir dir;
    const auto read = ReadOne(dir / "one-bad.csv",
                              ConsoleHeaderLine + "12/13/26 10:00:00,7,Normal,a,1,2,3,4,5,6\n"
                                                  "12/13/26 10:00:10,7,Normal,a,1,2,3,4,5,6\n"
                                                  "tea time,7,Normal,a,1,2,3,4,5,6\n"
                                                  "12/13/26 10:00:30,7,Normal,a,1,2,3,4,5,6\n");
    const LogSet& set = std::get<LogSet>(read);
    EXPECT_FALSE(set.timesFromOrder);
    EXPECT_EQ(set.malformed, 1u);
    ASSERT_EQ(set.processes.size(), 1u);
    const auto& samples = set.processes[0].samples;
    ASSERT_EQ(samples.size(), 3u);
    // The two good lines after the first are at 10 and 30 s. Counting lines at the interval of 1 s
    // could not have given 30, so the times must come from the stamps, and the line that was
    // dropped leaves a hole and not a shift.
    EXPECT_DOUBLE_EQ(samples[2].time - samples[0].time, 30) << "the stamps' own times";
    // A bad stamp before the first good one is found out as well.
    const auto early = ReadOne(dir / "bad-first.csv",
                               ConsoleHeaderLine + "soon,7,Normal,a,1,2,3,4,5,6\n"
                                                   "12/13/26 10:00:00,7,Normal,a,1,2,3,4,5,6\n"
                                                   "12/13/26 10:00:10,7,Normal,a,1,2,3,4,5,6\n");
    // With the bad stamp first, nothing yet shows that stamps can be read at all. The decision has
    // to wait for the later lines, or this log would be placed by line order because of its first
    // line.
    EXPECT_EQ(std::get<LogSet>(early).malformed, 1u);
    EXPECT_EQ(std::get<LogSet>(early).processes[0].samples.size(), 2u);
}

// The form is settled line by line, not once per file: a log appended to under another setting
// mixes both, and its times must still be on one scale.
TEST(Reading, IsoAndLocaleTimeStampsAreBothRead) {
    TempDir dir;
    const auto read = ReadOne(dir / "mixed.csv",
                              ConsoleHeaderLine + "2026-12-13 10:00:00,7,Normal,a,1,2,3,4,5,6\n"
                                                  "12/13/26 10:00:05,7,Normal,a,1,2,3,4,5,6\n"
                                                  "2026-12-13 10:00:10,7,Normal,a,1,2,3,4,5,6\n");
    const LogSet& set = std::get<LogSet>(read);
    EXPECT_EQ(set.malformed, 0u);
    const auto& samples = set.processes[0].samples;
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_DOUBLE_EQ(samples[1].time - samples[0].time, 5);
    EXPECT_DOUBLE_EQ(samples[2].time - samples[0].time, 10);
}

// Figures of a console line: private memory, threads, handles, working set,
// virtual size, peak virtual size.
std::string ConsoleLine(const std::string& stamp, int id, long memory, long peak) {
    // Threads, handles and working set are fixed at 4, 20 and 5000000, so they stay steady in
    // every log made with this function. The peak goes into both the virtual size and its peak.
    // The name is always "svc", so processes differ by ID alone.
    return stamp + "," + std::to_string(id) + ",Normal,svc," + std::to_string(memory) +
           ",4,20,5000000," + std::to_string(peak) + "," + std::to_string(peak) + "\n";
}

// A stamp that many seconds after 10:00:00, in ISO form, which reads the same in every locale.
// Stamp(4800) is 11:20:00. The date is fixed, so second has to stay below 14 hours, 50400.
std::string Stamp(int second) {
    char text[32];
    std::snprintf(text, sizeof text, "2026-12-13 %02d:%02d:%02d", 10 + second / 3600,
                  second / 60 % 60, second % 60);
    return text;
}

TEST(Reading, ANewProcessUnderAnOldIdIsASeriesOfItsOwn) {
    TempDir dir;
    std::string log = ConsoleHeaderLine;
    // The service runs for twelve minutes (longer than a climb without a fall
    // must be watched to be called growing), restarts with the same ID (its
    // peak virtual size starts over), runs ten more; later a third one takes
    // the ID after an hour without lines.
    for (int second = 0; second < 720; second += 5)
        log += ConsoleLine(Stamp(second), 77, 40000000 + second * 10000, 900000000);
    for (int second = 720; second < 1320; second += 5)
        log += ConsoleLine(Stamp(second), 77, 30000000, 300000000);
    for (int second = 4920; second < 5520; second += 5)
        log += ConsoleLine(Stamp(second), 77, 30000000, 300000000);
    const LogSet set = std::get<LogSet>(ReadOne(dir / "restart.csv", log));
    ASSERT_EQ(set.processes.size(), 3u);
    EXPECT_EQ(set.restarts, 2u);
    EXPECT_EQ(set.processes[0].run, 1u);
    EXPECT_EQ(set.processes[1].run, 2u);
    EXPECT_EQ(set.processes[2].run, 3u);
    EXPECT_EQ(set.processes[0].samples.size(), 144u);
    const auto summaries = SummariseAll(set, Thresholds{});
    ASSERT_EQ(summaries.size(), 3u);
    EXPECT_EQ(summaries[0].verdict, Verdict::Growing) << "the first process leaked";
    EXPECT_EQ(summaries[0].run, 1u);
    EXPECT_EQ(IdText(summaries[1]), "77 #2");
    // Ten flat minutes of its own, not the first one's leak: too early to
    // tell.
    EXPECT_EQ(summaries[1].verdict, Verdict::Inconclusive);
    EXPECT_EQ(summaries[1].figures[static_cast<std::size_t>(Figure::PrivateMemory)].result.doubt,
              Doubt::TooEarly);

    // A "peak" that goes up and down all the time tells nothing of restarts.
    std::string wobbly = ConsoleHeaderLine;
    for (int second = 0; second < 600; ++second)
        wobbly += ConsoleLine(Stamp(second), 78, 30000000, 300000000 + second % 7 * 4096);
    EXPECT_EQ(std::get<LogSet>(ReadOne(dir / "wobbly.csv", wobbly)).processes.size(), 1u);
}

// Whatever the range, an axis has a handful of ticks: times beyond any
// clock, spans of centuries and steps lost in the rounding of huge numbers.
TEST(ChartAxes, AnyRangeGivesAHandfulOfTicks) {
    constexpr double Inf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    struct Range {
        double lo, hi;
    };
    // In some ranges lo and hi become the same number: near 1767600000 doubles are about 2.4e-7
    // apart and near 1e18 they are 128 apart, so adding 1e-9 or 1 changes nothing. A loop that
    // adds a step until it passes hi would then run for ever or fill the memory, and so it would
    // with infinity or NaN.
    for (const Range r : {Range{1e308, 1.0000001e308}, Range{-1e18, -1e18 + 99e15},
                          Range{0, 32535215999}, Range{1767600000, 1767600000 + 1e-9},
                          Range{-Inf, Inf}, Range{nan, nan}, Range{1e18, 1e18 + 1}}) {
        const Report::Axis time = Report::TimeAxis(r.lo, r.hi);
        // Besides their number, the ticks must lie within the axis as it was made, time.lo to
        // time.hi, not within the range asked for: for NaN or infinity no tick could be compared
        // with that.
        EXPECT_LE(time.ticks.size(), 6u) << r.lo << " to " << r.hi;
        for (const double tick : time.ticks)
            EXPECT_TRUE(tick >= time.lo && tick <= time.hi) << tick;
        EXPECT_FALSE(Report::TimeLabel(time.lo, time).empty());
        const Report::Axis value = Report::ValueAxis(r.lo, r.hi, false);
        EXPECT_LE(value.ticks.size(), 20u) << r.lo << " to " << r.hi;
    }
    // The span is about 376565 days. Steps of 100000 days put ticks at 0, 100000, 200000 and
    // 300000 days, within the limit of six.
    EXPECT_EQ(Report::TimeAxis(0, 32535215999).step, 1e5 * 86400) << "a round number of days";
}

// A log re-saved by a spreadsheet or a Windows editor, or written on
// Windows: a byte-order mark in front, CR LF at the ends of lines, or both.
TEST(Reading, AByteOrderMarkAndCrLfLineEndsAreRead) {
    TempDir dir;
    const std::string console = ConsoleHeaderLine + "12/13/26 10:00:00,7,Normal,a,1,2,3,4,5,6\n"
                                                    "12/13/26 10:00:01,7,Normal,a,2,2,3,4,5,6\n";
    const std::string window = WindowHeaderLine + "12/13/26 10:00:00,a,7,Normal,1,2,3,4,5,6\n"
                                                  "12/13/26 10:00:01,a,7,Normal,2,2,3,4,5,6\n";
    // No header: the first line tells the kind.
    const std::string bare = "12/13/26 10:00:00,7,Normal,a,1,2,3,4,5,6\n"
                             "12/13/26 10:00:01,7,Normal,a,2,2,3,4,5,6\n";
    // Puts a CR before each LF. After the insertion the LF stands at at + 1, so the search goes on
    // from at + 2; going on from at + 1 would find the same LF again without end.
    const auto crlf = [](std::string text) {
        for (std::size_t at = text.find('\n'); at != std::string::npos;
             at = text.find('\n', at + 2))
            text.insert(at, 1, '\r');
        return text;
    };
    const std::string bom = "\xEF\xBB\xBF";
    int n = 0;
    // Three logs, each saved in three ways, make nine files, numbered in this order: console 0 to
    // 2, per-process 3 to 5, without a header 6 to 8. The names begin with "a_7", and the content
    // must settle the kind all the same.
    for (const std::string& log : {console, window, bare}) {
        for (const std::string& saved : {bom + log, crlf(log), bom + crlf(log)}) {
            const std::string path = dir / ("a_7-" + std::to_string(n++) + ".csv");
            const auto read = ReadOne(path, saved);
            ASSERT_TRUE(std::holds_alternative<LogSet>(read))
                << std::get<ReadError>(read).message << "\n"
                << saved;
            const LogSet& set = std::get<LogSet>(read);
            EXPECT_EQ(set.malformed, 0u) << saved;
            ASSERT_EQ(set.processes.size(), 1u) << saved;
            EXPECT_EQ(set.processes[0].name, "a");
            EXPECT_EQ(set.processes[0].id, "7");
            ASSERT_EQ(set.processes[0].samples.size(), 2u) << saved;
            EXPECT_EQ(set.processes[0].samples[1].Value(Figure::PrivateMemory), 2);
            // The peak is the last field of the line, the one a CR left in place would stick to.
            // The byte-order mark does its harm at the other end, in the first caption or the
            // first time stamp.
            EXPECT_EQ(set.processes[0].samples[1].Value(Figure::PeakVirtualSize), 6);
            EXPECT_FALSE(set.timesFromOrder) << saved;
        }
    }
    // The program reads them as it reads the log it wrote.
    Command report({VELKARO_REPORT_BINARY, dir / "a_7-2.csv"});
    // File 2 is the console log with both the mark and CR LF.
    EXPECT_EQ(report.Wait(), 0) << report.Stderr();
}

// The line can be read in two ways: as a console line it has ID 1, priority High and a name
// "y,9,Normal"; as a per-process line it has the name "1,High,y" and ID 9. The name of the file,
// which is the process name, "_" and the ID, decides.
TEST(Reading, APerProcessLogIsKnownByItsFileName) {
    TempDir dir;
    // The name "1,High,y" makes the line look like a console line.
    const std::string line = "12/13/26 10:00:00,1,High,y,9,Normal,1,2,3,4,5,6\n";
    const auto named = ReadOne(dir / "1,High,y_9.csv", line);
    ASSERT_EQ(std::get<LogSet>(named).processes.size(), 1u);
    EXPECT_EQ(std::get<LogSet>(named).processes[0].name, "1,High,y");
    EXPECT_EQ(std::get<LogSet>(named).processes[0].id, "9");
    // Starts as true, so that the check at the end shows KindOf setting it to false for a data
    // line, rather than leaving it alone.
    bool header = true;
    // The same line is given under two file names and comes out as two kinds, so it is the file
    // name that tips the balance. KindOf takes the line without its LF, hence the shorter
    // substring.
    EXPECT_EQ(KindOf(line.substr(0, line.size() - 1), header, "1,High,y_9.csv"),
              LogKind::PerProcess);
    EXPECT_EQ(KindOf(line.substr(0, line.size() - 1), header, "other.csv"), LogKind::Console);
    EXPECT_FALSE(header);
}

// The reader finds each field by its caption in the header: the two headers
// the program writes, and the same captions in another order (a log whose
// columns another program moved). In each case the process is "x,y", ID 9,
// High, private memory 1, threads 2, handles 3, working set 4, virtual size 5
// and peak virtual size 6.
// Bytes the allocator has handed out and not had back.
std::size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    // uordblks counts the bytes in use in the ordinary heap, hblkhd those in blocks that malloc
    // maps on their own. Large arrays, such as the list of processes, go to the second kind, so
    // leaving it out would miss much of what is measured.
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// A console log of count processes of one line each, as a console log of
// short-lived processes is.
std::string OneLineProcesses(int count) {
    // IDs count up from 1000 and names from p0, so no two lines belong to one process and the
    // reader has to keep an entry for each.
    std::string log = ConsoleHeaderLine;
    for (int i = 0; i < count; ++i)
        log += "12/13/26 10:00:00," + std::to_string(1000 + i) + ",Normal,p" + std::to_string(i) +
               ",409600,1,10,819200,6553600,13107200\n";
    return log;
}

// Measures what a process with a single sample costs, in reading and in summarising separately.
// With many short-lived processes in a log this cost per process decides the memory needed, not
// the number of samples.
TEST(Reading, AOneLineProcessCostsAFewHundredBytesReadAndSummarised) {
    TempDir dir;
    constexpr int Count = 20000;
    WriteFile(dir / "one-line.csv", OneLineProcesses(Count));
    // The text of the log was a temporary and is gone by now, so it does not count. What is in use
    // here is taken off the later readings.
    const std::size_t before = HeapInUse();
    auto read = ReadLogs({dir / "one-line.csv"}, ReadOptions{"C", 1});
    ASSERT_TRUE(std::holds_alternative<LogSet>(read));
    const LogSet& set = std::get<LogSet>(read);
    ASSERT_EQ(set.processes.size(), static_cast<std::size_t>(Count));
    // Taken while the LogSet lives in read, and set only refers to it: a copy of it here would be
    // counted as well and double the figure.
    const std::size_t logs = HeapInUse() - before;
    const Summaries summaries(set, Thresholds{});
    // Takes off both the starting point and the logs, so the rest is what the summaries hold by
    // themselves. They must outlive this line to be counted, and the checks below use them.
    const std::size_t summarised = HeapInUse() - before - logs;
    // Its name, ID and run, one sample of 48 bytes, and the allocator's due.
    EXPECT_LE(logs / Count, 320u) << "bytes per one-line process read";
    EXPECT_LE(summarised / Count, 64u) << "bytes per one-line process summarised";
    ASSERT_EQ(summaries.size(), static_cast<std::size_t>(Count));
    EXPECT_EQ(summaries[0].name, "p0");
    EXPECT_EQ(summaries[0].verdict, Verdict::Inconclusive);
}

TEST(Reading, SamplesKeepTheirOrderAcrossBlocksAndSortAndShrink) {
    // Tests the container of the samples, which stores them in blocks, as a vector would behave:
    // index, sort, reverse iteration, resize, copy and clear must work with elements in different
    // blocks.
    SampleSeries series;
    // Three full blocks and seven samples more, so that the last block is partly filled and the
    // sort has to move samples across the bounds of blocks.
    constexpr std::size_t Count = 3 * SampleSeries::BlockSamples + 7;
    for (std::size_t i = 0; i < Count; ++i) {
        Sample sample;
        // 7919 is prime, so the products give each remainder once as long as Count is no multiple
        // of it. If BlockSamples changes, that has to hold still, or the checks of the sorted
        // order below fail.
        sample.time = static_cast<double>((i * 7919) % Count); // each time once, shuffled
        sample.Set(Figure::Threads, i);
        series.push_back(sample);
    }
    ASSERT_EQ(series.size(), Count);
    for (const std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{1023},
                                std::size_t{1024}, std::size_t{2047}, Count - 1})
        EXPECT_EQ(series[i].Value(Figure::Threads), static_cast<double>(i)) << i;
    // Taken before the sort. At the end its last sample still has the thread count of its place in
    // the shuffled order, which shows that the copy shares no blocks with the series that was
    // sorted, cut and cleared.
    const SampleSeries copy = series;
    std::stable_sort(series.begin(), series.end(),
                     [](const Sample& a, const Sample& b) { return a.time < b.time; });
    for (std::size_t i = 0; i < Count; ++i)
        ASSERT_EQ(series[i].time, static_cast<double>(i)) << i;
    // The times are 0 to Count - 1, each once, so exactly ten are at or above Count - 10. They are
    // counted from the back, which tries the reverse iterators.
    EXPECT_EQ(std::count_if(series.rbegin(), series.rend(),
                            [](const Sample& s) { return s.time >= Count - 10; }),
              10);
    // After the sort the sample at index i has time i, so cutting to 1500 leaves time 1499 at the
    // back. Growing again must then go on from the new end and not from the old one.
    series.resize(1500);
    EXPECT_EQ(series.size(), 1500u);
    EXPECT_EQ(series.back().time, 1499);
    // The argument refers to a sample inside the series itself, so making room for the new one
    // must not destroy it before it is copied. Its time is 0, as it is the first after the sort.
    series.push_back(series.front());
    EXPECT_EQ(series.back().time, 0);
    EXPECT_EQ(copy[Count - 1].Value(Figure::Threads), static_cast<double>(Count - 1));
    series.clear();
    EXPECT_TRUE(series.empty());
    // Clearing gives the blocks back rather than keeping them for later use, as a vector would.
    EXPECT_EQ(series.HeapBytes(), 0u);
}

// Builds Summaries in two ways, from the logs and from finished summaries, and demands the same
// from both. The form that saves memory must not differ in order, verdict or a single character of
// a report.
TEST(Reading, SummariesMadeAgainAreTheOnesKept) {
    // Processes of one line, of a few and of many, some too short to judge,
    // some growing and one with a gap.
    LogSet logs;
    // Adds a process with a sample every 10 s whose figures all grow by perSecond from one
    // million. With perSecond 1000, sample 3 has 1e6 + 1000 * 10 * 3 = 1030000.
    const auto add = [&logs](std::string name, std::string id, int lines, double perSecond) {
        ProcessLog process{std::move(name), std::move(id), 1, {}};
        for (int i = 0; i < lines; ++i) {
            Sample sample;
            sample.time = 1000 + 10.0 * i;
            for (const Figure figure : AllFigures)
                sample.Set(figure, static_cast<std::uint64_t>(1e6 + perSecond * 10 * i));
            // Of the processes below only "c" has five lines, so the gap falls there, in the
            // middle of its series.
            if (lines == 5 && i == 2) sample.SetGap();
            process.samples.push_back(sample);
        }
        logs.processes.push_back(std::move(process));
    };
    add("b", "2", 1, 0);
    add("a", "10", 3, 0);
    add("a", "9", 1, 0);
    add("c", "3", 5, 1000);
    add("d", "4", 400, 0);
    add("e", "5", 400, 5000);
    add("a", "1", 9, 3000);
    const Thresholds thresholds;
    const Summaries compact(logs, thresholds);
    const Summaries whole(SummariseAll(logs, thresholds));
    ASSERT_EQ(compact.size(), whole.size());
    // Compares the verdicts on their own first: if the reports differ too, this tells whether the
    // cause is a verdict or the text made of it.
    for (std::size_t i = 0; i < compact.size(); ++i)
        EXPECT_EQ(compact.VerdictAt(i), whole.VerdictAt(i)) << i;
    EXPECT_EQ(CsvReport({logs, compact, thresholds, 1}), CsvReport({logs, whole, thresholds, 1}));
    EXPECT_EQ(TextReport({logs, compact, thresholds, 1}), TextReport({logs, whole, thresholds, 1}));
    EXPECT_EQ(HtmlReport({logs, compact, thresholds, 1}), HtmlReport({logs, whole, thresholds, 1}));
    // Of those long enough to judge, "e" is the one that grows, and it was added sixth. That it
    // comes first shows that the order is by verdict and not by log or name.
    EXPECT_EQ(compact[0].name, "e") << "growing first";
}

TEST(Reading, FieldsAreFoundByTheHeadersCaptions) {
    struct Case {
        const char* what;
        std::string header, line;
    };
    // The name is "x,y" each time, so a line has one field more than its columns. Fields after the
    // name can be placed only by counting from the end of the line, wherever the name stands. In
    // the last case the header names Status but the line has no field for it, as in the logs of
    // one process above, so its absence must not shift the rest.
    const Case cases[] = {
        {"console", ConsoleHeaderLine, "12/13/26 10:00:00,9,High,x,y,1,2,3,4,5,6\n"},
        {"per-process", WindowHeaderLine, "12/13/26 10:00:00,x,y,9,High,1,2,3,4,5,6\n"},
        {"console, reversed",
         "MaxVMemSize,VMemSize,PMemSize,Handles,Threads,MemorySize,Name,Priority,ID,Time\n",
         "6,5,4,3,2,1,x,y,High,9,12/13/26 10:00:00\n"},
        {"per-process, shuffled, Status first",
         "Status,Priority,Threads,ID,Name,Time,PeakVMemSize,WorkingSet,Handles,"
         "PrivateMemorySize,VMemSize\n",
         "High,2,9,x,y,12/13/26 10:00:00,6,4,3,1,5\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const auto read = ReadOne(dir / "log.csv", c.header + c.line);
        ASSERT_TRUE(std::holds_alternative<LogSet>(read)) << c.what;
        const LogSet& set = std::get<LogSet>(read);
        ASSERT_EQ(set.processes.size(), 1u) << c.what;
        EXPECT_EQ(set.malformed, 0u) << c.what;
        const ProcessLog& process = set.processes[0];
        EXPECT_EQ(process.name, "x,y") << c.what;
        EXPECT_EQ(process.id, "9") << c.what;
        ASSERT_EQ(process.samples.size(), 1u) << c.what;
        const Sample& sample = process.samples[0];
        // The six figures are 1 to 6 in every case, whatever the order of the columns, so the same
        // checks do for each, and two columns that were swapped cannot cancel out.
        EXPECT_EQ(sample.Value(Figure::PrivateMemory), 1) << c.what;
        EXPECT_EQ(sample.Value(Figure::Threads), 2) << c.what;
        EXPECT_EQ(sample.Value(Figure::Handles), 3) << c.what;
        EXPECT_EQ(sample.Value(Figure::WorkingSet), 4) << c.what;
        EXPECT_EQ(sample.Value(Figure::VirtualSize), 5) << c.what;
        EXPECT_EQ(sample.Value(Figure::PeakVirtualSize), 6) << c.what;
    }

    // A first line that names a field twice, lacks one, names one the logs do
    // not have, or mixes the two logs' captions is no header; nor is it a
    // data line, so the file is no log.
    const char* notHeaders[] = {
        "Time,ID,Priority,Name,MemorySize,Threads,Handles,PMemSize,VMemSize,VMemSize",
        "Time,ID,Priority,Name,MemorySize,Threads,Handles,PMemSize,VMemSize",
        "Time,ID,Priority,Name,MemorySize,Threads,Handles,PMemSize,VMemSize,MaxVMemSize,Extra",
        "Time,ID,Priority,Name,PrivateMemorySize,Threads,Handles,PMemSize,VMemSize,MaxVMemSize",
    };
    // The first line must fail by itself in both functions. Then the file as a whole is refused,
    // though a good data line follows: with a first line that nobody understands, the meaning of
    // the columns would be a guess.
    for (const char* header : notHeaders) {
        bool isHeader = true;
        EXPECT_FALSE(LayoutOfHeader(header)) << header;
        EXPECT_FALSE(KindOf(header, isHeader)) << header;
        TempDir dir;
        EXPECT_TRUE(std::holds_alternative<ReadError>(ReadOne(
            dir / "log.csv", std::string(header) + "\n12/13/26 10:00:00,9,High,x,1,2,3,4,5,6\n")))
            << header;
    }
}

// Local stamps repeat for an hour when the clocks go back, so sorting by them would mix two hours
// together and a leak would look like a zigzag. The order of the lines has to decide there, and
// the jump back must not be taken for a restart.
TEST(Reading, TheRepeatedHourInAutumnKeepsTheLineOrder) {
    if (::access("/usr/share/zoneinfo/Europe/Berlin", R_OK) != 0)
        GTEST_SKIP() << "the time zone data (tzdata) is not installed";
    const char* before = std::getenv("TZ");
    // Copied into a string because the pointer from getenv may point to memory that setenv
    // changes.
    const std::string saved = before ? before : "";
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    TempDir dir;
    // 2026-10-25: at 03:00 summer time the clocks go back to 02:00. A leak of
    // 1 MiB per hour is logged every 10 s from 01:00 to 04:00, three hours
    // of real time, four of them stamped 02:xx.
    std::string log = ConsoleHeaderLine;
    int wall = 3600; // seconds of the stamp after midnight
    for (int real = 0; real <= 3 * 3600; real += 10) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "2026-10-25 %02d:%02d:%02d", wall / 3600, wall / 60 % 60,
                      wall % 60);
        // The L makes the product a long: at the end it is 10800 * 1048576, more than 11 thousand
        // million, which does not fit in 32 bits.
        log += ConsoleLine(stamp, 5, 50000000 + real * 1048576L / 3600, 900000000);
        wall += 10;
        // After the line stamped 02:59:50 wall stands at 03:00:00, two hours into the log, and
        // goes back to 02:00:00. So the stamps from 02:00:00 to 02:59:50 appear twice.
        if (real + 10 == 2 * 3600) wall -= 3600; // the clock goes back
    }
    const auto read = ReadOne(dir / "autumn.csv", log);
    // Restores the zone right after reading and before the first check, because a failing ASSERT
    // leaves the function at once and would leave the tests after it in Berlin.
    if (before) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
    const LogSet& set = std::get<LogSet>(read);
    ASSERT_EQ(set.processes.size(), 1u) << "no restart seen";
    const auto& samples = set.processes[0].samples;
    // Three hours at 360 lines each, and one more because both ends are logged.
    ASSERT_EQ(samples.size(), 3u * 360 + 1);
    double memory = 0;
    for (const Sample& sample : samples) {
        // The leak makes memory rise with real time, so a value lower than the one before would
        // betray a sample that was sorted into the wrong hour.
        EXPECT_GE(sample.Value(Figure::PrivateMemory), memory) << "in the order of the lines";
        memory = sample.Value(Figure::PrivateMemory);
    }
    EXPECT_NEAR(samples.back().time - samples.front().time, 3 * 3600, 20);
    const ProcessSummary summary = Summarise(set.processes[0], Thresholds{});
    const FigureSummary& leak = summary.figures[static_cast<std::size_t>(Figure::PrivateMemory)];
    EXPECT_EQ(leak.result.verdict, Verdict::Growing);
    EXPECT_NEAR(leak.result.trend.slopePerSecond * 3600 / MiB, 1.0, 0.05);
}

TEST(Reading, ADayOfTenProcessesIsReported) {
    TempDir dir;
    const std::string path = dir / "day.csv";
    {
        // The text of some tens of megabytes lives in this block only, so it is freed before the
        // reading is timed. Reserving 90 bytes for each of the 864000 lines saves moving it as it
        // grows.
        std::string text = ConsoleHeaderLine;
        text.reserve(90u * 864000u);
        std::tm when{};
        when.tm_year = 126;
        when.tm_mon = 11;
        when.tm_mday = 1;
        // Minus one lets mktime find out whether summer time applies. Years count from 1900 and
        // months from 0, so the day is the first of December 2026.
        when.tm_isdst = -1;
        const std::time_t start = std::mktime(&when);
        for (int second = 0; second < 86400; ++second) {
            const std::time_t now = start + second;
            std::tm local{};
            localtime_r(&now, &local);
            char stamp[32];
            // Writes the stamp as the locale has it. The test runs in "C" unless a test changed
            // that, and the log is read back below with "C" as well.
            std::strftime(stamp, sizeof stamp, "%x %X", &local);
            for (int process = 0; process < 10; ++process) {
                // Each process has its own base, a pattern that repeats every 1000 s and a slope
                // of as many bytes a second as its index. The fastest gains 9 * 86400 = 777600
                // bytes in the day, which is less than a MiB.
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
    // The times are printed for a person to compare and not checked against a limit, so a slow
    // machine does not fail the test.
    std::printf("a day of ten processes (864000 lines): %.2f s of CPU, %.2f s on the clock\n",
                seconds, wall);
    ASSERT_EQ(summaries.size(), 10u);
    EXPECT_EQ(summaries.front().samples, 86400u);
    // Process k grows by k bytes a second: seen, and too little to matter.
    for (const ProcessSummary& summary : summaries) {
        const auto& memory = summary.figures[static_cast<std::size_t>(Figure::PrivateMemory)];
        EXPECT_EQ(summary.verdict, Verdict::Steady) << summary.id;
        // The ID is 1000 plus the index, and the index is the slope, so the expected rate can be
        // had from the ID: process 1007 grows by 7 bytes a second.
        EXPECT_NEAR(memory.result.trend.slopePerSecond, std::stod(summary.id) - 1000, 0.05)
            << summary.id;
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
        rows[fields[1] + " " + fields[3]] = fields;
    }
    const std::string leaker = std::to_string(leaking.pid()), other = std::to_string(steady.pid());
    EXPECT_EQ(rows[leaker + " private memory"].back(), "growing");
    EXPECT_EQ(rows[leaker + " handles"].back(), "growing");
    EXPECT_NEAR(std::stod(rows[leaker + " private memory"][11]) / 3600 / MiB, 1.0, 0.15);
    EXPECT_NEAR(std::stod(rows[leaker + " handles"][11]) / 3600, 2.0, 0.3);
    // Twenty seconds of a flat helper rule out no leak in steps: too early
    // to tell, never growing.
    for (const char* figure :
         {"private memory", "working set", "virtual size", "threads", "handles"}) {
        EXPECT_EQ(rows[other + " " + figure].back(), "inconclusive") << figure;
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

// A status of 2 keeps "could not be done" apart from the 0 and 3 of a finished report, so a script
// does not take a wrong path for a healthy process.
TEST(ReportEndToEnd, BadUsageAndInputsGiveStatusTwoWithAMessage) {
    TempDir dir;
    WriteFile(dir / "not-a-log.txt", "hello\n");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The calls fail at different stages: reading the options, opening the file and recognising
    // its content. Each message is matched by a part that names the cause.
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
    // One sample allows no verdict, yet the status is 0: undecided is not growing and no failure
    // either.
    EXPECT_EQ(quiet.Wait(), 0);
}

// A command line that cannot be followed gets one line: the reason and where
// help is, not the help itself; a file after an output option is named as
// what it was taken for.
TEST(ReportEndToEnd, UsageErrorsAreOneLineWithWhereHelpIs) {
    const std::string help = "(velkaro-report --help for usage)";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{}, "velkaro-report: no log given " + help},
        {{"--bogus", "1", "x.csv"}, "velkaro-report: unknown option --bogus " + help},
        {{"x.csv", "--html"}, "velkaro-report: --html needs a value " + help},
        {{"--html", "run.csv"},
         "velkaro-report: no log given: --html takes the file to write (run.csv), and the logs "
         "come after the options " +
             help},
        {{"a.csv", "--", "b.csv"},
         "velkaro-report: \"--\" parts the two runs of --compare " + help},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{ReportPath()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Command report(argv);
        EXPECT_EQ(report.Wait(), 2) << c.message;
        // The whole of standard error is compared, not a part of it, so a second line or the help
        // text would fail here. Standard output has to stay empty, as a script may be reading it.
        EXPECT_EQ(report.Stderr(), c.message + "\n");
        EXPECT_EQ(report.Stdout(), "");
    }
}

// --openmetrics writes its file and says where on standard error; the text
// report is not written beside it.
TEST(ReportEndToEnd, OpenMetricsAloneWritesTheFileAndSaysWhere) {
    TempDir dir;
    std::string log = ConsoleHeaderLine;
    // Memory rises by 100000 bytes a second for half a minute, yet status 0 is expected below.
    for (int second = 0; second < 30; ++second)
        log += ConsoleLine(Stamp(second), 7, 10000000 + 100000 * second, 90000000);
    WriteFile(dir / "log.csv", log);
    Command report({ReportPath(), "--openmetrics", dir / "out.om", dir / "log.csv"});
    EXPECT_EQ(report.Wait(), 0) << report.Stderr();
    EXPECT_EQ(report.Stdout(), "");
    EXPECT_EQ(report.Stderr(),
              "velkaro-report: wrote the samples of 1 series to " + (dir / "out.om") + "\n");
    // The OpenMetrics format demands this last line. A reader uses it to tell a complete file from
    // one that was cut off.
    EXPECT_TRUE(ReadFile(dir / "out.om").ends_with("# EOF\n"));
}

// Runs velkaro-report through the shell, so redirections and limits apply.
std::unique_ptr<Command> ReportInShell(const std::string& script) {
    // Bash rather than a plain shell, since some scripts use <( ). The script reaches the program
    // as $report. Paths are put in unquoted, so they must hold no spaces or other characters that
    // the shell would act on.
    return std::make_unique<Command>(
        std::vector<std::string>{"/bin/bash", "-c", "report=" + ReportPath() + "; " + script});
}

// A minute of figures that do not change: 60 data lines and a header. Tests use it where the
// report should find nothing and exit with 0, so that another status comes from what is tested.
std::string QuietLog() {
    std::string log = ConsoleHeaderLine;
    for (int second = 0; second < 60; ++second)
        log += ConsoleLine(Stamp(second), 7, 10000000, 90000000);
    return log;
}

TEST(ReportEndToEnd, FailuresAreStatusTwoWithTheReason) {
    // Writing to /dev/full fails with "No space left on device", a full disk without having to
    // fill one. Such an error may show only when buffers are flushed, so the program must check
    // the end of its writing too.
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full to write to";
    TempDir dir;
    WriteFile(dir / "quiet.csv", QuietLog());
    std::string unreadable = ConsoleHeaderLine;
    for (int i = 0; i < 20; ++i)
        unreadable += "13 Dec 2026, 10:00:00,7,Normal,a,1,2,3,4,5,6\n";
    WriteFile(dir / "unreadable.csv", unreadable);
    struct Case {
        std::string script, message;
    };
    // The first two cases fail on the input, the next three on an output: standard output, the CSV
    // and the HTML. The system's own reason must reach the message, not just the fact of a
    // failure.
    const std::vector<Case> cases = {
        {"$report " + dir / "unreadable.csv", "no line of the log could be read"},
        {"$report " + dir.path(), "is a folder"},
        {"$report " + dir / "quiet.csv" + " > /dev/full", "No space left on device"},
        {"$report " + dir / "quiet.csv" + " --csv /dev/full", "No space left on device"},
        {"$report " + dir / "quiet.csv" + " --html " + dir / "missing/r.html",
         "No such file or directory"},
    };
    for (const Case& c : cases) {
        const auto report = ReportInShell(c.script);
        EXPECT_EQ(report->Wait(), 2) << c.script;
        EXPECT_NE(report->Stderr().find(c.message), std::string::npos)
            << c.script << ": " << report->Stderr();
    }
}

// Values that a number parser accepts can still be useless: infinity, NaN, zero as an interval, a
// number so small that dividing by it overflows. The comma in "1,5" and the space in " 2" must not
// be read as far as they go and the rest dropped.
TEST(ReportEndToEnd, NumericOptionsOutsideTheirRangeAreRefused) {
    TempDir dir;
    WriteFile(dir / "quiet.csv", QuietLog());
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"--interval", "inf"}, {"--interval", "1e-320"},  {"--interval", "1e300"},
        {"--interval", "nan"}, {"--interval", "0"},       {"--alpha", "5"},
        {"--alpha", "0"},      {"--skip", "-1"},          {"--skip", "1e300"},
        {"--min-rate", "inf"}, {"--memory-floor", "1,5"}, {"--threads-floor", " 2"},
    };
    for (const auto& [option, value] : cases) {
        Command report({ReportPath(), dir / "quiet.csv", option, value});
        EXPECT_EQ(report.Wait(), 2) << option << " " << value;
        EXPECT_NE(report.Stderr().find("needs a number"), std::string::npos)
            << option << " " << value << ": " << report.Stderr();
    }
    // In range, in any locale: a point is the decimal point.
    Command fine({ReportPath(), dir / "quiet.csv", "--alpha", "0.05", "--interval", "0.5"}, {},
                 {"LC_ALL=de_DE.UTF-8", "PATH=/usr/bin:/bin"});
    // The locale here writes a decimal comma, but options take a point, so 0.05 must not stop at
    // the 0, which would be refused as an alpha.
    EXPECT_EQ(fine.Wait(), 0) << fine.Stderr();
}

TEST(ReportEndToEnd, PipesAndStandardInputAreRead) {
    TempDir dir;
    WriteFile(dir / "quiet.csv", QuietLog());
    // A pipe can be read only once and only forwards, so the program may not open its input again
    // or seek back after looking at the first line. The first script hands over a path to a pipe,
    // the second uses "-" for standard input.
    for (const std::string& script : {"$report <(cat " + dir / "quiet.csv" + ")",
                                      "cat " + dir / "quiet.csv" + " | $report -"}) {
        const auto report = ReportInShell(script);
        EXPECT_EQ(report->Wait(), 0) << script << ": " << report->Stderr();
        EXPECT_NE(report->Stdout().find("1 process from 1 file"), std::string::npos)
            << report->Stdout();
    }
}

TEST(ReportEndToEnd, ManySkippedLinesAreWarnedAbout) {
    TempDir dir;
    std::string log = QuietLog();
    for (int i = 0; i < 5; ++i)
        log += "12/13/26 10:00:00,7,Normal\n";
    WriteFile(dir / "ragged.csv", log);
    Command report({ReportPath(), dir / "ragged.csv"});
    EXPECT_EQ(report.Wait(), 0);
    // The 65 are the 60 good lines and the 5 ragged ones; the header does not count.
    EXPECT_NE(report.Stderr().find("warning: 5 of 65 lines"), std::string::npos) << report.Stderr();
    WriteFile(dir / "quiet.csv", QuietLog());
    Command quiet({ReportPath(), dir / "quiet.csv"});
    EXPECT_EQ(quiet.Wait(), 0);
    // The counterpart: with no line skipped nothing at all may be written to standard error, or
    // the warning would lose its meaning.
    EXPECT_EQ(quiet.Stderr(), "");
}

TEST(ReportEndToEnd, AHugeLineTakesNoMoreMemoryThanAShortOne) {
    if (SanitizerBuild())
        GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
    TempDir dir;
    // 40 million commas in one line, between good lines; read under a limit
    // of 200 MiB of address space.
    std::string log = QuietLog();
    // About 40 MB in one line. Holding it once fits under the limit, but splitting it into a list
    // of 40 million fields would not: at 16 bytes for each field that is already 640 MB.
    log += "12/13/26 10:00:00,7,Normal,a" + std::string(40'000'000, ',') + "\n";
    log += ConsoleLine(Stamp(61), 7, 10000000, 90000000);
    WriteFile(dir / "huge.csv", log);
    // Gives the text back before the program is started; clear alone would keep the memory.
    log.clear();
    log.shrink_to_fit();
    const auto report = ReportInShell("ulimit -v 204800 && $report " + dir / "huge.csv" +
                                      " --csv " + dir / "s.csv");
    EXPECT_EQ(report->Wait(60s), 0) << report->Stderr();
    // The huge line is skipped and counted as one malformed line. The good line after it shows
    // that reading goes on at the right place.
    EXPECT_NE(report->Stdout().find("1 torn or malformed line skipped"), std::string::npos)
        << report->Stdout();
}

// A console log of a million short-lived processes, one line each: the
// report's peak resident size stays under a GiB (it was 3.5 GiB when each
// process held a deque's block, a whole summary, and the text and CSV were
// made whole before they were written).
TEST(ReportSoak, AMillionOneLineProcessesTakeLessThanAGibibyte) {
    if (SanitizerBuild()) GTEST_SKIP() << "AddressSanitizer's own memory would be measured";
    TempDir dir;
    {
        // Written line by line, so that the test does not itself hold a million lines in memory.
        std::FILE* file = std::fopen((dir / "million.csv").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs(ConsoleHeaderLine.c_str(), file);
        for (int i = 0; i < 1'000'000; ++i)
            std::fprintf(file, "12/13/26 10:00:00,%d,Normal,p%d,409600,1,10,819200,6553600,%d\n",
                         1000 + i, i, 13107200 + i);
        ASSERT_EQ(std::fclose(file), 0);
    }
    const auto report = ReportInShell("$report --csv " + dir / "million-summary.csv" + " " +
                                      dir / "million.csv" + " > " + dir / "million.txt");
    EXPECT_EQ(report->Wait(600s), 0) << report->Stderr();
    struct rusage usage {};
    // RUSAGE_CHILDREN covers the children that have ended and been waited for, with those they
    // waited for in turn, so the report below the shell is included. ru_maxrss is the peak of the
    // largest one, in KiB on Linux, over all children of this test program so far, so a larger
    // child of an earlier test in the same run would count here too.
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 1024L * 1024) << "KiB at the peak";
    std::FILE* text = std::fopen((dir / "million.txt").c_str(), "rb");
    ASSERT_NE(text, nullptr);
    char first[128] = {};
    ASSERT_NE(std::fgets(first, sizeof first, text), nullptr);
    std::fclose(text);
    // rfind with position 0 tests whether the text starts with the given words, without searching
    // the rest.
    EXPECT_EQ(std::string(first).rfind("Velkaro report: 1000000 processes from 1 file", 0), 0u)
        << first;
    // Six rows of more than 100 bytes for each process.
    EXPECT_GT(std::filesystem::file_size(dir / "million-summary.csv"), 600'000'000u);
}

// A process name can be chosen by whoever starts the process, and a spreadsheet takes a cell that
// begins with =, +, - or @ for a formula. Such a name gets an apostrophe in front and quotes
// around it, so that it is shown as text.
TEST(ReportCsv, NamesAreQuotedAndNeverAFormula) {
    EXPECT_EQ(CsvField("plain"), "plain");
    EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
    EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(CsvField("two\nlines"), "\"two\nlines\"");
    EXPECT_EQ(CsvField("=HYPERLINK(1)"), "\"'=HYPERLINK(1)\"");
    EXPECT_EQ(CsvField("+1"), "\"'+1\"");
    EXPECT_EQ(CsvField("-x"), "\"'-x\"");
    EXPECT_EQ(CsvField("@sum"), "\"'@sum\"");
    TempDir dir;
    std::string log = ConsoleHeaderLine;
    for (int second = 0; second < 20; ++second)
        log += Stamp(second) + ",7,Normal,=cmd|' /C calc'!A0,\"x\",1,2,3,4,5,6\n";
    WriteFile(dir / "odd.csv", log);
    Command report({ReportPath(), dir / "odd.csv", "--csv", dir / "s.csv"});
    ASSERT_EQ(report.Wait(), 0) << report.Stderr();
    const auto lines = Lines(ReadFile(dir / "s.csv"));
    // A header and one row for each of the six figures. In the row the inner quotes are doubled
    // and the comma lies within the outer quotes, so the name remains a single field, followed by
    // ID 7 and run 1.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[1].rfind("\"'=cmd|' /C calc'!A0,\"\"x\"\"\",7,1,private memory,", 0), 0u)
        << lines[1];
}

// CSV fields, SVG coordinates and HTML attributes are read by programs: a
// locale that writes a decimal comma must not change them.
TEST(ReportEndToEnd, MachineReadableOutputIsTheSameInADecimalCommaLocale) {
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "no de_DE.UTF-8 locale (locales-all)";
    std::setlocale(LC_NUMERIC, "C");
    TempDir dir;
    std::string log = ConsoleHeaderLine;
    for (int second = 0; second < 700; ++second)
        log +=
            ConsoleLine(Stamp(second), 7, 10000000 + second * 3333 + second % 7 * 1000, 90000000);
    WriteFile(dir / "log.csv", log);
    std::map<std::string, std::string> outputs;
    for (const char* lang : {"C", "de_DE.UTF-8"}) {
        SCOPED_TRACE(lang);
        const std::string csv = dir / (std::string(lang) + ".csv");
        const std::string html = dir / (std::string(lang) + ".html");
        Command report({ReportPath(), dir / "log.csv", "--csv", csv, "--html", html}, {},
                       {std::string("LANG=") + lang, "PATH=/usr/bin:/bin"});
        ASSERT_EQ(report.Wait(60s), 3) << report.Stderr();
        const auto lines = Lines(ReadFile(csv));
        ASSERT_EQ(lines.size(), 7u);
        for (const std::string& line : lines)
            EXPECT_EQ(Fields(line).size(), 24u) << line;
        const std::string svg = ReadFile(html);
        const std::regex number(R"(^-?[0-9]+(\.[0-9]+)?$)");
        const std::regex attribute(R"re( (x|y|x1|y1|x2|y2|width|height)="([^"]*)")re");
        std::size_t numbers = 0;
        for (auto it = std::sregex_iterator(svg.begin(), svg.end(), attribute);
             it != std::sregex_iterator(); ++it, ++numbers)
            EXPECT_TRUE(std::regex_match((*it)[2].str(), number)) << (*it)[0].str();
        EXPECT_GT(numbers, 100u);
        const std::regex points(R"re(points="([^"]*)")re");
        const std::regex pairs(R"(^(-?[0-9]+\.[0-9],-?[0-9]+\.[0-9] )+$)");
        std::size_t lists = 0;
        for (auto it = std::sregex_iterator(svg.begin(), svg.end(), points);
             it != std::sregex_iterator(); ++it, ++lists)
            EXPECT_TRUE(std::regex_match((*it)[1].str(), pairs)) << (*it)[1].str().substr(0, 80);
        EXPECT_EQ(lists, 6u);
        outputs[lang] = ReadFile(csv);
    }
    EXPECT_EQ(outputs["de_DE.UTF-8"], outputs["C"]);
}

// The word of a comparison for each pair of verdicts and differences.
TEST(Compare, TheWordOfEachCase) {
    // One side of a comparison: a single process with the given verdict and rate, and an error of
    // 0.1 on the rate. An inconclusive side needs a doubt as well, since the reason for the word
    // is drawn from it.
    const auto side = [](Verdict verdict, double perHour) {
        Side s;
        s.processes = 1;
        s.verdict = verdict;
        s.doubt = verdict == Verdict::Inconclusive ? Doubt::TooNoisy : Doubt::None;
        s.perHour = perHour;
        s.errorPerHour = 0.1;
        return s;
    };
    struct Case {
        Verdict before;
        double beforeRate;
        Verdict after;
        double afterRate;
        Word expected;
    };
    // Rates of 2 and 2.05 differ by half the error of one side, so the leak is the same as before,
    // while 2 and 1 differ by ten times the error. In the last row the fall from 0.3 to 0.1 is
    // only twice the error of a side, too little to claim a fix.
    const Case cases[] = {
        {Verdict::Growing, 2, Verdict::Steady, 0, Word::Fixed},
        {Verdict::Growing, 2, Verdict::Stopped, 0.1, Word::Fixed},
        {Verdict::Growing, 2, Verdict::Growing, 2.05, Word::StillGrowing},
        {Verdict::Growing, 2, Verdict::Growing, 1, Word::Slower},
        {Verdict::Growing, 1, Verdict::Growing, 2, Word::Worse},
        {Verdict::Steady, 0, Verdict::Growing, 1, Word::Worse},
        {Verdict::Steady, 0, Verdict::Steady, 0.01, Word::Steady},
        {Verdict::Stopped, 1, Verdict::Steady, 0, Word::Steady},
        {Verdict::Inconclusive, 1, Verdict::Steady, 0, Word::Inconclusive},
        {Verdict::Growing, 2, Verdict::Inconclusive, 1, Word::Inconclusive},
        // A run that grows is never let pass, whatever the run before it.
        {Verdict::Inconclusive, 1, Verdict::Growing, 1, Word::StillGrowing},
        // Before grew, after does not, but not by more than the noise.
        {Verdict::Growing, 0.3, Verdict::Steady, 0.1, Word::Inconclusive},
    };
    for (const Case& c : cases) {
        const Side before = side(c.before, c.beforeRate), after = side(c.after, c.afterRate);
        std::string reason;
        const Word word = WordOf(before, after, DifferenceOf(before, after, 0.01), reason);
        EXPECT_EQ(word, c.expected)
            << VerdictName(c.before) << " " << c.beforeRate << " -> " << VerdictName(c.after) << " "
            << c.afterRate << ": " << WordName(word);
        // A reason is given exactly when the word is inconclusive: the reader has to learn why
        // there is no answer, and a clear word needs no excuse.
        EXPECT_EQ(reason.empty(), word != Word::Inconclusive) << reason;
    }
    EXPECT_EQ(RateWithInterval(Figure::PrivateMemory, 2 * MiB, 0.3 * MiB), "+2.0 MiB/h ± 0.3");
    EXPECT_EQ(RateWithInterval(Figure::Handles, -36, 4), "-36 handles/h ± 4");
}

// A helper that leaks, recorded by the console logger, then the same helper
// without the leak: twenty seconds after the fix rule out no leak in steps,
// so the comparison says it is too early to tell (a fix is "fixed" only once
// the run after it is steady: Compare.TheWordOfEachCase), and exits 0.
TEST(ReportEndToEnd, AComparisonOfALeakAndItsFixSaysFixed) {
    TempDir dir;
    const std::string name = UniqueName("vkcf");
    const auto record = [&](const std::string& log, double leak) {
        Child child({.name = name, .leakMibPerSecond = leak});
        Command velkaro({VelkaroPath(), log, name, "250"});
        ASSERT_TRUE(WaitUntil([&] { return Lines(ReadFile(log)).size() > 1 + 80; }, 60s));
    };
    record(dir / "before.csv", 1);
    record(dir / "after.csv", 0);
    Command report({ReportPath(), "--compare", dir / "before.csv", "--", dir / "after.csv", "--csv",
                    dir / "comparison.csv", "--html", dir / "comparison.html"});
    EXPECT_EQ(report.Wait(), 0) << report.Stdout() << report.Stderr();
    std::printf("%s", report.Stdout().c_str());
    std::map<std::string, std::vector<std::string>> rows; // figure -> fields
    for (const auto& line : Lines(ReadFile(dir / "comparison.csv"))) {
        const auto fields = Fields(line);
        ASSERT_EQ(fields.size(), 16u) << line;
        rows[fields[1]] = fields;
    }
    EXPECT_EQ(rows["private memory"][14], "inconclusive");
    EXPECT_NEAR(std::stod(rows["private memory"][5]) / MiB, 3600, 3600 * 0.15);
    EXPECT_EQ(rows["threads"][14], "inconclusive");
    // The HTML overlays both runs, with a trend line each, in a chart per figure.
    const std::string html = ReadFile(dir / "comparison.html");
    const auto count = [&html](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = 0; (at = html.find(what, at)) != std::string::npos; ++at)
            ++n;
        return n;
    };
    EXPECT_EQ(count("<svg class=\"chart\""), 6u);
    EXPECT_EQ(count("<polyline class=\"series before\""), 6u);
    EXPECT_EQ(count("<polyline class=\"series after\""), 6u);
    EXPECT_EQ(count("class=\"trend after\""), 6u);
    // With the date it was made and the logs of each run.
    EXPECT_EQ(count("<p class=\"made\">Made 20"), 1u);
    EXPECT_NE(html.find("Before:</p>\n<ul class=\"sources\"><li>" + dir / "before.csv"),
              std::string::npos);
    EXPECT_NE(html.find("After:</p>\n<ul class=\"sources\"><li>" + dir / "after.csv"),
              std::string::npos);
    // A missing side is usage that cannot be carried out.
    Command half({ReportPath(), "--compare", dir / "before.csv"});
    EXPECT_EQ(half.Wait(), 2);
    Command noCompare({ReportPath(), dir / "before.csv", "--", dir / "after.csv"});
    EXPECT_EQ(noCompare.Wait(), 2);
    // --compare may come anywhere.
    Command late({ReportPath(), dir / "before.csv", "--", dir / "after.csv", "--compare"});
    EXPECT_EQ(late.Wait(), 0) << late.Stderr();
}

// The comparison's chart lays a run's trend line along its data: a run that
// holds at 2.3 MiB after a start-up of a few seconds, wavering by 50 KiB
// (which the verdict takes for a random walk, its rate the mean step from the
// first sample to the last), gets a flat line, not one the start-up tilts; its
// time axis counts from each process's start.
TEST(ReportEndToEnd, AComparisonsTrendLineFollowsAFlatRunPastItsStartUp) {
    TempDir dir;
    std::string before = ConsoleHeaderLine, after = ConsoleHeaderLine;
    const double flat = 2411725; // 2.3 MiB
    for (int second = 0; second < 1200; ++second) {
        before += ConsoleLine(Stamp(second), 7, 1000000 + 2000L * second, 90000000);
        const double wave = 51200 * std::sin(2 * M_PI * second / 600);
        // Five seconds of start-up, 1200000 to 2080000 bytes, then the level with a wave of 50 KiB
        // that takes ten minutes, so two whole waves fit in the log. A line from the first sample
        // to the last would rise by more than 1 MB.
        const double level = second < 5 ? 1200000 + 220000 * second : flat + wave;
        after += ConsoleLine(Stamp(second), 8, std::lround(level), 90000000);
    }
    WriteFile(dir / "before.csv", before);
    WriteFile(dir / "after.csv", after);
    Command report({ReportPath(), "--compare", dir / "before.csv", "--", dir / "after.csv",
                    "--html", dir / "comparison.html"});
    ASSERT_TRUE(report.Wait()) << report.Stderr();
    const std::string html = ReadFile(dir / "comparison.html");
    const std::size_t chart = html.find("data-figure=\"private memory\"");
    ASSERT_NE(chart, std::string::npos);
    const std::size_t end = html.find("</svg>", chart);
    const std::size_t trend = html.find("class=\"trend after\"", chart);
    // Makes sure that the trend line found belongs to the chart of private memory: searching from
    // the start of that chart would go on into the next one if it had none.
    ASSERT_LT(trend, end);
    // The class stands somewhere within the tag, so the search goes backwards to the tag's
    // beginning, where all its attributes can be found.
    const std::size_t line = html.rfind("<line ", trend);
    // Reads an attribute of that line: the 2 skips the equals sign and the opening quote, and the
    // number ends at the next quote.
    const auto number = [&](const std::string& attribute) {
        const std::size_t at = html.find(attribute + "=\"", line) + attribute.size() + 2;
        return std::stod(html.substr(at, html.find('"', at) - at));
    };
    // The ends are compared in units of the drawing. Had the start-up tilted the line, its two
    // ends would lie at clearly different heights.
    EXPECT_NEAR(number("y1"), number("y2"), 5.0) << html.substr(line, trend - line);
    // The ticks count minutes from 0, not the time of day. Two runs recorded at different times
    // could not be laid over each other otherwise.
    for (const char* tick : {">0</text>", ">5 min</text>", ">15 min</text>"})
        EXPECT_NE(html.find(tick, chart), std::string::npos) << tick;
}

// An output named like one of the logs, by any spelling, would be written over
// the log: refused before anything is read or written.
TEST(ReportEndToEnd, AnOutputThatIsOneOfTheLogsIsRefused) {
    TempDir dir;
    WriteFile(dir / "quiet.csv", QuietLog());
    WriteFile(dir / "other.csv", QuietLog());
    // The target is relative to the folder of the link, so link.csv leads to quiet.csv beside it.
    std::filesystem::create_symlink("quiet.csv", dir / "link.csv");
    const std::vector<std::vector<std::string>> cases = {
        {dir / "quiet.csv", "--csv", dir / "quiet.csv"},
        {dir / "other.csv", dir / "quiet.csv", "--html", dir / "quiet.csv"},
        {dir / "quiet.csv", "--csv", dir / "link.csv"},
        {dir / "link.csv", "--html", dir.path() + "/./quiet.csv"},
        {dir / "other.csv", "--csv", dir / "s.csv", "--html", dir / "s.csv"},
    };
    // The last case names one file for both outputs. It exists already here; the scripts below and
    // the next test try one that does not.
    WriteFile(dir / "s.csv", "");
    for (const auto& args : cases) {
        SCOPED_TRACE(args.back());
        std::vector<std::string> argv{ReportPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        Command report(argv);
        EXPECT_EQ(report.Wait(), 2);
        EXPECT_EQ(report.Stdout(), "");
        EXPECT_NE(report.Stderr().find("velkaro-report: "), std::string::npos);
        // The log is read again after each attempt: a refusal that came after the output had been
        // opened for writing would have emptied it already.
        EXPECT_EQ(ReadFile(dir / "quiet.csv"), QuietLog());
    }
    // The log on standard input, and an output not made yet named twice.
    const std::string quiet = dir / "quiet.csv";
    // In these scripts the log is reached through a descriptor, so its name alone does not tell.
    // "1<>" opens it as standard output without emptying it; a plain ">" would have emptied it
    // before the program started.
    for (const std::string& script :
         {"$report - --csv " + quiet + " < " + quiet, "$report - --csv /dev/stdin < " + quiet,
          "$report - --html /proc/self/fd/0 < " + quiet, "$report " + quiet + " 1<>" + quiet,
          "$report " + quiet + " --csv /dev/stdout > " + dir / "new.csv",
          "$report " + quiet + " --csv " + dir / "new.csv" + " --html " + dir.path() + "/../" +
              dir.path().substr(dir.path().rfind('/') + 1) + "/new.csv"}) {
        SCOPED_TRACE(script);
        const auto report = ReportInShell(script);
        EXPECT_EQ(report->Wait(), 2);
        EXPECT_NE(report->Stderr().find("velkaro-report: "), std::string::npos);
        EXPECT_EQ(ReadFile(quiet), QuietLog());
        EXPECT_EQ(ReadFile(dir / "new.csv"), "");
        // Cleans up for the next script. Removing a file that is not there is no error, and some
        // of the scripts do not create it.
        std::filesystem::remove(dir / "new.csv");
    }
    Command fine({ReportPath(), dir / "quiet.csv", "--csv", dir / "s.csv"});
    // Overwriting an earlier report stays allowed: s.csv exists and is neither a log nor named
    // twice.
    EXPECT_EQ(fine.Wait(), 0) << fine.Stderr();
}

// An output not made yet, named twice by spellings that differ in more than
// their folders: a relative and an absolute path, "./", a link that leads to
// where the other will be. One report would be written over the other.
TEST(ReportEndToEnd, AnOutputNotMadeYetNamedTwiceByAnySpellingIsRefused) {
    TempDir dir;
    WriteFile(dir / "quiet.csv", QuietLog());
    // The link leads to a file that does not exist, so there is nothing yet whose identity could
    // be compared. The two names have to be resolved to the place where the file would come to be.
    std::filesystem::create_symlink("new.csv", dir / "dangling.csv");
    for (const std::string& outputs :
         {std::string("--csv new.csv --html ./new.csv"), "--csv new.csv --html " + dir / "new.csv",
          std::string("--csv ./new.csv --html new.csv"),
          std::string("--csv new.csv --html dangling.csv")}) {
        SCOPED_TRACE(outputs);
        // The change of folder makes the relative names, and the link, refer to the same place as
        // the absolute path.
        const auto report = ReportInShell("cd " + dir.path() + " && $report quiet.csv " + outputs);
        EXPECT_EQ(report->Wait(), 2);
        EXPECT_NE(report->Stderr().find("velkaro-report: "), std::string::npos);
        // Neither report may have been started. The removal after it keeps a failure in one case
        // from upsetting the next, where the file must not exist.
        EXPECT_FALSE(std::filesystem::exists(dir / "new.csv"));
        std::filesystem::remove(dir / "new.csv");
    }
}

// A crafted name must not reach the terminal as control characters.
// The text a person reads: within 100 columns, each figure that is not
// steady with its rate and interval, its first and last values, and a next
// step.
TEST(ReportText, PlainWordsWithin100Columns) {
    std::mt19937 random(9);
    std::normal_distribution<double> unit(0, 1);
    LogSet logs;
    logs.processes.push_back(Synthetic(
        [&](double t) { return 100 * MiB + 4 * MiB * t / 3600 + 0.3 * MiB * unit(random); }, 3600));
    logs.processes.push_back(
        Synthetic([&](double) { return 20 * MiB + 8 * MiB * unit(random); }, 120));
    // Synthetic gives each process the ID "1", so the second one needs another to be a process of
    // its own.
    logs.processes.back().id = "2";
    const Thresholds thresholds;
    const std::vector<ProcessSummary> summaries = SummariseAll(logs, thresholds);
    const std::string text = TextReport(ReportInput{logs, summaries, thresholds, 1});
    // The size counts bytes, and "±" takes two, so a line that passes is within 100 columns on the
    // screen as well.
    for (const std::string& line : Lines(text))
        EXPECT_LE(line.size(), 100u) << line;
    EXPECT_EQ(text.find("KPSS"), std::string::npos);
    // The rate as the last look saw it, a few minutes before the end.
    EXPECT_TRUE(std::regex_search(text, std::regex("    private memory: growing\n      "
                                                   "\\+(3\\.9|4\\.0|4\\.1) MiB/h ± 0\\.")))
        << text;
    EXPECT_NE(text.find("first 100."), std::string::npos) << text;
    EXPECT_NE(text.find("next: find what it allocates"), std::string::npos) << text;
    // This comes from the second process, whose wild noise leaves it undecided after two minutes:
    // the text then says how much more is needed, rather than just that it does not know.
    EXPECT_NE(text.find("more to decide, at the noise seen"), std::string::npos) << text;
}

// A comparison's text within 100 columns too: every figure with its word,
// and under it both rates with their intervals and the difference, pooled
// processes and a name of one run only included.
TEST(ReportText, AComparisonFitsIn100Columns) {
    std::mt19937 random(13);
    std::normal_distribution<double> unit(0, 1);
    const auto run = [&](double leakPerHour, std::size_t copies, const std::string& name) {
        std::vector<ProcessSummary> summaries;
        for (std::size_t i = 0; i < copies; ++i) {
            ProcessLog process = Synthetic(
                [&](double t) {
                    return 900 * MiB + leakPerHour * t / 3600 + 4 * MiB * unit(random);
                },
                // Two hours: "fixed" needs the run after to be steady, an hour
                // without a step up at least.
                7200);
            process.name = name;
            process.id = std::to_string(1000 + i);
            summaries.push_back(Summarise(process, Thresholds{}));
        }
        return summaries;
    };
    std::vector<ProcessSummary> before = run(500 * MiB, 3, "a-worker-process"),
                                after = run(0, 2, "a-worker-process");
    for (ProcessSummary& summary : run(0, 1, "gone"))
        before.push_back(summary);
    const std::vector<FigureComparison> comparisons = Compare(before, after, Thresholds{});
    const std::string text = CompareText(comparisons, Thresholds{}, 2, 1);
    for (const std::string& line : Lines(text))
        EXPECT_LE(line.size(), 100u) << line;
    EXPECT_NE(text.find("a-worker-process  private memory     fixed\n    before +"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("(3 pooled)"), std::string::npos) << text;
    EXPECT_NE(text.find("difference -"), std::string::npos) << text;
    EXPECT_NE(text.find("gone              private memory     inconclusive (only before)"),
              std::string::npos)
        << text;
}

// Names are printed with control characters written out as escapes, as an ESC sequence in a name
// could otherwise retitle or recolour the terminal. Readable text in other scripts has to come
// through unchanged.
TEST(ReportText, ControlCharactersOfNamesAreEscaped) {
    // One literal is split in two because \x takes as many hex digits as follow, and the 3 of
    // "31m" would become part of the byte. The other cases are bytes that form no valid UTF-8,
    // which are escaped one by one, and characters that are valid but invisible or turn the
    // direction of the text.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain name", "plain name"},
        {"title\x1b]0;owned\x07", "title\\x1b]0;owned\\x07"},
        {"tab\tdel\x7f", "tab\\x09del\\x7f"},
        {"\xe3\x82\xa8 \xc3\xa9", "\xe3\x82\xa8 \xc3\xa9"},
        {"c1 \xc2\x9b"
         "31m",
         "c1 \\xc2\\x9b31m"},
        {"raw \x9b and cut \xe3\x82", "raw \\x9b and cut \\xe3\\x82"},
        {"overlong \xc0\xaf \xe0\x80\xaf", "overlong \\xc0\\xaf \\xe0\\x80\\xaf"},
        {"right\u202eexe.txt \u2066x\u2069 \u200f", "right\\u202eexe.txt \\u2066x\\u2069 \\u200f"},
        {"zero\u200bwidth \ufeffline\u2028", "zero\\u200bwidth \\ufeffline\\u2028"},
    };
    for (const auto& [name, shown] : cases)
        EXPECT_EQ(Printable(name), shown);
    TempDir dir;
    std::string log = ConsoleHeaderLine;
    for (int second = 0; second < 20; ++second)
        log += Stamp(second) + ",7,Normal,evil\x1b]0;owned\x07,1,2,3,4,5,6\n";
    WriteFile(dir / "evil.csv", log);
    Command report({ReportPath(), dir / "evil.csv"});
    ASSERT_EQ(report.Wait(), 0) << report.Stderr();
    // No ESC at all may be in the output, wherever the name appears in it; the check after it
    // makes sure that the name is shown and not simply dropped.
    EXPECT_EQ(report.Stdout().find('\x1b'), std::string::npos);
    EXPECT_NE(report.Stdout().find("evil\\x1b]0;owned\\x07"), std::string::npos) << report.Stdout();
}

TEST(ReportEndToEnd, HelpGivesTheExitStatuses) {
    Command help({ReportPath(), "--help"});
    EXPECT_EQ(help.Wait(), 0);
    for (const char* said :
         {"0 nothing grows", "3 something grows", "2 bad usage", "output that cannot be written"})
        EXPECT_NE(help.Stdout().find(said), std::string::npos) << said << "\n" << help.Stdout();
}

// A 1 s log across Lord Howe's half-hour spring shift (2026-10-04, 02:00
// becomes 02:30), and one written in UTC across Berlin's repeated autumn hour:
// each is one process whose lines follow each other a second apart, read in
// the zone it was written in (TZ, or --zone).
TEST(Reading, ShiftsOfTheClockAndTheZoneALogWasWrittenIn) {
    for (const char* zone : {"Australia/Lord_Howe", "Europe/Berlin"}) {
        if (::access((std::string("/usr/share/zoneinfo/") + zone).c_str(), R_OK) != 0)
            GTEST_SKIP() << "the time zone data (tzdata) is not installed";
    }
    // Makes 3600 lines of consecutive seconds, with the stamp counted apart from the real time.
    // When the stamp reaches skipFrom it jumps to skipTo; -1 is never reached and means no jump.
    // For Lord Howe it runs from 01:40:00 to 01:59:59, goes on at 02:30:00 and ends at 03:09:59.
    const auto logOf = [](int hour, int minute, int skipFrom, int skipTo, const char* date) {
        std::string log = ConsoleHeaderLine;
        int wall = hour * 3600 + minute * 60;
        for (int real = 0; real < 3600; ++real, ++wall) {
            if (wall == skipFrom) wall = skipTo;
            char stamp[32];
            std::snprintf(stamp, sizeof stamp, "%s %02d:%02d:%02d", date, wall / 3600,
                          wall / 60 % 60, wall % 60);
            log += ConsoleLine(stamp, 9, 50000000 + real * 100L, 900000000);
        }
        return log;
    };
    TempDir dir;
    WriteFile(dir / "howe.csv", logOf(1, 40, 2 * 3600, 2 * 3600 + 1800, "2026-10-04"));
    WriteFile(dir / "utc.csv", logOf(0, 30, -1, -1, "2026-10-25"));
    struct Case {
        std::string log, tz;
        std::vector<std::string> options;
    };
    // The first case reads the log in the zone it was written in, by TZ. In the other two TZ is a
    // different zone, and --zone has to win over it.
    const std::vector<Case> cases = {
        {"howe.csv", "Australia/Lord_Howe", {}},
        {"howe.csv", "UTC", {"--zone", "Australia/Lord_Howe"}},
        {"utc.csv", "Europe/Berlin", {"--zone", "UTC"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log + " in " + c.tz);
        std::vector<std::string> argv{ReportPath(), dir / c.log, "--csv", dir / "s.csv"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        Command report(argv, {}, {"TZ=" + c.tz, "LANG=C"});
        ASSERT_EQ(report.Wait(), 0) << report.Stderr();
        EXPECT_EQ(report.Stdout().rfind("Velkaro report: 1 process from 1 file", 0), 0u)
            << report.Stdout();
        // 3600 samples from first to last span 3599 s, shown as 0:59:59. Reading the shift as real
        // time would add half an hour to the span.
        EXPECT_NE(report.Stdout().find(" 3600     0:59:59 "), std::string::npos) << report.Stdout();
    }
    Command unknown({ReportPath(), dir / "utc.csv", "--zone", "Mars/Olympus"});
    EXPECT_EQ(unknown.Wait(), 2);
    EXPECT_NE(unknown.Stderr().find("unknown time zone \"Mars/Olympus\""), std::string::npos)
        << unknown.Stderr();
}

// A log of many processes: the HTML charts the first processes of the table
// (growing ones first), lists a bounded table and says so; the CSV has all.
TEST(ReportEndToEnd, TheHtmlOfALogOfManyProcessesStaysSmall) {
    TempDir dir;
    std::string log = ConsoleHeaderLine;
    constexpr int Processes = 10000;
    for (int second = 0; second < 3; ++second) {
        // Each of these has three samples, too few for a verdict, and together they fill the table
        // far beyond what the page lists.
        for (int id = 1; id <= Processes; ++id)
            log += ConsoleLine(Stamp(second), id, 10000000, 90000000);
    }
    // One that grows, last in the log: it must be charted all the same.
    for (int second = 0; second < 600; ++second)
        log += ConsoleLine(Stamp(second), 999999, 10000000 + second * 100000L, 900000000);
    WriteFile(dir / "many.csv", log);
    Command report(
        {ReportPath(), dir / "many.csv", "--html", dir / "r.html", "--csv", dir / "s.csv"});
    ASSERT_EQ(report.Wait(120s), 3) << report.Stderr();
    const std::string html = ReadFile(dir / "r.html");
    // 4 MiB for over ten thousand processes: the size must be held by the limits on charts and
    // rows, not grow with the log.
    EXPECT_LT(html.size(), 4u << 20);
    std::size_t charts = 0, rows = 0;
    for (std::size_t at = 0; (at = html.find("<svg class=\"chart\"", at)) != std::string::npos;
         ++at)
        ++charts;
    for (std::size_t at = 0; (at = html.find("<tr><td>", at)) != std::string::npos; ++at)
        ++rows;
    EXPECT_EQ(charts, HtmlChartedProcesses * FigureCount);
    EXPECT_EQ(rows, HtmlTableRows);
    EXPECT_NE(html.find("<h2>svc (999999)"), std::string::npos) << "the growing one is charted";
    EXPECT_NE(html.find("Charts are drawn for the first 50 processes"), std::string::npos);
    EXPECT_NE(html.find("first 5000 of 10001 processes"), std::string::npos);
    // The CSV leaves nobody out: a header and six rows for each of the 10001 processes.
    EXPECT_EQ(Lines(ReadFile(dir / "s.csv")).size(), 1 + (Processes + 1) * FigureCount);
}

// A line between two gaps is drawn as a dot, not left out.
TEST(ReportEndToEnd, APointBetweenTwoGapsIsDrawn) {
    TempDir dir;
    std::string log = ConsoleHeaderLine;
    for (int second = 0; second < 30; ++second) {
        // Gaps at 10 and 12 leave second 11 alone between them. A line needs two points to be
        // seen, so this sample would vanish from the chart if it were drawn as one.
        if (second == 10 || second == 12) {
            log += Stamp(second) + ",7,Normal,svc,---,---,---,---,---,---\n";
            continue;
        }
        log += ConsoleLine(Stamp(second), 7, 10000000, 90000000);
    }
    WriteFile(dir / "gaps.csv", log);
    Command report({ReportPath(), dir / "gaps.csv", "--html", dir / "r.html"});
    ASSERT_EQ(report.Wait(), 0) << report.Stderr();
    const std::string html = ReadFile(dir / "r.html");
    std::size_t dots = 0;
    for (std::size_t at = 0; (at = html.find("<circle class=\"dot\"", at)) != std::string::npos;
         ++at)
        ++dots;
    EXPECT_EQ(dots, FigureCount) << "one dot in every chart";
}

TEST(ReportEndToEnd, TheHtmlReportRendersInHeadlessChromium) {
    std::string chromium;
    // Goes through both names without stopping, so if both exist the second one is used.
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
        // The process with ID 7 gains 2000000 bytes and one handle a second, and the one with ID 8
        // stays as it is, so the charts show a rising and a flat figure side by side.
        log += std::string(stamp) + ",7,Normal,app," + std::to_string(10000000 + second * 2000000) +
               ",4," + std::to_string(20 + second) + ",5000000,90000000,90000000\n";
        log += std::string(stamp) + ",8,Normal,app,10000000,4,20,5000000,90000000,90000000\n";
    }
    WriteFile(dir / "log.csv", log);
    Command report({ReportPath(), dir / "log.csv", "--html", dir / "report.html"}, {},
                   {"LC_ALL=C", "PATH=/usr/bin:/bin"});
    ASSERT_EQ(report.Wait(), 3) << report.Stderr();
    // Options shared by both runs of the browser. The profile lies in the temporary folder, so
    // nothing is left behind and no setting of the user has an effect; background traffic is
    // turned off.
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
    // The date it was made and the log it read.
    const std::string html = ReadFile(dir / "report.html");
    EXPECT_TRUE(std::regex_search(
        html,
        std::regex(
            R"(<p class="made">Made 20[0-9]{2}-[0-9]{2}-[0-9]{2} [0-9:]{8} [-+][0-9]{4}\.</p>)")))
        << html.substr(0, 2000);
    EXPECT_NE(html.find("<ul class=\"sources\"><li>" + dir / "log.csv" + "</li></ul>"),
              std::string::npos);
    // A copy with a script that measures, in a window 1400 pixels wide, how
    // much of its width the first row of charts takes.
    WriteFile(dir / "measured.html",
              html + "<script>const row = [...document.querySelectorAll('svg.chart')].filter("
                     "c => c.getBoundingClientRect().top === document.querySelector('svg.chart')"
                     ".getBoundingClientRect().top); document.body.setAttribute('data-used', "
                     "Math.round(100 * row.reduce((sum, c) => sum + c.getBoundingClientRect()"
                     ".width, 0) / window.innerWidth));</script>\n");
    auto dump = common;
    // The script runs in the browser and leaves its result as an attribute of the body, and
    // --dump-dom prints the page as it is after that. So a measurement that needs a real layout
    // can be read back as text.
    dump.insert(dump.end(),
                {"--window-size=1400,1000", "--dump-dom", "file://" + dir / "measured.html"});
    Command dom(dump);
    ASSERT_EQ(dom.Wait(60s), 0) << dom.Stderr();
    // Kept in a variable of its own because the match refers to the characters of the string
    // searched, which must therefore outlive it.
    const std::string page = dom.Stdout();
    std::smatch used;
    ASSERT_TRUE(std::regex_search(page, used, std::regex(R"re(data-used="([0-9]+)")re")))
        << page.substr(0, 2000);
    EXPECT_GE(std::stoi(used[1].str()), 85) << "% of the window's width used by the charts";
    std::size_t charts = 0;
    for (std::size_t at = 0;
         (at = dom.Stdout().find("<svg class=\"chart\"", at)) != std::string::npos; ++at)
        ++charts;
    EXPECT_EQ(charts, 12u) << "one chart per process and figure";
    // What a page writes to its console, errors of the script included, appears on standard error
    // thanks to the logging option above. Nothing may be there.
    EXPECT_EQ(dom.Stderr().find(":CONSOLE("), std::string::npos) << dom.Stderr();
    EXPECT_EQ(dom.Stderr().find("Uncaught"), std::string::npos) << dom.Stderr();

    const std::string screenshot = std::string(VELKARO_ARTEFACT_DIR) + "/report-screenshot.png";
    auto shoot = common;
    // The screenshot is of the report itself, not of the copy with the measuring script, and it is
    // kept outside the temporary folder so that a person can look at it after the test.
    shoot.insert(shoot.end(), {"--window-size=1400,1000", "--screenshot=" + screenshot,
                               "file://" + dir / "report.html"});
    Command shot(shoot);
    ASSERT_EQ(shot.Wait(60s), 0) << shot.Stderr();
    // More than 10000 bytes is a rough sign that something was drawn, as an image of one colour
    // compresses to very little.
    EXPECT_GT(std::filesystem::file_size(screenshot), 10000u);
    std::printf("screenshot: %s\n", screenshot.c_str());
}

} // namespace
} // namespace Velkaro::Test
