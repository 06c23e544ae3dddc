// A labelled corpus of the shapes people record, each series with its truth
// (a leak or not), for measuring velkaro-report's verdicts: seeded, so every
// run draws the same series. Three lengths (15 min and 1 h every second, 8 h
// every 5 s), three sizes and three noises, several seeds of each.
#pragma once

#include "ReportSynthetic.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace Velkaro::Test {

struct CorpusSeries {
    std::string kind;
    bool leak = false;
    double hours = 1;
    Report::Figure figure = Report::Figure::PrivateMemory;
    std::vector<Report::Point> points;
    int draw = 0;          // 0: the seeds rules are tuned on; 1: held out
    double settledAt = -1; // where a fill or a step ends (seconds), if the kind has one
    double growsFrom = 0;  // where a leak starts (seconds)
};

struct CorpusKind {
    const char* name;
    bool leak;
};

// The kinds, in the order the tables list them.
inline const std::vector<CorpusKind>& CorpusKinds() {
    static const std::vector<CorpusKind> kinds = {
        {"steady, white noise", false},
        {"random walk", false},
        {"collector sawtooth, flat", false},
        {"warm-up, then plateau", false},
        {"cache filling to a cap", false},
        {"one big step", false},
        {"daily load pattern", false},
        {"gaps and a restart, flat", false},
        {"handles and threads come and go", false},
        {"steady leak", true},
        {"collector sawtooth, rising floor", true},
        {"rare big steps that keep coming", true},
        {"leak in the last tenth only", true},
        {"gaps and a restart, leaking", true},
        {"handles and threads leak by ones", true},
    };
    return kinds;
}

// Seeds far apart enough that corpora drawn with different `fresh` never share
// one: each corpus draws fewer than this many.
constexpr unsigned FreshSeedStride = 1000000;

