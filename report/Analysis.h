// The report's summaries of the processes of a log: for each figure its
// first, last, least and largest value and its verdict (verdict/), by the
// thresholds the report was given.
#pragma once

#include "LogReader.h"
#include "verdict/Verdict.h"

#include <string>
#include <vector>

namespace Velkaro::Report {

// The verdict's own names, as the report has always used them.
using Verdicts::AnalyseTrend;
using Verdicts::Doubt;
using Verdicts::DoubtText;
using Verdicts::EarlierShare;
using Verdicts::LateShare;
using Verdicts::LineFit;
using Verdicts::MinimumTrendPoints;
using Verdicts::NoiseKind;
using Verdicts::NormalTwoSidedP;
using Verdicts::NormalTwoSidedQuantile;
using Verdicts::Point;
using Verdicts::RecentShare;
using Verdicts::ReduceToBuckets;
using Verdicts::SeriesVerdict;
using Verdicts::Trend;
using Verdicts::TrendPoints;
using Verdicts::Verdict;
using Verdicts::VerdictName;

struct Thresholds {
    double alpha = 0.01;                     // significance of the trend
    double minRatePercentPerDay = 10;        // growth per day, % of the median
    double memoryFloorBytes = 1024.0 * 1024; // and more than this over the run for memory
    double handlesFloor = 10;
    double threadsFloor = 2;
    double skipSeconds = 0; // warm-up left out at the start of each process
};

// The bar growth of a figure must clear by the thresholds.
Verdicts::Materiality MaterialityOf(Figure figure, const Thresholds& thresholds);

// The verdict on one series of points in the order their clock stamped them
// (any time origin; judged on their steady times, Verdicts::SteadyTimes), by
// the thresholds for its figure: that of a watch of the series at its last
// point (Verdicts::SeriesWatch), so the report of a finished log says what a
// live watch said at its end.
SeriesVerdict VerdictOfSeries(const std::vector<Point>& points, Figure figure,
                              const Thresholds& thresholds);

// For a figure too short for its noise: about how many seconds more a
// recording would need (Verdicts::RecordMoreSeconds).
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
