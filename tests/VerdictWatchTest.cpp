// The verdict engine watched: shapes that once fooled it (a flat sawtooth
// whose floors seem to rise, the time a young climb still needs, the watch
// before its first look, a climb in whole pages, a heap under deep collections) and rules that
// other tests leave unheld (the margin after one step, and the longer stretches of the last
// minutes).
#include "verdict/Watch.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace Velkaro::Test {
namespace {

using namespace Velkaro::Verdicts;
constexpr double MiB = 1024.0 * 1024;

Materiality Memory() {
    Materiality bar;
    bar.floor = MiB;
    return bar;
}

// A flat sawtooth without noise (82 MiB climbs over 219.569 s on 303 MiB, a
// sample every 5 s): the sample after each fall lands a little later in the
// climb each cycle, so the floors rise by 0.86 of one sample's climb and fall
// back every 11.6 cycles. The floors' line rises at 2.76 MiB an hour with an
// interval narrower than 300 B an hour; the rise is less than one sample's
// climb (1.96 MB), which no floor can be told from.
TEST(VerdictWatch, AFlatSawtoothIsNeverGrowing) {
    SeriesWatch watch(Memory());
    double firstGrowing = -1;
    for (double t = 0; t <= 3 * 3600; t += 5) {
        watch.Add(t, std::round(3.1787e8 + 8.589e7 * std::fmod(t, 219.569) / 219.569));
        if (firstGrowing < 0 && watch.Current().verdict == Verdict::Growing) firstGrowing = t;
    }
    EXPECT_LT(firstGrowing, 0) << "growing at " << firstGrowing << " s";
}

// A heap that climbs in whole pages, its values repeating exactly between
// them (a runtime starting: 54 to 86 MiB in four minutes, a sample every 5
// s), is memory still: a collector's first climb, too early to tell before
// ten minutes without a fall, as a climb that does not repeat is. Only
// counts of things are exempt.
TEST(VerdictWatch, AClimbInWholePagesWaitsForItsFirstFallAsAnyMemory) {
    SeriesWatch watch(Memory());
    for (double t = 0; t <= 240; t += 5) {
        const double pages = std::floor(t / 15) * 8; // 8 pages of 256 KiB every 15 s
        watch.Add(t, 54 * MiB + pages * 256 * 1024);
    }
    EXPECT_EQ(watch.Current().verdict, Verdict::Inconclusive);
    EXPECT_EQ(watch.Current().doubt, Doubt::TooEarly);
}

// A climb of 5 MiB a minute on 100 MiB is too early to tell until ten
// minutes (it has not doubled): the time it still needs is the rest of those
// ten minutes, not the hour a flat run needs to rule out steps.
TEST(VerdictWatch, TooEarlyForAClimbSaysTheRestOfTenMinutes) {
    std::mt19937_64 random(1);
    std::normal_distribution<double> noise(0, 0.2 * MiB);
    SeriesWatch watch(Memory());
    for (double t = 0; t <= 300; t += 5)
        watch.Add(t, std::round(100 * MiB + 5 * MiB * t / 60 + noise(random)));
    const SeriesVerdict& v = watch.Current();
    ASSERT_EQ(v.verdict, Verdict::Inconclusive);
    ASSERT_EQ(v.doubt, Doubt::TooEarly);
    EXPECT_LE(RecordMoreSeconds(v, Memory()), FirstFallSpan - v.span + MostBetweenLooks);
}

// Before the first look the watch gives what it said at its first point:
// the span, the samples and the doubt of the points since are not seen.
TEST(VerdictWatch, BeforeTheFirstLookTheWatchSaysWhatTheLastLookSays) {
    SeriesWatch watch(Memory());
    std::vector<Point> points;
    for (int i = 0; i < 19; ++i) {
        points.push_back({i * 0.5, 100 * MiB + i});
        watch.Add(points.back().t, points.back().value);
        const SeriesVerdict& live = watch.Current();
        const SeriesVerdict last = VerdictAtLastLook(points, Memory());
        EXPECT_EQ(live.doubt, last.doubt) << points.size() << " points";
        EXPECT_EQ(live.span, last.span) << points.size() << " points";
    }
}

// One step up (20 MiB on 100 MiB, 3 MiB of noise, a sample every 5 s),
// watched for three hours, on 60 seeds: never growing. The points after the
// step rise by chance at about half of the looks; only the margin of the
// test keeps those from growing (without it 23 of 200 seeds are growing at
// some look; the six seeds of OneStepIsNotARate are none of them).
TEST(VerdictWatch, OneStepIsNotARateOnManySeeds) {
    int growing = 0;
    for (unsigned seed = 1; seed <= 60; ++seed) {
        std::mt19937_64 random(seed);
        std::normal_distribution<double> noise(0, 3 * MiB);
        const double at = (1.5 + 0.015 * seed) * 3600;
        SeriesWatch watch(Memory());
        bool ever = false;
        for (double t = 0; t <= 3 * 3600; t += 5) {
            watch.Add(t, std::round(100 * MiB + (t < at ? 0 : 20 * MiB) + noise(random)));
            ever |= watch.Current().verdict == Verdict::Growing;
        }
        growing += ever;
    }
    EXPECT_EQ(growing, 0);
}

// A rise that only a stretch longer than the last five minutes shows: 1.5
// MiB an hour for 25 minutes under 0.1 MiB of noise at 5 s. The last five
// minutes alone leave it open; the twenty-minute stretch does not.
TEST(VerdictWatch, LastMinutesRiseLooksAtLongerStretches) {
    std::mt19937_64 random(3);
    std::normal_distribution<double> noise(0, 0.1 * MiB);
    std::vector<Point> points;
    const double from = 4 * 3600;
    for (double t = 0; t <= from + 25 * 60; t += 5)
        points.push_back(
            {t, 50 * MiB + 1.5 * MiB * std::max(0.0, t - from) / 3600 + noise(random)});
    constexpr double Rate = MiB / 3600, Alpha = 1e-6;
    EXPECT_FALSE(LastMinutesRise(points, EndMinutes * 60 + 1, Rate, Alpha)) << "five minutes alone";
    EXPECT_TRUE(LastMinutesRise(points, 3600, Rate, Alpha));
}

// A collected runtime's heap as its private memory shows it, a sample every
// 5 s for an hour: its start sizes the young generation in jumps (4, 8 and
// 16 MiB on 52 MiB within 2.5 min), its old generation takes a page of 0.25
// MiB at a time, and a deep collection gives 27.5 MiB back and takes it
// again in doubling chunks within 4 min. Leaking (its pages kept, one a
// minute or one every three), it is growing at its last look, whether the
// deep collection came early or late: the dip's depth is no cycle a leak
// must outgrow, nor its start a walk. Bounded (a page a minute up to 4.25
// MiB above its start, given back by the deep collection and taken again),
// it is growing at no look after the deep collection.
TEST(VerdictWatch, AHeapLeakingUnderDeepCollectionsGrowsAndABoundedOneDoesNot) {
    struct Case {
        bool leak;
        double deep, page; // when the deep collection comes; seconds a page
    };
    const Case cases[] = {{true, 21 * 60, 60},  {true, 21 * 60, 180}, {true, 45 * 60, 60},
                          {true, 45 * 60, 180}, {false, 21 * 60, 60}, {false, 45 * 60, 60}};
    for (const Case& c : cases) {
        const auto heap = [&](double t) {
            double value = 52 * MiB + (t >= 20 ? 4 * MiB : 0) + (t >= 60 ? 8 * MiB : 0) +
                           (t >= 150 ? 16 * MiB : 0);
            const double since = c.leak || t < c.deep ? 150 : c.deep + 240;
            const double pages = std::floor(std::max(0.0, t - since) / c.page);
            value += 0.25 * MiB * (c.leak ? pages : std::min(pages, 17.0));
            if (t >= c.deep && t < c.deep + 60)
                value -= 27.5 * MiB;
            else if (t >= c.deep + 60 && t < c.deep + 120)
                value -= 13.75 * MiB;
            else if (t >= c.deep + 120 && t < c.deep + 240)
                value -= 6.875 * MiB;
            return value;
        };
        SeriesWatch watch(Memory());
        double growingAfterDeep = -1;
        for (double t = 0; t <= 3600; t += 5) {
            watch.Add(t, heap(t));
            if (t > c.deep + 240 && growingAfterDeep < 0 &&
                watch.Current().verdict == Verdict::Growing)
                growingAfterDeep = t;
        }
        const std::string what = std::string(c.leak ? "leaking" : "bounded") + ", deep at " +
                                 std::to_string(static_cast<int>(c.deep)) + " s, a page every " +
                                 std::to_string(static_cast<int>(c.page)) + " s";
        if (c.leak)
            EXPECT_EQ(watch.Current().verdict, Verdict::Growing)
                << what << ": " << DoubtText(watch.Current().doubt);
        else
            EXPECT_LT(growingAfterDeep, 0) << what << ": growing at " << growingAfterDeep << " s";
    }
}

} // namespace
} // namespace Velkaro::Test
