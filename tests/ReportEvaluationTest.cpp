// velkaro-report's verdicts on seeded synthetic series: false alarms on
// series without growth, and leaks that must be found. The larger sweep for
// the README's table is velkaro-report-sweep.
#include "ReportSynthetic.h"

#include <gtest/gtest.h>

namespace Velkaro::Test {
namespace {

using Report::Verdict;

template <typename Make>
int CountVerdict(Verdict verdict, int seeds, unsigned base, Make make, double skip = 0,
                 bool material = true) {
    int count = 0;
    for (int seed = 0; seed < seeds; ++seed) {
        SeriesMaker maker(base + static_cast<unsigned>(seed));
        count += MemoryVerdict(make(maker), skip, material) == verdict;
    }
    return count;
}

TEST(Evaluation, DriftlessRandomWalksAreRarelyCalledGrowing) {
    constexpr int Seeds = 300;
    for (const double step : {256.0, 16384.0, 1048576.0}) {
        const auto walk = [&](SeriesMaker& m) { return m.RandomWalk(3600, step); };
        // The test alone, with no least rate or floor to hide behind.
        const int rising = CountVerdict(Verdict::Growing, Seeds, 1000, walk, 0, false);
        EXPECT_LE(rising, Seeds / 100) << "step " << step;
        EXPECT_LE(CountVerdict(Verdict::Growing, Seeds, 1000, walk), rising) << "step " << step;
    }
}

TEST(Evaluation, ShapesWithoutGrowthAreNeverGrowing) {
    constexpr int Seeds = 100;
    EXPECT_EQ(CountVerdict(Verdict::Growing, Seeds, 2000,
                           [](SeriesMaker& m) { return m.WhiteNoise(3600, 2 * SyntheticMiB); }),
              0);
    EXPECT_EQ(CountVerdict(Verdict::Growing, Seeds, 3000,
                           [](SeriesMaker& m) { return m.Sawtooth(3600, 300, 20 * SyntheticMiB); }),
              0);
    EXPECT_EQ(CountVerdict(
                  Verdict::Growing, Seeds, 4000,
                  [](SeriesMaker& m) {
                      return m.StepThenFlat(3600, 60, 30 * SyntheticMiB, 0.2 * SyntheticMiB);
                  },
                  120),
              0);
    // Quiet white noise over an hour is looked at and found steady.
    EXPECT_GE(CountVerdict(Verdict::Steady, Seeds, 5000,
                           [](SeriesMaker& m) { return m.WhiteNoise(3600, 0.1 * SyntheticMiB); }),
              95);
}

TEST(Evaluation, LeaksThatMatterAreFound) {
    constexpr int Seeds = 100;
    // 4 % of the size over an hour, with noise a tenth of that.
    EXPECT_EQ(CountVerdict(Verdict::Growing, Seeds, 6000,
                           [](SeriesMaker& m) { return m.Leak(3600, 4, 0.004 * SyntheticSize); }),
              Seeds);
    // 2 % an hour (a 50 MiB process leaking 1 MiB an hour) over an hour and
    // over eight; 5 % an hour over a quarter of an hour.
    EXPECT_GE(CountVerdict(Verdict::Growing, Seeds, 7000,
                           [](SeriesMaker& m) { return m.Leak(3600, 2, 0.002 * SyntheticSize); }),
              95);
    EXPECT_GE(
        CountVerdict(Verdict::Growing, Seeds, 8000,
                     [](SeriesMaker& m) { return m.Leak(8 * 3600, 2, 0.01 * SyntheticSize, 5); }),
        95);
    EXPECT_GE(CountVerdict(Verdict::Growing, Seeds, 9000,
                           [](SeriesMaker& m) { return m.Leak(900, 5, 0.002 * SyntheticSize); }),
              95);
}

} // namespace
} // namespace Velkaro::Test
