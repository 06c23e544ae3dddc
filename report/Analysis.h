// From a series of figures to a verdict a person can trust: growing,
// shrinking, steady, or inconclusive where the evidence is too thin to say.
//
// VerdictOfSeries is the one entry point for a single series of (time, value):
// the report calls it for every figure of every process, and a chart may call
// it on a live series. It costs a few passes over at most TrendPoints points.
#pragma once

#include "LogReader.h"
#include "Statistics.h"

#include <string>
#include <vector>

namespace Velkaro::Report {

struct Thresholds {
    double alpha = 0.01;                     // significance of the trend
    double minRatePercentPerDay = 10;        // growth per day, % of the median
    double memoryFloorBytes = 1024.0 * 1024; // and more than this over the run for memory
    double handlesFloor = 10;
    double threadsFloor = 2;
    double skipSeconds = 0; // warm-up left out at the start of each process
};

// In the order the report lists them. Stopped: the figure grew, and its last
// part shows it no longer does ("grew, then stopped"): not growing, and not
// steady either.
enum class Verdict { Growing, Shrinking, Stopped, Inconclusive, Steady };
const char* VerdictName(Verdict verdict);

// Why a series is inconclusive.
// UnderFloor: it grows at a rate that matters, but by less than the floor so
// far. Slowed: it grew, and its last third rules out the rate it grew at, but
// not growth that matters.
enum class Doubt { None, FewSamples, TooNoisy, EndMissing, UnderFloor, Slowed };
const char* DoubtText(Doubt doubt);

struct SeriesVerdict {
    Verdict verdict = Verdict::Inconclusive;
    Doubt doubt = Doubt::FewSamples;
    Trend trend;
    double median = 0;
    double span = 0;         // seconds from the first point to the last
    double growth = 0;       // slope times span
    double ratePerDay = 0;   // slope over a day, in % of the median (0 for a median of 0)
    double upperPerHour = 0; // the largest growth per hour the data leave possible
    // The last third of the run, tested on its own (samples 0 where it is too
    // short for a test).
    Trend recent;
    // Growth in steps that keep coming: level shifts, all upward, the last
    // one no longer ago than one and a half times their usual spacing.
    std::size_t steps = 0;
    bool growsInSteps = false;
};

// The parts of a run the verdict looks at besides the whole: the first two
// thirds, the last third and the last tenth.
constexpr double EarlierShare = 2.0 / 3, RecentShare = 1.0 / 3, LateShare = 0.1;

// The verdict on one series of points in time order (any time origin). A
// trend is material at minRatePercentPerDay of the median per day and more
// than the figure's floor over the run. The whole run is tested, and its first
// two thirds, last third and last tenth on their own (alpha shared among the
// four looks: a half, a quarter, an eighth and an eighth):
// - growing: the last third or tenth grows; or the whole or its first two
//   thirds grow and the last third does not show it stopped; or the figure
//   grows in steps that keep coming;
// - grew, then stopped: the whole or its first two thirds grow, and in the
//   last third not even the upper end of the confidence interval is material
//   (or the last third shrinks), or the last third no longer rises and the
//   last tenth, of WalkKpssFloorPoints points or more, rules out growth that
//   matters; or the whole does not grow beyond doubt, the
//   last third rules out growth that matters and its level stands above that
//   of the first two thirds by more than growth that matters over the run;
// - shrinking: the whole shrinks;
// - steady: not even the upper end of the whole's interval is material; or
//   the whole does not grow beyond doubt and the last third rules out growth
//   that matters without standing that much higher (by the test for the noise
//   of the run before it, unless it has WalkKpssFloorPoints points or more and
//   shows plain noise about a line itself);
// - inconclusive otherwise: too few samples, a run too short for its noise,
//   or growth at a rate that matters but under the floor so far (a floor
//   never makes a significant growth steady).
SeriesVerdict VerdictOfSeries(const std::vector<Point>& points, Figure figure,
                              const Thresholds& thresholds);

// For a figure too short for its noise: about how many seconds more a
// recording would need, at the noise seen, for the interval of its slope to
// leave the least slope that matters (or the slope seen, where that is
// larger) on one side. The interval narrows as the span to the power 1.5 for
// noise about a line, and as its square root for a random walk. 0 for a
// figure that is not too short for its noise.
double RecordMoreSeconds(const SeriesVerdict& result, Figure figure, const Thresholds& thresholds);

struct FigureSummary {
    Figure figure = Figure::PrivateMemory;
    std::size_t samples = 0;
    double first = 0, last = 0, min = 0, max = 0;
    SeriesVerdict result;
};

struct ProcessSummary {
    std::string name, id;
    std::size_t run = 1; // of processes that had this ID in turn
    std::size_t samples = 0, gaps = 0;
    double start = 0, end = 0; // of the analysed part
    std::array<FigureSummary, FigureCount> figures;
    // Growing if any figure grows, else shrinking if any shrinks, else
    // inconclusive if any is, else steady.
    Verdict verdict = Verdict::Steady;
};

// The analysed points of one figure: samples without gaps, after the warm-up,
// time counted from the first sample.
std::vector<Point> PointsOf(const ProcessLog& process, Figure figure, double skipSeconds);

ProcessSummary Summarise(const ProcessLog& process, const Thresholds& thresholds);

// Growing processes first, then shrinking, inconclusive and steady; by name
// within each.
std::vector<ProcessSummary> SummariseAll(const LogSet& logs, const Thresholds& thresholds);

// Every process's summary in the order of SummariseAll, kept small: the
// summary of a process of fewer lines than MinimumTrendPoints, none of whose
// figures can be judged, is made again each time it is asked for, which costs
// little, while the others are kept whole. So a log of a million one-line
// processes does not hold a million summaries. The logs must outlive it.
class Summaries {
public:
    Summaries() = default;
    Summaries(const LogSet& logs, const Thresholds& thresholds);
    // Summaries made already, in their order, all kept.
    Summaries(std::vector<ProcessSummary> all);

    std::size_t size() const { return order_.size(); }
    bool empty() const { return order_.empty(); }
    ProcessSummary operator[](std::size_t i) const;
    Verdict VerdictAt(std::size_t i) const { return order_[i].verdict; }

private:
    static constexpr std::size_t NotKept = static_cast<std::size_t>(-1);
    struct Entry {
        std::size_t process = 0;    // in logs_
        std::size_t kept = NotKept; // in kept_
        Verdict verdict = Verdict::Steady;
    };
    const LogSet* logs_ = nullptr;
    Thresholds thresholds_;
    std::vector<Entry> order_;
    std::vector<ProcessSummary> kept_;
};

// "+2.1 MiB/h", "+36 handles/h", "-2 threads/h".
std::string HumanSlope(Figure figure, double perHour);
std::string HumanValue(Figure figure, double value);

} // namespace Velkaro::Report
