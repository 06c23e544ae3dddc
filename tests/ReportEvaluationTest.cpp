// velkaro-report's verdicts on seeded synthetic series: false alarms on
// series without growth, and leaks that must be found. The larger sweep for
// the README's table is velkaro-report-sweep.
#include "ReportCorpus.h"
#include "ReportSynthetic.h"
#include "report/Compare.h"
#include "report/LogReader.h"
#include "verdict/Watch.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <sstream>
#include <string>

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
    // Quiet white noise over two hours is looked at and found steady: over
    // one, too early to tell (an hour without a step up is what steady
    // needs, and the last look of an hour's run comes before its end).
    EXPECT_GE(CountVerdict(Verdict::Steady, Seeds, 5000,
                           [](SeriesMaker& m) { return m.WhiteNoise(7200, 0.1 * SyntheticMiB); }),
              95);
    EXPECT_EQ(CountVerdict(Verdict::Steady, Seeds, 5000,
                           [](SeriesMaker& m) { return m.WhiteNoise(3600, 0.1 * SyntheticMiB); }),
              0);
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

// Runs of hours where what happened at the end decides: growth that stopped is
// not growing, and growth in steps or late is. A process of 100 MiB with
// 0.5 MiB of noise, every 5 s for 8 h, three seeds.
TEST(Evaluation, TheEndOfARunDecides) {
    constexpr double Hour = 3600, MiB = SyntheticMiB, Sd = 0.5 * SyntheticMiB;
    using Report::Figure;
    struct Case {
        const char* what;
        std::function<std::vector<Report::Point>(SeriesMaker&)> make;
        Verdict expected;
        double skip = 0;
        Figure figure = Figure::PrivateMemory;
    };
    const auto shaped = [](double hours, double interval, std::function<double(double)> extra) {
        return [=](SeriesMaker& m) { return m.Shaped(hours * Hour, Sd, interval, extra); };
    };
    const auto settles =
        shaped(2, 1, [](double t) { return SeriesMaker::Cache(t, 600, 60 * MiB); });
    const std::vector<Case> cases = {
        {"+50 MiB in the first hour, then flat",
         shaped(8, 5, [](double t) { return SeriesMaker::Ramp(t, 0, Hour, 50 * MiB); }),
         Verdict::Stopped},
        {"a cache filling to its cap",
         shaped(8, 5, [](double t) { return SeriesMaker::Cache(t, 1200, 50 * MiB); }),
         Verdict::Stopped},
        {"a 2 h log that settles within 30 min", settles, Verdict::Stopped},
        // Its last 3 MiB after the warm-up are a step up seen: grew, then
        // stopped, or steady once an hour has passed without another.
        {"the same after the warm-up", settles, Verdict::Steady, 1800},
        {"peak virtual size through a long first collector cycle",
         [](SeriesMaker& m) {
             return PeakOf(m.Shaped(8 * Hour, Sd, 5, [](double t) {
                 return t < 5400 ? 80 * MiB * t / 5400 : 40 * MiB * std::fmod(t - 5400, 600) / 600;
             }));
         },
         Verdict::Stopped, 0, Figure::PeakVirtualSize},
        {"+50 MiB every 2 h",
         shaped(8, 5, [](double t) { return SeriesMaker::Steps(t, 2 * Hour, 50 * MiB); }),
         Verdict::Growing},
        {"+10 MiB every 90 min",
         shaped(8, 5, [](double t) { return SeriesMaker::Steps(t, 1.5 * Hour, 10 * MiB); }),
         Verdict::Growing},
        // The last look is up to five minutes before the end: it sees the
        // last 40 minutes' growth but for those.
        {"+50 MiB in the last 40 min",
         shaped(8, 5,
                [](double t) { return SeriesMaker::Ramp(t, 8 * Hour - 2400, 8 * Hour, 50 * MiB); }),
         Verdict::Growing},
        {"10 MiB/h in the last tenth",
         shaped(8, 5, [](double t) { return SeriesMaker::Ramp(t, 7.2 * Hour, 8 * Hour, 8 * MiB); }),
         Verdict::Growing},
    };
    for (const Case& c : cases) {
        for (unsigned seed = 1; seed <= 3; ++seed) {
            SeriesMaker maker(seed);
            std::vector<Report::Point> points;
            for (const Report::Point& p : c.make(maker)) {
                if (p.t >= c.skip) points.push_back(p);
            }
            const Report::SeriesVerdict result =
                Report::VerdictOfSeries(points, c.figure, Report::Thresholds{});
            // Growth that stopped hours before the end may be called steady:
            // the end rules out growth that matters either way, and the
            // early growth need not pass the smaller alpha of a late look.
            const bool stoppedOrSteady =
                (c.expected == Verdict::Stopped && result.verdict == Verdict::Steady) ||
                (c.expected == Verdict::Steady && result.verdict == Verdict::Stopped);
            EXPECT_TRUE(result.verdict == c.expected || stoppedOrSteady)
                << c.what << ", seed " << seed << ": " << Report::VerdictName(result.verdict)
                << " (" << Report::DoubtText(result.doubt) << ")";
            // Runs of hours whose growth, or its absence, is plain: never too
            // short for their noise.
            EXPECT_NE(result.doubt, Report::Doubt::TooNoisy) << c.what;
            // The recent rate is reported beside the whole run's.
            if (c.expected == Verdict::Stopped) {
                EXPECT_LT(result.recent.slopePerSecond * 3600, 0.5 * MiB) << c.what;
            }
        }
    }
}

