// Synthetic memory series for judging velkaro-report's verdicts: seeded, so
// every run draws the same series.
#pragma once

#include "report/Analysis.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace Velkaro::Test {

constexpr double SyntheticMiB = 1024.0 * 1024.0;
// The size of the synthetic process.
constexpr double SyntheticSize = 100 * SyntheticMiB;

// One sample every interval seconds for seconds, values rounded to bytes.
inline std::vector<Report::Point> SampleSeries(const std::function<double(double)>& shape,
                                               double seconds, double interval = 1) {
    std::vector<Report::Point> points;
    for (double t = 0; t <= seconds; t += interval)
        points.push_back({t, std::round(shape(t))});
    return points;
}

class SeriesMaker {
public:
    explicit SeriesMaker(unsigned seed) : random_(seed) {}

    double Normal(double sd) { return sd * unit_(random_); }

    // A random walk from the size with normal steps of sd bytes per sample.
    std::vector<Report::Point> RandomWalk(double seconds, double stepSd, double interval = 1) {
        double level = SyntheticSize;
        return SampleSeries([&](double) { return level += Normal(stepSd); }, seconds, interval);
    }

    // The size plus white noise.
    std::vector<Report::Point> WhiteNoise(double seconds, double sd, double interval = 1) {
        return SampleSeries([&](double) { return SyntheticSize + Normal(sd); }, seconds, interval);
    }

    // A collector's cycle: the heap climbs by amplitude over each period and
    // drops back, with a little noise; the phase is drawn.
    std::vector<Report::Point> Sawtooth(double seconds, double period, double amplitude,
                                        double interval = 1) {
        const double phase = std::uniform_real_distribution<double>(0, period)(random_);
        return SampleSeries(
            [&](double t) {
                return SyntheticSize + amplitude * std::fmod(t + phase, period) / period +
                       Normal(amplitude / 100);
            },
            seconds, interval);
    }

    // A step up by height at stepAt seconds, then flat with noise.
    std::vector<Report::Point> StepThenFlat(double seconds, double stepAt, double height, double sd,
                                            double interval = 1) {
        return SampleSeries(
            [&](double t) { return SyntheticSize + (t < stepAt ? 0 : height) + Normal(sd); },
            seconds, interval);
    }

    // A steady leak of percentPerHour of the size, with white noise.
    std::vector<Report::Point> Leak(double seconds, double percentPerHour, double sd,
                                    double interval = 1) {
        return SampleSeries(
            [&](double t) {
                return SyntheticSize + SyntheticSize * percentPerHour / 100 * t / 3600 + Normal(sd);
            },
            seconds, interval);
    }

    // The shapes of a run of hours: a process of the synthetic size with white
    // noise of sd bytes, every interval seconds, plus extra(t).
    std::vector<Report::Point> Shaped(double seconds, double sd, double interval,
                                      const std::function<double(double)>& extra) {
        return SampleSeries([&](double t) { return SyntheticSize + extra(t) + Normal(sd); },
                            seconds, interval);
    }

    // A ramp of height bytes from `from` to `to` seconds, flat before and after.
    static double Ramp(double t, double from, double to, double height) {
        if (t <= from) return 0;
        return t >= to ? height : height * (t - from) / (to - from);
    }

    // Steps of height bytes every period seconds (the first at one period).
    static double Steps(double t, double period, double height) {
        return height * std::floor(t / period);
    }

    // A cache filling to height bytes with the time constant tau.
    static double Cache(double t, double tau, double height) {
        return height * (1 - std::exp(-t / tau));
    }

private:
    std::mt19937_64 random_;
    std::normal_distribution<double> unit_{0, 1};
};

// The running maximum of a series: its peak, as the peak virtual size is.
inline std::vector<Report::Point> PeakOf(std::vector<Report::Point> points) {
    for (std::size_t i = 1; i < points.size(); ++i)
        points[i].value = std::max(points[i].value, points[i - 1].value);
    return points;
}

// The verdict on a memory series with the default thresholds, the warm-up of
// skip seconds left out.
// With materiality off (no least rate, no floors) it is the test alone.
inline Report::Verdict MemoryVerdict(const std::vector<Report::Point>& points, double skip = 0,
                                     bool material = true) {
    Report::Thresholds thresholds;
    if (!material) {
        thresholds.minRatePercentPerDay = 0;
        thresholds.memoryFloorBytes = 0;
    }
    std::vector<Report::Point> kept;
    for (const Report::Point& p : points) {
        if (p.t - points.front().t >= skip) kept.push_back(p);
    }
    return Report::VerdictOfSeries(kept, Report::Figure::PrivateMemory, thresholds).verdict;
}

} // namespace Velkaro::Test
