// The verdict watched as a run goes on: every series of the labelled corpus
// (and of the watch corpus of real programs' shapes) judged at every look,
// every 30 s of data from the first minute, as the live chart and the
// exporter judge it. Counts, by kind: a series without a leak ever called
// growing, a leak ever called steady, a fill still called growing 10 minutes
// after it ended, a series that turned between growing and steady; each
// leak's time to its first "growing" from where it starts to leak (and, beside "ever steady", a
// leak ever steady 10 minutes after it started to grow: a leak in the last tenth only is flat
// before); a verdict that contradicts its own interval or floor; and at the last look of runs of an
// hour or more, the precision and recall of "growing" on the seeds rules are tuned on and on those
// held out.
//   build/bin/velkaro-report-watch            one look every 30 s
//   build/bin/velkaro-report-watch --every S  one look every S seconds
//   build/bin/velkaro-report-watch --cost     the cost of a look on a day of
//                                             1-second samples
//   build/bin/velkaro-report-watch --kind K   only the kinds whose name holds K
//                                             (may be given more than once)
//   build/bin/velkaro-report-watch --show     each series of those kinds shown
//                                             with its looks that said growing
//   build/bin/velkaro-report-watch --tuned    only the seeds rules are tuned on
//   build/bin/velkaro-report-watch --draw D   only the tuned (0) or held-out (1) seeds
//   build/bin/velkaro-report-watch --fresh N  the same kinds drawn with other
//                                             seeds (draws 2N and 2N + 1, N of 1
//                                             or more), neither tuned on nor held
//                                             out, to look into without choosing
//                                             on the held-out half
//   build/bin/velkaro-report-watch --single-look
//                                             each look judged as if it were the
//                                             only one: every point so far, at
//                                             the run's whole alpha (what the
//                                             looks' share of alpha costs)
//   build/bin/velkaro-report-watch --recordings tests/recordings
//                                             the real recordings' private memory,
//                                             watched the same way
#include "ReportCorpus.h"
#include "report/LogReader.h"
#include "verdict/Watch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

using namespace Velkaro;
using namespace Velkaro::Test;
using Report::Verdict;