// Every series of the corpus: for each kind, length, size and noise, two
// seeds. `fresh` above 0 draws the same kinds with other seeds, as draws
// 2 fresh and 2 fresh + 1, to look at without touching the two halves.
inline std::vector<CorpusSeries> MakeCorpus(int fresh = 0) {
    using Report::Figure;
    using Report::Point;
    constexpr double MiB = SyntheticMiB, Hour = 3600;
    std::vector<CorpusSeries> corpus;
    unsigned seed = 1 + static_cast<unsigned>(fresh) * FreshSeedStride;
    for (const CorpusKind& kind : CorpusKinds()) {
        const std::string name = kind.name;
        for (const double hours : {0.25, 1.0, 8.0}) {
            const double seconds = hours * Hour, interval = hours > 2 ? 5 : 1;
            for (const double size : {20 * MiB, 100 * MiB, 1024 * MiB}) {
                for (const double noiseShare : {0.001, 0.01, 0.03}) {
                    for (int draw = 0; draw < 2; ++draw) {
                        SeriesMaker m(seed++);
                        std::uniform_real_distribution<double> unit(0, 1);
                        std::mt19937_64 random(seed * 7919);
                        const auto uniform = [&](double low, double high) {
                            return low + (high - low) * unit(random);
                        };
                        const double sd = noiseShare * size;
                        // Leaks that matter by the defaults: 1 % to 10 % of the
                        // size an hour (10 % a day is 0.42 % an hour), and at
                        // least 1.5 MiB over the run.
                        const double rate =
                            std::max(size * uniform(0.01, 0.1), 1.5 * MiB / hours) / Hour;
                        const auto shaped = [&](const std::function<double(double)>& extra) {
                            return SampleSeries(
                                [&](double t) { return size + extra(t) + m.Normal(sd); }, seconds,
                                interval);
                        };
                        CorpusSeries series{name, kind.leak,       hours, Figure::PrivateMemory,
                                            {},   2 * fresh + draw};
                        if (name == "steady, white noise") {
                            series.points = shaped([](double) { return 0.0; });
                        } else if (name == "random walk") {
                            // Steps whose walk over the run is about the noise.
                            const double step = sd / std::sqrt(seconds / interval);
                            double level = 0;
                            series.points = shaped([&](double) { return level += m.Normal(step); });
                        } else if (name == "collector sawtooth, flat" ||
                                   name == "collector sawtooth, rising floor") {
                            const double period = seconds / uniform(8, 30);
                            const double amplitude = size * uniform(0.05, 0.2);
                            const double phase = uniform(0, period);
                            const double floorRate = kind.leak ? rate : 0;
                            series.points = shaped([&](double t) {
                                return amplitude * std::fmod(t + phase, period) / period +
                                       floorRate * t;
                            });
                        } else if (name == "warm-up, then plateau") {
                            const double until = seconds * uniform(0.1, 0.3);
                            const double height = size * uniform(0.1, 0.5);
                            series.points = shaped(
                                [&](double t) { return SeriesMaker::Ramp(t, 0, until, height); });
                            series.settledAt = until;
                        } else if (name == "cache filling to a cap") {
                            const double tau = seconds * uniform(0.03, 0.1);
                            const double height = size * uniform(0.1, 0.5);
                            series.points = shaped(
                                [&](double t) { return SeriesMaker::Cache(t, tau, height); });
                            series.settledAt = 3 * tau; // 95 % of the way
                        } else if (name == "one big step") {
                            const double at = seconds * uniform(0.1, 0.5);
                            const double height = size * uniform(0.1, 0.5);
                            series.points = shaped([&](double t) { return t < at ? 0 : height; });
                            series.settledAt = at;
                        } else if (name == "daily load pattern") {
                            const double amplitude = size * uniform(0.02, 0.1);
                            const double phase = uniform(0, 2 * M_PI);
                            series.points = shaped([&](double t) {
                                return amplitude * std::sin(2 * M_PI * t / (24 * Hour) + phase);
                            });
                        } else if (name == "steady leak") {
                            series.points = shaped([&](double t) { return rate * t; });
                        } else if (name == "rare big steps that keep coming") {
                            const double period = seconds / uniform(4, 8);
                            const double height = std::max(rate * period, 20 * sd);
                            series.points = shaped(
                                [&](double t) { return SeriesMaker::Steps(t, period, height); });
                        } else if (name == "leak in the last tenth only") {
                            const double from = 0.9 * seconds;
                            series.growsFrom = from;
                            const double late = std::max(rate * 10, 1.5 * MiB / (0.1 * seconds));
                            series.points =
                                shaped([&](double t) { return t < from ? 0 : late * (t - from); });
                        } else if (name == "gaps and a restart, flat" ||
                                   name == "gaps and a restart, leaking") {
                            // The process that came back after the restart: a
                            // fresh start, with stretches of "---" lines.
                            const double leakRate = kind.leak ? rate : 0;
                            series.points = shaped([&](double t) { return leakRate * t; });
                            std::vector<Point> kept;
                            for (const Point& p : series.points) {
                                const double at = p.t / seconds;
                                if ((at > 0.2 && at < 0.25) || (at > 0.6 && at < 0.62)) continue;
                                kept.push_back(p);
                            }
                            series.points = std::move(kept);
                        } else if (name == "handles and threads come and go" ||
                                   name == "handles and threads leak by ones") {
                            // Handles of a few hundred, one more every so often
                            // (for a leak), others opened and closed at once.
                            // Threads, a few dozen, on every other draw.
                            series.figure = draw == 0 ? Figure::Handles : Figure::Threads;
                            const double base = draw == 0 ? std::round(uniform(100, 800))
                                                          : std::round(uniform(10, 50));
                            const double count = draw == 0 ? uniform(20, 200) : uniform(4, 20);
                            const double every = kind.leak ? seconds / count : 1e300;
                            series.points = SampleSeries(
                                [&](double t) {
                                    return base + std::floor(t / every) +
                                           (unit(random) < 0.1 ? 1 : 0) -
                                           (unit(random) < 0.05 ? 1 : 0);
                                },
                                seconds, interval);
                        }
                        corpus.push_back(std::move(series));
                    }
                }
            }
        }
    }
    return corpus;
}

// The shapes real programs show when watched as they run, beside the corpus
// above: allocator staircases on small heaps, heavy bounded noise sampled
// every 5 s, small leaks under a collector's sawtooth, fills that end within
// minutes, thread pools filled at start, a staircase whose first samples
// are the program before it loaded, and a collected runtime's heap that
// leaks, or stays bounded, in pages under rare deep collections. 1 h every
// second and 8 h every 5 s (heavy noise: 15 min, 1 h and 8 h; the staircase
// after start-up and the collected heaps: 1 h and 8 h, all every 5 s, as the
// console logger records); six draws of each, every other one held out.
inline const std::vector<CorpusKind>& WatchKinds() {
    static const std::vector<CorpusKind> kinds = {
        {"heavy bounded noise, 5 s", false},
        {"fill that ends in minutes", false},
        {"thread pool filled at start", false},
        {"collector sawtooth, no leak", false},
        {"allocator staircase, small heap", true},
        {"small leak under a sawtooth", true},
        {"staircase after start-up", true},
        {"heap leaking in pages, deep collections", true},
        {"heap bounded in pages, deep collections", false},
    };
    return kinds;
}

