// Two runs compared: did the fix work? Series are matched by process name and
// figure. Where a run has several processes of a name (several workers, or a
// process restarted), they are pooled: the run's rate is the mean of their
// rates weighted by their precision (one over the variance of each slope),
// and the run grows where any of them grows. The number pooled is shown.
#pragma once

#include "Analysis.h"

#include <string>
#include <vector>

namespace Velkaro::Report {

enum class Word { Fixed, StillGrowing, Slower, Worse, Steady, Inconclusive };
const char* WordName(Word word);

// One side of a matched figure: its pooled rate and the verdict of its run.
struct Side {
    std::size_t processes = 0; // 0: the name is not in this run
    double perHour = 0;        // the pooled slope, per hour
    double errorPerHour = 0;   // its standard error, per hour
    Verdict verdict = Verdict::Inconclusive;
    Doubt doubt = Doubt::FewSamples;
};

struct Difference {
    double perHour = 0, errorPerHour = 0;
    bool significant = false;
};

// The difference after minus before, significant at alpha (two-sided).
Difference DifferenceOf(const Side& before, const Side& after, double alpha);

// The one word for a matched figure, and for an inconclusive one its reason:
// - fixed: before grows, after does not, and the difference is significant;
// - still growing: after grows, not significantly less than before (or before
//   could not be judged: a run that grows is never let pass);
// - slower: both grow, after significantly less;
// - worse: after grows significantly more, or grows where before did not;
// - steady: neither grows;
// - inconclusive: a side could not be judged, or before grew and after does
//   not but by a difference within the noise.
Word WordOf(const Side& before, const Side& after, const Difference& difference,
            std::string& reason);

struct FigureComparison {
    std::string name;
    Figure figure = Figure::PrivateMemory;
    Side before, after;
    Difference difference;
    Word word = Word::Inconclusive;
    std::string reason; // of an inconclusive word
};

// Every name of either run with every figure, by name; a name seen in one run
// only has that side's processes 0 and the word inconclusive ("only before",
// "only after").
std::vector<FigureComparison> Compare(const std::vector<ProcessSummary>& before,
                                      const std::vector<ProcessSummary>& after,
                                      const Thresholds& thresholds);

// Exit status 3 where any matched figure is still growing, slower or worse.
bool AnyStillGrowing(const std::vector<FigureComparison>& comparisons);

// "+2.0 MiB/h ± 0.3".
std::string RateWithInterval(Figure figure, double perHour, double halfWidthPerHour);

std::string CompareText(const std::vector<FigureComparison>& comparisons,
                        const Thresholds& thresholds, std::size_t beforeFiles,
                        std::size_t afterFiles);
std::string CompareCsv(const std::vector<FigureComparison>& comparisons,
                       const Thresholds& thresholds);
// One self-contained HTML file: the table, and for every matched name and
// figure one chart with both runs overlaid on the time since each process
// started (before in blue, after in orange), each with its trend line. At
// most HtmlChartedProcesses names are charted.
// With when it was made and the logs of both runs, where given.
std::string CompareHtml(const std::vector<FigureComparison>& comparisons, const LogSet& before,
                        const LogSet& after, const Thresholds& thresholds, std::size_t beforeFiles,
                        std::size_t afterFiles, const std::vector<std::string>& beforeSources = {},
                        const std::vector<std::string>& afterSources = {},
                        const std::string& made = {});

} // namespace Velkaro::Report