// A straight leak from 10 to 106 MiB over 27 minutes (one line a second)
// under 0 to 5 MiB of noise, judged on every prefix of its 1,620 lines: once
// the verdict is growing, every longer prefix is growing too, and the whole
// log is. The noise is white, a level that wanders within the range, or a
// collector's sawtooth of a minute, two and a half and five; prefixes are
// judged from 100 lines (200 under a wandering level or a one-minute
// sawtooth: the alpha of the looks shrinks at each doubling of the span, and a
// call made on the first hundred lines of these noises is near the edge), or
// under a sawtooth longer than that from its first full cycle: before its
// first drop the log is a plain rising line, and a drop after it is news (it
// may have stopped), not a weaker reading of the same evidence.
struct PrefixNoise {
    const char* name;
    double period; // of the sawtooth; 0: white, -1: a wandering level
    unsigned seeds;
    std::size_t from; // the shortest prefix judged
};

void PrintTo(const PrefixNoise& noise, std::ostream* out) {
    *out << noise.name;
}

class MoreEvidence : public testing::TestWithParam<PrefixNoise> {};

TEST_P(MoreEvidence, NeverWeakensAClearVerdict) {
    constexpr double MiB = SyntheticMiB;
    constexpr int Lines = 1620;
    const PrefixNoise& shape = GetParam();
    for (unsigned seed = 1; seed <= shape.seeds; ++seed) {
        std::mt19937_64 random(seed);
        std::uniform_real_distribution<double> unit(0, 1);
        const double phase = shape.period > 0 ? shape.period * unit(random) : 0;
        double level = 2.5 * MiB;
        std::vector<Report::Point> points;
        for (int i = 0; i < Lines; ++i) {
            double noise = 0;
            if (shape.period > 0) {
                noise = 5 * MiB * std::fmod(i + phase, shape.period) / shape.period;
            } else if (shape.period < 0) {
                noise = level = std::clamp(level + 0.5 * MiB * (unit(random) - 0.5), 0.0, 5 * MiB);
            } else {
                noise = 5 * MiB * unit(random);
            }
            points.push_back(
                {static_cast<double>(i), std::round(10 * MiB + 96 * MiB * i / Lines + noise)});
        }
        std::size_t clearFrom = 0; // the first prefix called growing
        for (std::size_t n = shape.from; n <= points.size(); ++n) {
            const std::vector<Report::Point> prefix(points.begin(),
                                                    points.begin() + static_cast<long>(n));
            const Report::SeriesVerdict result = Report::VerdictOfSeries(
                prefix, Report::Figure::PrivateMemory, Report::Thresholds{});
            if (clearFrom > 0 && result.verdict != Verdict::Growing) {
                ADD_FAILURE() << shape.name << ", seed " << seed << ": growing from " << clearFrom
                              << " lines, but on " << n << ": "
                              << Report::VerdictName(result.verdict) << " ("
                              << Report::DoubtText(result.doubt) << ")";
                break;
            }
            if (clearFrom == 0 && result.verdict == Verdict::Growing) clearFrom = n;
        }
        EXPECT_GT(clearFrom, 0u) << shape.name << ", seed " << seed << ": never growing";
    }
}

