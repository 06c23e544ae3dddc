// The sweep behind the README's table of velkaro-report's verdicts: false
// alarms on driftless random walks and the smallest leaks found, over many
// seeds. Too slow for the test suite; run it by hand:
//   build/bin/velkaro-report-sweep [seeds]
#include "ReportSynthetic.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace Velkaro;
using namespace Velkaro::Test;

namespace {

template <typename Make>
int CountGrowing(int seeds, unsigned base, Make make, double skip = 0, bool material = true) {
    int growing = 0;
    for (int seed = 0; seed < seeds; ++seed) {
        SeriesMaker maker(base + static_cast<unsigned>(seed));
        growing += MemoryVerdict(make(maker), skip, material) == Report::Verdict::Growing;
    }
    return growing;
}

} // namespace

int main(int argc, char** argv) {
    const int seeds = argc > 1 ? std::atoi(argv[1]) : 1000;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("Driftless random walks, 1 h at 1 s, %d seeds each: called growing\n", seeds);
    for (const double step : {256.0, 4096.0, 65536.0, 1048576.0}) {
        const auto walk = [&](SeriesMaker& m) { return m.RandomWalk(3600, step); };
        // Seeds of their own: a walk of other steps with the same draws is
        // the same walk to scale.
        const auto base = 1000 + static_cast<unsigned>(std::log2(step)) * 10000;
        const int growing = CountGrowing(seeds, base, walk);
        const int rising = CountGrowing(seeds, base, walk, 0, false);
        std::printf("  step sd %8.0f B: %d (%.2f %%); the test alone %d (%.2f %%)\n", step, growing,
                    100.0 * growing / seeds, rising, 100.0 * rising / seeds);
    }
    // A slow wander hidden in large noise: the hard case for telling the
    // kinds of noise apart.
    for (const double step : {3000.0, 10000.0, 30000.0}) {
        const auto wander = [&](SeriesMaker& m) {
            double level = SyntheticSize;
            return SampleSeries(
                [&](double) { return (level += m.Normal(step)) + m.Normal(SyntheticMiB); }, 3600);
        };
        const int growing = CountGrowing(seeds, 1500, wander);
        const int rising = CountGrowing(seeds, 1500, wander, 0, false);
        std::printf("  walk of %5.0f B steps under 1 MiB of white noise: %d (%.2f %%); the test "
                    "alone %d (%.2f %%)\n",
                    step, growing, 100.0 * growing / seeds, rising, 100.0 * rising / seeds);
    }
    std::printf("Other shapes without growth, 1 h at 1 s: called growing\n");
    const int white = CountGrowing(
        seeds, 2000, [](SeriesMaker& m) { return m.WhiteNoise(3600, 2 * SyntheticMiB); });
    const int saw = CountGrowing(
        seeds, 3000, [](SeriesMaker& m) { return m.Sawtooth(3600, 300, 20 * SyntheticMiB); });
    const int step = CountGrowing(
        seeds, 4000,
        [](SeriesMaker& m) {
            return m.StepThenFlat(3600, 60, 30 * SyntheticMiB, 0.2 * SyntheticMiB);
        },
        120);
    std::printf("  white noise %d, sawtooth %d, step then flat %d\n", white, saw, step);

    std::printf("Smallest leak (%% of the size per hour) found in 95 %% of %d seeds\n", seeds / 5);
    for (const double noise : {0.001, 0.01, 0.1}) {
        for (const double hours : {0.25, 1.0, 8.0}) {
            const double interval = hours > 2 ? 5 : 1;
            double found[2] = {-1, -1};
            for (const bool material : {true, false}) {
                // Bisection on a log scale: the share found grows with the rate.
                double low = 0.001, high = 1000;
                for (int step = 0; step < 16; ++step) {
                    const double rate = std::sqrt(low * high);
                    const int growing = CountGrowing(
                        seeds / 5, 5000,
                        [&](SeriesMaker& m) {
                            return m.Leak(hours * 3600, rate, noise * SyntheticSize, interval);
                        },
                        0, material);
                    (growing * 100 >= 95 * (seeds / 5) ? high : low) = rate;
                }
                found[material ? 0 : 1] = high;
            }
            std::printf("  noise %.1f %% of size, %.2f h: %.2f %%/h; the test alone %.3f %%/h\n",
                        noise * 100, hours, found[0], found[1]);
        }
    }
    return 0;
}