// `fresh` as for MakeCorpus: the draws are then 2 fresh and 2 fresh + 1.
inline std::vector<CorpusSeries> MakeWatchCorpus(int fresh = 0) {
    using Report::Figure;
    constexpr double MiB = SyntheticMiB, Hour = 3600, Minute = 60;
    std::vector<CorpusSeries> corpus;
    unsigned seed = 100000 + static_cast<unsigned>(fresh) * FreshSeedStride;
    for (const CorpusKind& kind : WatchKinds()) {
        const std::string name = kind.name;
        const bool noisy = name == "heavy bounded noise, 5 s";
        const bool startUp = name == "staircase after start-up";
        const bool heap = name == "heap leaking in pages, deep collections" ||
                          name == "heap bounded in pages, deep collections";
        for (const double hours :
             noisy ? std::vector<double>{0.25, 1, 8} : std::vector<double>{1, 8}) {
            const double seconds = hours * Hour;
            const double interval = noisy || startUp || heap || hours > 2 ? 5 : 1;
            for (int draw = 0; draw < 6; ++draw) {
                SeriesMaker m(seed++);
                std::mt19937_64 random(seed * 7919);
                std::uniform_real_distribution<double> unit(0, 1);
                const auto uniform = [&](double low, double high) {
                    return low + (high - low) * unit(random);
                };
                CorpusSeries series{name, kind.leak,           hours, Figure::PrivateMemory,
                                    {},   2 * fresh + draw % 2};
                const double size = uniform(5, 40) * MiB;
                if (noisy) {
                    // A fresh buffer of 0 to 4 MiB mapped and unmapped every
                    // second: nothing accumulates.
                    series.points = SampleSeries(
                        [&](double) { return size + 4 * MiB * unit(random); }, seconds, interval);
                } else if (name == "fill that ends in minutes") {
                    const double until = uniform(1, 10) * Minute;
                    const double height = size * uniform(0.2, 1);
                    series.points = SampleSeries(
                        [&](double t) {
                            return size + SeriesMaker::Ramp(t, 0, until, height) +
                                   m.Normal(0.002 * size);
                        },
                        seconds, interval);
                    series.settledAt = until;
                } else if (name == "thread pool filled at start") {
                    series.figure = Figure::Threads;
                    const double pool = std::round(uniform(8, 64));
                    const double every = uniform(1, 10) * Minute / pool;
                    series.points = SampleSeries(
                        [&](double t) { return 4 + std::min(pool, std::floor(t / every)); },
                        seconds, interval);
                    series.settledAt = pool * every;
                } else if (name == "collector sawtooth, no leak" ||
                           name == "small leak under a sawtooth") {
                    // A cycle of 1 to 10 min; the floor of each cycle rising
                    // by 10 to 30 % of the cycle's height an hour for a leak.
                    const double period = uniform(1, 10) * Minute;
                    const double height = uniform(5, 45) * MiB;
                    const double phase = uniform(0, period);
                    const double rise =
                        kind.leak ? std::max(uniform(0.1, 0.3) * height, 1.5 * MiB / hours) / Hour
                                  : 0;
                    series.points = SampleSeries(
                        [&](double t) {
                            return size + height * std::fmod(t + phase, period) / period +
                                   rise * t + m.Normal(0.002 * size);
                        },
                        seconds, interval);
                } else if (heap) {
                    // A collected runtime's heap as its private memory shows
                    // it (node under the console logger, one sample every
                    // 5 s). Its start sizes the young generation in jumps
                    // of 4, 8 and 16 MiB within 5 min. Then its old
                    // generation takes pages of 0.25 MiB one at a time, flat
                    // between them; on every other pair of draws young
                    // collections also swing it by 1 to 2 MiB from sample to
                    // sample. Every 15 to 40 min a deep collection gives 20
                    // to 35 MiB back, and the heap takes it again in
                    // doubling chunks (a half, a quarter, a quarter) within
                    // 0.5 to 4 min (under the swings within 10 to 15 s: the
                    // whole depth, then a quarter of it). Leaking:
                    // pages at 3 to 15 MiB an hour, kept. Bounded: pages of
                    // promoted garbage at 8 to 15 MiB an hour up to 3 to
                    // 6 MiB above where they began, then none; each deep
                    // collection gives them back and they come again.
                    constexpr double Page = 0.25 * MiB;
                    const bool swings = (draw / 2) % 2 == 1;
                    const double base = uniform(40, 60) * MiB;
                    const double jumps[] = {uniform(5, 30), uniform(30, 100), uniform(100, 300)};
                    const double rate = (kind.leak ? uniform(3, 15) : uniform(8, 15)) * MiB / Hour;
                    const double cap = uniform(3, 6) * MiB;
                    const double swing = uniform(1, 2) * MiB;
                    const double depth = uniform(20, 35) * MiB;
                    const double lasts = swings ? uniform(10, 15) : uniform(30, 240);
                    std::vector<double> deep;
                    for (double t = uniform(10, 40) * Minute; t < seconds;
                         t += uniform(15, 40) * Minute)
                        deep.push_back(t);
                    series.points = SampleSeries(
                        [&](double t) {
                            const double young = (t >= jumps[0] ? 4 * MiB : 0) +
                                                 (t >= jumps[1] ? 8 * MiB : 0) +
                                                 (t >= jumps[2] ? 16 * MiB : 0);
                            double since = jumps[2], given = 0;
                            for (const double at : deep) {
                                if (at > t) break;
                                since = at + lasts;
                                // Under the swings the whole depth shows
                                // for a sample (half of 10 s or more),
                                // then a quarter of it.
                                if (t < at + lasts / (swings ? 2 : 4))
                                    given = depth;
                                else if (!swings && t < at + lasts / 2)
                                    given = depth / 2;
                                else if (t < at + lasts)
                                    given = depth / 4;
                            }
                            const double kept =
                                kind.leak ? rate * t
                                          : std::min(cap, rate * std::max(0.0, t - since));
                            return base + young + Page * std::floor(kept / Page) - given +
                                   (swings ? swing * unit(random) : 0);
                        },
                        seconds, interval);
                } else if (name == "allocator staircase, small heap" || startUp) {
                    // Equal steps up at regular spacing (1 to 20 min), flat
                    // between: at least 1.5 MiB over the run. After start-up,
                    // exactly flat between steps, as a heap's private memory
                    // is in the recordings of real programs.
                    const double wobble = startUp ? 0 : 0.0005 * size;
                    const double period = uniform(1, 20) * Minute;
                    const double step =
                        std::max(uniform(0.2, 2) * MiB, 1.5 * MiB * period / seconds * 1.5);
                    const double phase = uniform(0, period);
                    series.points = SampleSeries(
                        [&](double t) {
                            return size + step * std::floor((t + phase) / period) +
                                   m.Normal(wobble);
                        },
                        seconds, interval);
                    if (startUp) {
                        // The program before it loaded: its first one to four
                        // samples at 5 % to 60 % of the first level, rising.
                        const auto count = static_cast<std::size_t>(1 + 4 * unit(random));
                        std::vector<double> early(std::min<std::size_t>(count, 4));
                        for (double& value : early)
                            value = size * uniform(0.05, 0.6);
                        std::sort(early.begin(), early.end());
                        for (std::size_t i = 0; i < early.size(); ++i)
                            series.points[i].value = early[i];
                    }
                }
                corpus.push_back(std::move(series));
            }
        }
    }
    return corpus;
}

// One line of a folder of recordings' labels.csv: the log's file, the
// program, how it was driven and the truth (the columns after are not read).
struct RecordingLabel {
    std::string file, program, driven, truth;
};

// The labels of the recordings in dir, the header left out; none where the
// folder has no labels.csv.
inline std::vector<RecordingLabel> ReadRecordingLabels(const std::string& dir) {
    std::vector<RecordingLabel> out;
    std::ifstream labels(dir + "/labels.csv");
    std::string line;
    std::getline(labels, line); // the header
    while (std::getline(labels, line)) {
        std::stringstream fields(line);
        RecordingLabel label;
        std::getline(fields, label.file, ',');
        std::getline(fields, label.program, ',');
        std::getline(fields, label.driven, ',');
        std::getline(fields, label.truth, ',');
        out.push_back(std::move(label));
    }
    return out;
}

} // namespace Velkaro::Test