INSTANTIATE_TEST_SUITE_P(Evaluation, MoreEvidence,
                         testing::Values(PrefixNoise{"WhiteNoise", 0, 3, 100},
                                         PrefixNoise{"AWanderingLevel", -1, 3, 200},
                                         PrefixNoise{"ASawtoothOf60s", 60, 10, 200},
                                         PrefixNoise{"ASawtoothOf150s", 150, 10, 150},
                                         PrefixNoise{"ASawtoothOf300s", 300, 10, 300}),
                         [](const testing::TestParamInfo<PrefixNoise>& info) {
                             return std::string(info.param.name);
                         });

// Generated pairs of runs, an hour each (two without a leak): the comparison's word is right in at
// least 95 % of them, and runs of equal rates show no significant difference
// ("~") in at least 95 %.
TEST(Evaluation, ComparisonsOfGeneratedPairs) {
    constexpr int Seeds = 100;
    const auto summary = [](const std::vector<Report::Point>& points) {
        Report::ProcessLog process{"svc", "1", 1, {}};
        for (const Report::Point& p : points) {
            Report::Sample sample;
            sample.time = 1700000000 + p.t;
            for (const Report::Figure figure : Report::AllFigures)
                sample.Set(figure, 100);
            sample.Set(Report::Figure::PrivateMemory, static_cast<std::uint64_t>(p.value));
            process.samples.push_back(sample);
        }
        return Report::Summarise(process, Report::Thresholds{});
    };
    const double noise = 0.004 * SyntheticSize;
    struct Pair {
        const char* what;
        double before, after; // % of the size an hour; 0: white noise alone
        Report::Word expected;
    };
    const Pair pairs[] = {
        {"a leak, then fixed", 4, 0, Report::Word::Fixed},
        {"the same leak twice", 4, 4, Report::Word::StillGrowing},
        {"the leak halved", 8, 4, Report::Word::Slower},
        {"steady twice", 0, 0, Report::Word::Steady},
    };
    unsigned seed = 20000;
    for (const Pair& pair : pairs) {
        int right = 0, alike = 0;
        for (int i = 0; i < Seeds; ++i) {
            SeriesMaker maker(seed++);
            const auto run = [&](double rate) {
                // A run without a leak two hours: steady needs an hour
                // without a step up, which an hour's run does not reach.
                return summary(rate > 0 ? maker.Leak(3600, rate, noise)
                                        : maker.WhiteNoise(7200, noise));
            };
            const std::vector<Report::ProcessSummary> before{run(pair.before)};
            const std::vector<Report::ProcessSummary> after{run(pair.after)};
            const auto comparisons = Report::Compare(before, after, Report::Thresholds{});
            ASSERT_EQ(comparisons.size(), Report::FigureCount);
            const Report::FigureComparison& memory = comparisons.front();
            ASSERT_EQ(memory.figure, Report::Figure::PrivateMemory);
            right += memory.word == pair.expected;
            alike += !memory.difference.significant;
        }
        std::printf("%s: right word %d of %d, no significant difference %d\n", pair.what, right,
                    Seeds, alike);
        EXPECT_GE(right, 95) << pair.what;
        if (pair.before == pair.after) {
            EXPECT_GE(alike, 95) << pair.what;
        }
    }
}