namespace {

struct KindTally {
    bool leak = false;
    int series = 0, everGrowing = 0, growingLater = 0, everSteady = 0, steadyGrowing = 0, fills = 0,
        fillGrowingLate = 0, turned = 0, contradictions = 0, lastGrowing = 0;
    std::vector<double> toGrowing; // seconds, leaks found
    int neverFound = 0;
    // Seconds to the first "steady" of a series without a leak, and the
    // series never called steady.
    std::vector<double> toSteady;
    int neverSteady = 0;
};

struct Score {
    int truePositive = 0, falsePositive = 0, leaks = 0;
    double Precision() const {
        return truePositive + falsePositive == 0
                   ? 1
                   : static_cast<double>(truePositive) / (truePositive + falsePositive);
    }
    double Recall() const { return leaks == 0 ? 1 : static_cast<double>(truePositive) / leaks; }
};

double Median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Whether a verdict says what its own printed interval and floor deny.
bool Contradicts(const Report::SeriesVerdict& v, double floor) {
    switch (v.verdict) {
    case Verdict::Growing:
        return !(v.lowerPerHour > 0) || !(v.decisiveGrowth > floor);
    case Verdict::Steady:
        return v.trend.samples >= Report::MinimumTrendPoints &&
               !(v.upperPerHour < v.materialPerHour);
    case Verdict::Shrinking:
        return !(v.upperPerHour < 0);
    default:
        return false;
    }
}

int Cost() {
    // A day of 1-second samples of a noisy leak, the verdict asked for after
    // every one of them.
    SeriesMaker m(42);
    const std::vector<Report::Point> points = m.Leak(86400, 0.5, 0.01 * SyntheticSize);
    Verdicts::SeriesWatch watch(Report::MaterialityOf(Report::Figure::PrivateMemory, {}));
    const auto start = std::chrono::steady_clock::now();
    std::size_t growing = 0;
    for (const Report::Point& p : points) {
        watch.Add(p.t, p.value);
        growing += watch.Current().verdict == Verdict::Growing;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%zu looks in %.2f s: %.3f ms a look; growing at %zu\n", points.size(), seconds,
                1000 * seconds / static_cast<double>(points.size()), growing);
    return 0;
}

// The real recordings in dir (labels.csv and the logs it names): each
// process's private memory watched at every look, every `every` seconds of
// data from the first minute. A leak, a staircase and a leak under a
// sawtooth are leaks.
int Recordings(const std::string& dir, double every) {
    std::printf("| file | truth | process | last look | ever steady (first) | ever growing "
                "(first) | leak's time to growing |\n|---|---|---|---|---|---|---|\n");
    int leaks = 0, found = 0, calledGrowing = 0, rightlyGrowing = 0, leaksEverSteady = 0;
    // The leaks' times to their first "growing" (from the file's first line:
    // each is driven from its start), and the leaks never called growing.
    std::vector<double> toGrowing;
    int neverGrowing = 0;
    for (const RecordingLabel& label : ReadRecordingLabels(dir)) {
        const std::string& file = label.file;
        const std::string& truth = label.truth;
        const bool leak = truth == "leak" || truth == "staircase" || truth == "sawtooth-leak";
        const auto read = Report::ReadLogs({dir + "/" + file}, Report::ReadOptions{});
        if (!std::holds_alternative<Report::LogSet>(read)) {
            std::printf("| %s | %s | cannot be read |||||\n", file.c_str(), truth.c_str());
            continue;
        }
        for (const Report::ProcessLog& process : std::get<Report::LogSet>(read).processes) {
            const std::vector<Report::Point> points =
                Report::PointsOf(process, Report::Figure::PrivateMemory, 0);
            Verdicts::SeriesWatch watch(
                Report::MaterialityOf(Report::Figure::PrivateMemory, Report::Thresholds{}));
            // And the look from which every look said growing, -1 where the
            // last did not.
            double nextLook = 60, firstSteady = -1, firstGrowing = -1, growingSince = -1;
            Verdict last = Verdict::Inconclusive;
            for (std::size_t i = 0; i < points.size(); ++i) {
                watch.Add(points[i].t, points[i].value);
                const double t = points[i].t - points.front().t;
                if (t < nextLook && i + 1 != points.size()) continue;
                while (nextLook <= t)
                    nextLook += every;
                last = watch.Current().verdict;
                if (last == Verdict::Steady && firstSteady < 0) firstSteady = t;
                if (last == Verdict::Growing && firstGrowing < 0) firstGrowing = t;
                if (last != Verdict::Growing) growingSince = -1;
                if (last == Verdict::Growing && growingSince < 0) growingSince = t;
            }
            const auto when = [](double t) {
                char text[32] = "no";
                if (t >= 0) std::snprintf(text, sizeof text, "yes (%.1f min)", t / 60);
                return std::string(text);
            };
            char time[64] = "";
            if (leak && firstGrowing >= 0) {
                if (growingSince >= 0)
                    std::snprintf(time, sizeof time, "%.1f min (every look from %.1f min)",
                                  firstGrowing / 60, growingSince / 60);
                else
                    std::snprintf(time, sizeof time, "%.1f min (not at the last look)",
                                  firstGrowing / 60);
                toGrowing.push_back(firstGrowing);
            } else if (leak) {
                std::snprintf(time, sizeof time, "never");
                ++neverGrowing;
            }
            std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", file.c_str(), truth.c_str(),
                        process.id.c_str(), Report::VerdictName(last), when(firstSteady).c_str(),
                        when(firstGrowing).c_str(), time);
            leaks += leak;
            found += leak && last == Verdict::Growing;
            calledGrowing += last == Verdict::Growing;
            rightlyGrowing += leak && last == Verdict::Growing;
            leaksEverSteady += leak && firstSteady >= 0;
        }
    }
    std::printf("\nlast look: precision of growing %d/%d, recall %d/%d; leaks ever steady %d/%d\n",
                rightlyGrowing, calledGrowing, found, leaks, leaksEverSteady, leaks);
    std::printf("leaks' time to the first \"growing\": median %.1f min over %zu found, %d never\n",
                Median(toGrowing) / 60, toGrowing.size(), neverGrowing);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    double every = 30;
    std::vector<std::string> only;
    int onlyDraw = -1, fresh = 0;
    bool show = false, tunedOnly = false, singleLook = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--cost") return Cost();
        if (arg == "--every" && i + 1 < argc) every = std::atof(argv[++i]);
        if (arg == "--kind" && i + 1 < argc) only.emplace_back(argv[++i]);
        if (arg == "--show") show = true;
        if (arg == "--tuned") tunedOnly = true;
        if (arg == "--single-look") singleLook = true;
        if (arg == "--draw" && i + 1 < argc) onlyDraw = std::atoi(argv[++i]);
        if (arg == "--fresh" && i + 1 < argc) fresh = std::max(0, std::atoi(argv[++i]));
        if (arg == "--recordings" && i + 1 < argc) {
            const std::string dir = argv[++i];
            return Recordings(dir, every);
        }
    }
    const auto wanted = [&](const CorpusSeries& series) {
        if (tunedOnly && series.draw != 2 * fresh) return false;
        if (onlyDraw >= 0 && series.draw != onlyDraw) return false;
        if (only.empty()) return true;
        return std::any_of(only.begin(), only.end(), [&](const std::string& part) {
            return series.kind.find(part) != std::string::npos;
        });
    };
    std::vector<CorpusSeries> corpus;
    std::size_t labelled = 0;
    for (CorpusSeries& series : MakeCorpus(fresh)) {
        if (wanted(series)) corpus.push_back(std::move(series));
    }
    labelled = corpus.size();
    for (CorpusSeries& series : MakeWatchCorpus(fresh)) {
        if (wanted(series)) corpus.push_back(std::move(series));
    }
    std::map<std::string, KindTally> tallies;
    // [0] the labelled corpus, [1] the watch corpus; tuned seeds, held out.
    Score scores[2][2];
    int contradictions = 0, looks = 0;
    for (std::size_t s = 0; s < corpus.size(); ++s) {
        const CorpusSeries& series = corpus[s];
        const Verdicts::Materiality bar = Report::MaterialityOf(series.figure, {});
        Verdicts::SeriesWatch watch(bar);
        KindTally& tally = tallies[series.kind];
        tally.leak = series.leak;
        ++tally.series;
        const double origin = series.points.empty() ? 0 : series.points.front().t;
        double nextLook = 60, firstGrowing = -1, firstSteady = -1;
        bool everGrowing = false, growingAfter15 = false, everSteady = false, growingLate = false,
             steadyGrowing = false, contradicted = false;
        Verdict lastSide = Verdict::Inconclusive; // the last of growing and steady said
        int turns = 0;
        Verdict last = Verdict::Inconclusive;
        for (std::size_t i = 0; i < series.points.size(); ++i) {
            const Report::Point& p = series.points[i];
            watch.Add(p.t, p.value);
            const bool end = i + 1 == series.points.size();
            if (p.t - origin < nextLook && !end) continue;
            while (nextLook <= p.t - origin)
                nextLook += every;
            const Report::SeriesVerdict v =
                singleLook ? Verdicts::JudgeSeries(watch.Points(), bar) : watch.Current();
            ++looks;
            if (Contradicts(v, bar.floor)) {
                contradicted = true;
                ++contradictions;
            }
            if (show && (v.verdict == Verdict::Growing) != (last == Verdict::Growing))
                std::printf(
                    "  %s #%zu (%.2f h, draw %d, ends %.1f) at %.1f min: %s%s%s [%+.4g, %+.4g]/h "
                    "material %.4g/h growth %.4g, last third %.4g/h, noise %d kpss %.3f "
                    "look %d\n",
                    series.kind.c_str(), s, series.hours, series.draw, series.settledAt / 60,
                    (p.t - origin) / 60, Report::VerdictName(v.verdict),
                    v.doubt == Report::Doubt::None ? "" : ", ", Report::DoubtText(v.doubt),
                    v.lowerPerHour, v.upperPerHour, v.materialPerHour, v.decisiveGrowth,
                    v.recent.slopePerSecond * 3600, static_cast<int>(v.trend.noise), v.trend.kpss,
                    v.look);
            last = v.verdict;
            if (v.verdict == Verdict::Growing) {
                everGrowing = true;
                if (firstGrowing < 0) firstGrowing = p.t - origin;
                if (p.t - origin > 900) growingAfter15 = true;
                if (series.settledAt >= 0 && p.t - origin >= series.settledAt + 600)
                    growingLate = true;
            }
            if (v.verdict == Verdict::Steady) {
                everSteady = true;
                if (firstSteady < 0) firstSteady = p.t - origin;
                steadyGrowing = steadyGrowing || p.t - origin >= series.growsFrom + 600;
            }
            if (v.verdict == Verdict::Growing || v.verdict == Verdict::Steady) {
                if (lastSide != Verdict::Inconclusive && lastSide != v.verdict) ++turns;
                lastSide = v.verdict;
            }
        }
        const bool missed = series.leak && series.hours >= 1 && last != Verdict::Growing;
        if (show &&
            (growingLate || (!series.leak && everGrowing) || (series.leak && everSteady) || missed))
            std::printf("  = %s #%zu:%s%s%s%s\n", series.kind.c_str(), s,
                        missed ? " not growing at its last look" : "",
                        growingLate ? " growing 10 min after its end" : "",
                        !series.leak && everGrowing ? (last == Verdict::Growing && series.hours >= 1
                                                           ? " ever growing, and at its last look"
                                                           : " ever growing")
                                                    : "",
                        series.leak && everSteady ? " ever steady" : "");
        tally.everGrowing += everGrowing;
        tally.growingLater += growingAfter15;
        tally.everSteady += everSteady;
        tally.steadyGrowing += series.leak && steadyGrowing;
        tally.fills += series.settledAt >= 0;
        tally.fillGrowingLate += growingLate;
        tally.turned += turns > 0;
        tally.contradictions += contradicted;
        tally.lastGrowing += last == Verdict::Growing;
        if (show)
            std::printf("%s, %.2f h, seed %zu (draw %d): first steady %.1f min, first growing "
                        "%.1f min, last %s\n",
                        series.kind.c_str(), series.hours, s, series.draw, firstSteady / 60,
                        firstGrowing / 60, Report::VerdictName(last));
        if (!series.leak) {
            if (firstSteady >= 0) {
                tally.toSteady.push_back(firstSteady);
            } else {
                ++tally.neverSteady;
            }
        }
        if (series.leak) {
            if (firstGrowing >= 0) {
                // From where the leak starts: a leak in the last tenth only
                // is flat before, and no verdict could find it then.
                tally.toGrowing.push_back(firstGrowing - series.growsFrom);
            } else {
                ++tally.neverFound;
            }
        }
        if (series.hours >= 1) {
            Score& score = scores[s < labelled ? 0 : 1][series.draw % 2];
            score.leaks += series.leak;
            score.truePositive += series.leak && last == Verdict::Growing;
            score.falsePositive += !series.leak && last == Verdict::Growing;
        }
    }
    std::printf("The verdict watched: %zu series, %d looks (one every %.0f s of data from the "
                "first minute, and the last point)%s\n\n",
                corpus.size(), looks, every,
                singleLook ? ", each judged as if it were the only one" : "");
    std::printf(
        "| corpus | seeds | precision of growing | recall of growing |\n|---|---|---|---|\n");
    const char* names[2] = {"labelled", "watch shapes"};
    const char* halves[2] = {"tuned on", "held out"};
    for (int c = 0; c < 2; ++c) {
        for (int h = 0; h < 2; ++h) {
            char fresher[32];
            std::snprintf(fresher, sizeof fresher, "fresh, draw %d", 2 * fresh + h);
            std::printf("| %s | %s | %.3f | %.3f |\n", names[c], fresh > 0 ? fresher : halves[h],
                        scores[c][h].Precision(), scores[c][h].Recall());
        }
    }
    std::printf("\n(last look of runs of 1 h or more)\n\n");
    std::printf("| kind | truth | series | ever growing | growing after 15 min | ever steady | "
                "fill growing 10 min "
                "after it ended | turned growing/steady | contradicts itself | median time to "
                "growing | never growing | median time to steady | never steady | ever steady "
                "10 min after it started to grow |\n"
                "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::vector<double> allTimes;
    const auto row = [&](const CorpusKind& kind) {
        const KindTally& t = tallies[kind.name];
        const auto share = [&](int count) {
            char text[32];
            std::snprintf(text, sizeof text, "%d (%.0f %%)", count,
                          t.series == 0 ? 0.0 : 100.0 * count / t.series);
            return std::string(text);
        };
        const double median = Median(t.toGrowing);
        char time[32] = "";
        if (kind.leak && median >= 0) std::snprintf(time, sizeof time, "%.1f min", median / 60);
        const double steadyMedian = Median(t.toSteady);
        char steadyTime[32] = "";
        if (!kind.leak && steadyMedian >= 0)
            std::snprintf(steadyTime, sizeof steadyTime, "%.1f min", steadyMedian / 60);
        if (t.series == 0) return;
        std::printf("| %s | %s | %d | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n",
                    kind.name, kind.leak ? "leak" : "no leak", t.series,
                    kind.leak ? "" : share(t.everGrowing).c_str(),
                    kind.leak ? "" : share(t.growingLater).c_str(),
                    kind.leak ? share(t.everSteady).c_str() : "",
                    t.fills > 0 ? share(t.fillGrowingLate).c_str() : "", share(t.turned).c_str(),
                    share(t.contradictions).c_str(), time,
                    kind.leak ? std::to_string(t.neverFound).c_str() : "", steadyTime,
                    kind.leak ? "" : std::to_string(t.neverSteady).c_str(),
                    kind.leak ? share(t.steadyGrowing).c_str() : "");
        allTimes.insert(allTimes.end(), t.toGrowing.begin(), t.toGrowing.end());
    };
    for (const auto* kinds : {&CorpusKinds(), &WatchKinds()}) {
        for (const CorpusKind& kind : *kinds) {
            if (tallies.count(kind.name) > 0) row(kind);
        }
    }
    std::printf("\nverdicts that contradict their own interval or floor: %d of %d looks\n",
                contradictions, looks);
    std::printf("median time to the first \"growing\" over every leak found: %.1f min\n",
                Median(allTimes) / 60);
    return 0;
}
