// The verdict's own cost and a fingerprint of what it says, for changes that
// must make it cheaper and leave every figure as it was.
//   verdictbench judge [N] [SHAPE]
//                           N judgements (default 200) of a 1440-point figure,
//                           flat, a noisy leak and a collector's sawtooth (or
//                           only SHAPE); microseconds a judgement
//   verdictbench dump       every figure of the verdicts on a set of shapes
//                           (flat, noisy leak, walk, sawtooth, staircase, count)
//                           at many prefixes, in hexadecimal floating point:
//                           two builds agree where their dumps are the same
//                           bytes
#include "verdict/Verdict.h"
#include "verdict/Watch.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace Velkaro::Verdicts;

namespace {

// Normal noise by Box-Muller from a fixed engine, so a dump is the same on
// every run of one build.
class Noise {
public:
    explicit Noise(unsigned seed) : engine_(seed) {}
    double Next() {
        // 2^-53: the spacing of doubles in [0.5, 1), so u is never 0.
        constexpr double Unit = 1.0 / 9007199254740992.0;
        const double u = (static_cast<double>(engine_() >> 11) + 1) * Unit;
        const double v = static_cast<double>(engine_() >> 11) * Unit;
        return std::sqrt(-2 * std::log(u)) * std::cos(2 * M_PI * v);
    }

private:
    std::mt19937_64 engine_;
};

// 100 MiB: the size of a figure of memory, whose noise and leaks are shares
// of it.
constexpr double Size = 100.0 * 1024 * 1024;

enum class Shape { Flat, Leak, Walk, Sawtooth, Staircase, Count };
constexpr Shape Shapes[] = {Shape::Flat,     Shape::Leak,      Shape::Walk,
                            Shape::Sawtooth, Shape::Staircase, Shape::Count};
const char* ShapeName(Shape shape) {
    switch (shape) {
    case Shape::Flat:
        return "flat";
    case Shape::Leak:
        return "leak";
    case Shape::Walk:
        return "walk";
    case Shape::Sawtooth:
        return "sawtooth";
    case Shape::Staircase:
        return "staircase";
    case Shape::Count:
        return "count";
    }
    return "";
}

// n points every `interval` seconds of one shape.
std::vector<Point> Series(Shape shape, std::size_t n, double interval, unsigned seed) {
    Noise noise(seed);
    std::vector<Point> points;
    double walk = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = 1000 + static_cast<double>(i) * interval;
        const double e = noise.Next();
        double value = Size;
        switch (shape) {
        case Shape::Flat: // noise of 0.1 %, a quiet heap's
            value += 0.001 * Size * e;
            break;
        case Shape::Leak: // 20 % a day under noise of 0.5 %
            value += 0.2 * Size * (t - 1000) / 86400 + 0.005 * Size * e;
            break;
        case Shape::Walk: // steps of 0.05 %: over a day's points it wanders by some 2 %
            walk += 0.0005 * Size * e;
            value += walk;
            break;
        case Shape::Sawtooth: // a collector's cycle of 10 minutes, 10 % of the size
            value += 0.1 * Size * std::fmod(t, 600) / 600 + 0.001 * Size * e;
            break;
        case Shape::Staircase: // a step of 1 MiB every 20 minutes
            value += 1024.0 * 1024 * std::floor((t - 1000) / 1200) + 0.0002 * Size * e;
            break;
        case Shape::Count: // 40 handles, one kept an hour, a few open for a sample
            value = 40 + std::floor((t - 1000) / 3600) + (e > 1.5 ? 1 : 0);
            break;
        }
        points.push_back(Point{t, value});
    }
    return points;
}

// Floors of the order the report's figures have: a few handles, or 10 % of
// the memory figure.
Materiality BarOf(Shape shape) {
    Materiality bar;
    if (shape == Shape::Count) {
        bar.floor = 5;
        bar.count = true;
    } else {
        bar.floor = 10.0 * 1024 * 1024;
    }
    return bar;
}

void PrintTrend(const char* name, const Trend& t) {
    std::printf(" %s{%zu %a %a %a %a %a %d %zu}", name, t.samples, t.slopePerSecond,
                t.standardError, t.z, t.p, t.kpss, static_cast<int>(t.noise), t.bandwidth);
}

void Print(const SeriesVerdict& v, const Materiality& bar) {
    std::printf("%d %d %a %a %a %a %a %a %a %a %d %zu %d %a %a %a", static_cast<int>(v.verdict),
                static_cast<int>(v.doubt), v.median, v.span, v.growth, v.ratePerDay, v.lowerPerHour,
                v.upperPerHour, v.materialPerHour, v.decisiveGrowth, v.look, v.steps,
                v.growsInSteps ? 1 : 0, v.quiet, v.quietNeeded, RecordMoreSeconds(v, bar));
    PrintTrend("trend", v.trend);
    PrintTrend("recent", v.recent);
    std::printf("\n");
}

int Dump() {
    // Intervals of 1 s and 10 s; lengths from too few points to a day's 1440
    // and past the 1000 a trend is computed on.
    for (const Shape shape : Shapes) {
        for (const double interval : {1.0, 10.0, 60.0}) {
            for (unsigned seed = 1; seed <= 3; ++seed) {
                const Materiality bar = BarOf(shape);
                const std::vector<Point> all = Series(shape, 3000, interval, seed);
                SeriesWatch watch(bar);
                for (std::size_t n = 1; n <= all.size(); ++n) {
                    watch.Add(all[n - 1].t, all[n - 1].value);
                    // Every look of the watch, and the whole run judged at
                    // a few lengths.
                    if (n % 7 == 0 || n == all.size()) {
                        std::printf("%s %g %u %zu watch ", ShapeName(shape), interval, seed, n);
                        Print(watch.Current(), bar);
                    }
                    if (n % 97 == 0 || n == 1440) {
                        const std::vector<Point> part(all.begin(),
                                                      all.begin() + static_cast<long>(n));
                        std::printf("%s %g %u %zu judge ", ShapeName(shape), interval, seed, n);
                        Print(JudgeSeries(part, bar), bar);
                    }
                }
            }
        }
    }
    return 0;
}

int Judge(int times, const std::string& only) {
    // A day of one-minute points, the most a figure keeps.
    constexpr std::size_t Points = 1440;
    for (const Shape shape : {Shape::Flat, Shape::Leak, Shape::Sawtooth}) {
        if (!only.empty() && only != ShapeName(shape)) continue;
        // The sawtooth at 10 s a point, so its day of points holds the
        // cycles whose floors decide; the others at a minute.
        const double interval = shape == Shape::Sawtooth ? 10 : 60;
        const std::vector<Point> points = Series(shape, Points, interval, 7);
        const Materiality bar = BarOf(shape);
        int growing = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < times; ++i)
            growing += JudgeSeries(points, bar).verdict == Verdict::Growing;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s: %d judgements of %zu points, %.1f us each, growing %d\n", ShapeName(shape),
                    times, Points, 1e6 * seconds / times, growing);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "dump") return Dump();
    if (mode == "judge") return Judge(argc > 2 ? std::atoi(argv[2]) : 200, argc > 3 ? argv[3] : "");
    std::fprintf(stderr, "usage: verdictbench judge [N] [flat|leak|sawtooth] | dump\n");
    return 2;
}