// How much longer an inconclusive recording needs to be: recorded that much
// longer, at the same noise, most such series are decided.
TEST(Evaluation, RecordingAsMuchMoreAsSaidDecides) {
    constexpr int Seeds = 40;
    int inconclusive = 0, decided = 0;
    for (int i = 0; i < Seeds; ++i) {
        const auto make = [&](double seconds) {
            SeriesMaker maker(30000 + static_cast<unsigned>(i));
            return maker.WhiteNoise(seconds, 0.05 * SyntheticSize);
        };
        const Report::Thresholds thresholds;
        const auto first =
            Report::VerdictOfSeries(make(900), Report::Figure::PrivateMemory, thresholds);
        if (first.verdict != Verdict::Inconclusive) continue;
        ++inconclusive;
        const double more =
            Report::RecordMoreSeconds(first, Report::Figure::PrivateMemory, thresholds);
        ASSERT_GT(more, 0);
        const auto longer =
            Report::VerdictOfSeries(make(900 + more), Report::Figure::PrivateMemory, thresholds);
        decided += longer.verdict != Verdict::Inconclusive;
    }
    std::printf("inconclusive after 15 min: %d of %d; decided after recording as much more as "
                "said: %d\n",
                inconclusive, Seeds, decided);
    ASSERT_GE(inconclusive, Seeds / 2);
    EXPECT_GE(decided * 10, inconclusive * 8);
}

// Whether a verdict says what its own printed interval and floor deny.
std::string Contradiction(const Report::SeriesVerdict& v, double floor) {
    switch (v.verdict) {
    case Verdict::Growing:
        if (!(v.lowerPerHour > 0)) return "growing, with an interval reaching zero";
        if (!(v.decisiveGrowth > floor)) return "growing, by less than the floor";
        return "";
    case Verdict::Steady:
        if (v.look >= 0 && !(v.upperPerHour < v.materialPerHour))
            return "steady, with an interval reaching growth that matters";
        return "";
    case Verdict::Shrinking:
        return v.upperPerHour < 0 ? "" : "shrinking, with an interval reaching zero";
    default:
        return "";
    }
}

// No verdict, at any look of a watched series, contradicts the interval and
// floor printed beside it: random series of many shapes, and the corpus's
// runs of up to an hour, looked at every 30 s and every 5 min.
TEST(Evaluation, NoLookContradictsItsOwnInterval) {
    constexpr double MiB = SyntheticMiB;
    std::vector<CorpusSeries> series;
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> unit(0, 1);
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SeriesMaker m(seed);
        const double seconds = 1200 + 2400 * unit(random);
        const double interval = unit(random) < 0.5 ? 1 : 5;
        const double size = (5 + 200 * unit(random)) * MiB;
        const double sd = size * 0.02 * unit(random);
        const double period = 60 + 600 * unit(random);
        const double rate = size * 0.1 * unit(random) / 3600;
        double level = 0;
        const int shape = static_cast<int>(seed % 5);
        CorpusSeries s{"random", false, seconds / 3600, Report::Figure::PrivateMemory, {}};
        s.points = SampleSeries(
            [&](double t) {
                switch (shape) {
                case 0:
                    return size + m.Normal(sd);
                case 1:
                    return size + (level += m.Normal(sd / 30));
                case 2:
                    return size + size * 0.2 * std::fmod(t, period) / period + rate * t;
                case 3:
                    return size + SeriesMaker::Steps(t, period, size * 0.02) + m.Normal(sd);
                default:
                    return size + rate * t + m.Normal(sd);
                }
            },
            seconds, interval);
        series.push_back(std::move(s));
    }
    for (CorpusSeries& s : MakeCorpus()) {
        if (s.hours <= 1 && s.draw == 0) series.push_back(std::move(s));
    }
    int looks = 0;
    for (const CorpusSeries& s : series) {
        const Verdicts::Materiality bar = Report::MaterialityOf(s.figure, {});
        Verdicts::SeriesWatch watch(bar);
        const double every = s.kind == "random" ? 30 : 300;
        double next = 60;
        for (const Report::Point& p : s.points) {
            watch.Add(p.t, p.value);
            if (p.t < next) continue;
            next += every;
            ++looks;
            const Report::SeriesVerdict& v = watch.Current();
            const std::string wrong = Contradiction(v, bar.floor);
            ASSERT_EQ(wrong, "") << s.kind << " at " << p.t << " s: lower " << v.lowerPerHour
                                 << "/h, upper " << v.upperPerHour << "/h, growth "
                                 << v.decisiveGrowth;
        }
    }
    EXPECT_GT(looks, 1000);
}

