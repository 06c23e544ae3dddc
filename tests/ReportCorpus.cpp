// velkaro-report's verdicts on the labelled corpus: precision and recall of
// "growing", the share called inconclusive, and the verdicts of every kind.
//   build/bin/velkaro-report-corpus
//   build/bin/velkaro-report-corpus KIND     (each series of KIND shown too)
// Exit status 1 where a goal is missed: precision of "growing" at least 0.97
// and recall at least 0.95 over runs of an hour or more, and no kind without
// a leak called growing in more than 2 % of its series. The test suite runs it
// as a guard against going back: --precision P and --recall R set the least
// precision and recall, and
// --known KIND exempts a kind from the 2 % (both printed as missed still).
#include "ReportCorpus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

using namespace Velkaro;
using namespace Velkaro::Test;
using Report::Verdict;

namespace {

constexpr Verdict Columns[] = {Verdict::Growing, Verdict::Stopped, Verdict::Shrinking,
                               Verdict::Inconclusive, Verdict::Steady};

struct Tally {
    std::map<Verdict, int> verdicts;
    int total = 0;
    int Count(Verdict v) const {
        const auto found = verdicts.find(v);
        return found == verdicts.end() ? 0 : found->second;
    }
};

struct Score {
    int truePositive = 0, falsePositive = 0, leaks = 0, inconclusive = 0, total = 0;
    double Precision() const {
        return truePositive + falsePositive == 0
                   ? 1
                   : static_cast<double>(truePositive) / (truePositive + falsePositive);
    }
    double Recall() const { return leaks == 0 ? 1 : static_cast<double>(truePositive) / leaks; }
    double InconclusiveShare() const { return total == 0 ? 0 : 1.0 * inconclusive / total; }
};

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string shown; // a kind whose series' verdicts are shown as well
    double leastPrecision = 0.97, leastRecall = 0.95;
    std::vector<std::string> known;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--precision" && i + 1 < argc) {
            leastPrecision = std::atof(argv[++i]);
        } else if (arg == "--recall" && i + 1 < argc) {
            leastRecall = std::atof(argv[++i]);
        } else if (arg == "--known" && i + 1 < argc) {
            known.emplace_back(argv[++i]);
        } else {
            shown = arg;
        }
    }
    const std::vector<CorpusSeries> corpus = MakeCorpus();
    std::map<std::string, std::map<double, Tally>> tallies; // kind -> hours -> verdicts
    Score all, hourOrMore;
    for (const CorpusSeries& series : corpus) {
        const Report::SeriesVerdict result =
            Report::VerdictOfSeries(series.points, series.figure, Report::Thresholds{});
        const Verdict verdict = result.verdict;
        if (series.kind == shown)
            std::printf("%s, %.2f h: %s (%s); slope %.4g/h p %.3g kpss %.3f, last third %.4g/h "
                        "p %.3g, %zu shifts\n",
                        series.kind.c_str(), series.hours, Report::VerdictName(verdict),
                        Report::DoubtText(result.doubt), result.trend.slopePerSecond * 3600,
                        result.trend.p, result.trend.kpss, result.recent.slopePerSecond * 3600,
                        result.recent.p, result.steps);
        Tally& tally = tallies[series.kind][series.hours];
        ++tally.verdicts[verdict];
        ++tally.total;
        for (Score* score : {&all, series.hours >= 1 ? &hourOrMore : nullptr}) {
            if (score == nullptr) continue;
            ++score->total;
            score->leaks += series.leak;
            score->truePositive += series.leak && verdict == Verdict::Growing;
            score->falsePositive += !series.leak && verdict == Verdict::Growing;
            score->inconclusive += verdict == Verdict::Inconclusive;
        }
    }
    std::printf(
        "velkaro-report on a labelled corpus of %zu series (%zu kinds; 15 min, 1 h, 8 h)\n\n",
        corpus.size(), CorpusKinds().size());
    std::printf("| runs | series | precision of growing | recall of growing | inconclusive |\n");
    std::printf("|---|---|---|---|---|\n");
    for (const auto& [label, score] :
         {std::pair<const char*, const Score&>{"all", all}, {"1 h or more", hourOrMore}})
        std::printf("| %s | %d | %.3f | %.3f | %.1f %% |\n", label, score.total, score.Precision(),
                    score.Recall(), 100 * score.InconclusiveShare());
    std::printf("\n| kind | truth | length | growing | grew, then stopped | shrinking | "
                "inconclusive | steady |\n|---|---|---|---|---|---|---|---|\n");
    bool met = hourOrMore.Precision() >= leastPrecision && hourOrMore.Recall() >= leastRecall;
    std::vector<std::string> missed;
    for (const CorpusKind& kind : CorpusKinds()) {
        int growing = 0, total = 0;
        for (const auto& [hours, tally] : tallies[kind.name]) {
            std::printf("| %s | %s | %s |", kind.name, kind.leak ? "leak" : "no leak",
                        hours < 1   ? "15 min"
                        : hours < 2 ? "1 h"
                                    : "8 h");
            for (const Verdict v : Columns)
                std::printf(" %d |", tally.Count(v));
            std::printf("\n");
            growing += tally.Count(Verdict::Growing);
            total += tally.total;
        }
        if (!kind.leak && growing * 50 > total) {
            missed.push_back(kind.name);
            met = met && std::find(known.begin(), known.end(), kind.name) != known.end();
        }
    }
    for (const std::string& kind : missed)
        std::printf("\nmissed: \"%s\" called growing in more than 2 %% of its series",
                    kind.c_str());
    if (hourOrMore.Precision() < 0.97)
        std::printf("\nmissed: precision below 0.97 over 1 h or more");
    if (hourOrMore.Recall() < 0.95) std::printf("\nmissed: recall below 0.95 over 1 h or more");
    std::printf("\n");
    return met ? 0 : 1;
}