// The recordings of real programs, both sets (the one the rules were tuned
// on and the one held out), each figure of each file watched every 30 s of
// its data as velkaro-report-watch --recordings watches private memory: no
// look contradicts its own interval or floor, and no figure of a file without
// a leak (steady, noise, a sawtooth, a fill) is growing at its last look.
// Whether each leak's private memory is found is printed, not asserted: that
// is the measure, not a guard.
TEST(Evaluation, RecordingsOfRealProgramsAtEveryLook) {
    const std::set<std::string> leaks = {"leak", "staircase", "sawtooth-leak"};
    const std::set<std::string> others = {"steady", "noise", "sawtooth", "fill"};
    for (const char* set : {"tests/recordings", "tests/recordings/heldout"}) {
        const std::string dir = std::string(VELKARO_SOURCE_DIR) + "/" + set;
        const std::vector<RecordingLabel> labels = ReadRecordingLabels(dir);
        ASSERT_FALSE(labels.empty()) << dir;
        int files = 0, leaking = 0, found = 0;
        for (const RecordingLabel& label : labels) {
            const std::string& file = label.file;
            const std::string& truth = label.truth;
            const bool leak = leaks.count(truth) > 0;
            ASSERT_TRUE(leak || others.count(truth) > 0) << file << ": " << truth;
            const auto read = Report::ReadLogs({dir + "/" + file}, Report::ReadOptions{});
            ASSERT_TRUE(std::holds_alternative<Report::LogSet>(read)) << file;
            ++files;
            for (const Report::ProcessLog& process : std::get<Report::LogSet>(read).processes) {
                for (const Report::Figure figure : Report::AllFigures) {
                    const std::vector<Report::Point> points = Report::PointsOf(process, figure, 0);
                    ASSERT_FALSE(points.empty()) << file;
                    const Verdicts::Materiality bar = Report::MaterialityOf(figure, {});
                    Verdicts::SeriesWatch watch(bar);
                    double next = 60;
                    Verdict last = Verdict::Inconclusive;
                    for (std::size_t i = 0; i < points.size(); ++i) {
                        watch.Add(points[i].t, points[i].value);
                        const double t = points[i].t - points.front().t;
                        if (t < next && i + 1 != points.size()) continue;
                        while (next <= t)
                            next += 30;
                        const Report::SeriesVerdict& v = watch.Current();
                        last = v.verdict;
                        EXPECT_EQ(Contradiction(v, bar.floor), "")
                            << file << " " << process.id << " " << Report::FigureName(figure)
                            << " at " << t << " s";
                    }
                    if (!leak) {
                        EXPECT_NE(last, Verdict::Growing)
                            << file << " " << process.id << " " << Report::FigureName(figure);
                    }
                    if (figure == Report::Figure::PrivateMemory) {
                        leaking += leak;
                        found += leak && last == Verdict::Growing;
                    }
                }
            }
        }
        EXPECT_GT(files, 0) << dir;
        std::printf("%s: %d files; leaks growing at their last look: %d of %d\n", set, files, found,
                    leaking);
    }
}

} // namespace
} // namespace Velkaro::Test
