#include "Analysis.h"
#include "PlainNumber.h"
#include "verdict/Watch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Velkaro::Report {

Verdicts::Materiality MaterialityOf(Figure figure, const Thresholds& thresholds) {
    Verdicts::Materiality bar;
    bar.alpha = thresholds.alpha;
    bar.minRatePercentPerDay = thresholds.minRatePercentPerDay;
    bar.floor = IsMemory(figure)            ? thresholds.memoryFloorBytes
                : figure == Figure::Handles ? thresholds.handlesFloor
                                            : thresholds.threadsFloor;
    bar.count = !IsMemory(figure);
    return bar;
}

SeriesVerdict VerdictOfSeries(const std::vector<Point>& points, Figure figure,
                              const Thresholds& thresholds) {
    return Verdicts::VerdictAtLastLook(points, MaterialityOf(figure, thresholds));
}

double RecordMoreSeconds(const SeriesVerdict& result, Figure figure, const Thresholds& thresholds) {
    return Verdicts::RecordMoreSeconds(result, MaterialityOf(figure, thresholds));
}

std::vector<Point> PointsOf(const ProcessLog& process, Figure figure, double skipSeconds) {
    std::vector<Point> points;
    if (process.samples.empty()) return points;
    points.reserve(process.samples.size());
    const double origin = process.samples.front().time;
    for (const Sample& sample : process.samples) {
        if (sample.IsGap() || sample.time - origin < skipSeconds) continue;
        points.push_back(Point{sample.time - origin, sample.Value(figure)});
    }
    return points;
}

ProcessSummary Summarise(const ProcessLog& process, const Thresholds& thresholds) {
    ProcessSummary summary;
    summary.name = process.name;
    summary.id = process.id;
    summary.run = process.run;
    for (const Sample& sample : process.samples)
        summary.gaps += sample.IsGap() ? 1 : 0;
    // Where the process's lines end, gap lines included: a figure whose points
    // stop well before that has lost its last part.
    const double origin = process.samples.empty() ? 0 : process.samples.front().time;
    const double end = process.samples.empty() ? 0 : process.samples.back().time - origin;
    for (const Figure figure : AllFigures) {
        FigureSummary& out = summary.figures[static_cast<std::size_t>(figure)];
        out.figure = figure;
        const std::vector<Point> points = PointsOf(process, figure, thresholds.skipSeconds);
        out.samples = points.size();
        out.result = VerdictOfSeries(points, figure, thresholds);
        if (points.empty()) continue;
        summary.samples = points.size();
        summary.start = points.front().t;
        summary.end = points.back().t;
        out.first = points.front().value;
        out.last = points.back().value;
        const auto [low, high] =
            std::minmax_element(points.begin(), points.end(),
                                [](const Point& a, const Point& b) { return a.value < b.value; });
        out.min = low->value;
        out.max = high->value;
        const double whole = end - points.front().t;
        // Steady, or flat but not yet for long enough: its missing end says
        // more.
        const bool flat = out.result.verdict == Verdict::Steady ||
                          (out.result.verdict == Verdict::Inconclusive &&
                           out.result.doubt == Doubt::TooEarly && out.result.look >= 0);
        if (flat && end - points.back().t > whole / 4) {
            out.result.verdict = Verdict::Inconclusive;
            out.result.doubt = Doubt::EndMissing;
        }
    }
    const auto any = [&](Verdict verdict) {
        return std::any_of(summary.figures.begin(), summary.figures.end(),
                           [&](const FigureSummary& f) { return f.result.verdict == verdict; });
    };
    summary.verdict = Verdict::Steady;
    for (const Verdict verdict :
         {Verdict::Inconclusive, Verdict::Stopped, Verdict::Shrinking, Verdict::Growing}) {
        if (any(verdict)) summary.verdict = verdict;
    }
    return summary;
}

namespace {

// The report's order: growing first, then shrinking, stopped, inconclusive and
// steady; by name, ID (shorter first) and run within each. Name, ID and run
// tell every process apart, so the order is total and sorting in place keeps
// it stable.
bool InReportOrder(Verdict verdictA, const std::string& nameA, const std::string& idA,
                   std::size_t runA, Verdict verdictB, const std::string& nameB,
                   const std::string& idB, std::size_t runB) {
    if (verdictA != verdictB) return static_cast<int>(verdictA) < static_cast<int>(verdictB);
    if (nameA != nameB) return nameA < nameB;
    if (idA != idB) return idA.size() != idB.size() ? idA.size() < idB.size() : idA < idB;
    return runA < runB;
}

} // namespace

std::vector<ProcessSummary> SummariseAll(const LogSet& logs, const Thresholds& thresholds) {
    std::vector<ProcessSummary> summaries;
    summaries.reserve(logs.processes.size());
    for (const ProcessLog& process : logs.processes)
        summaries.push_back(Summarise(process, thresholds));
    // In place: no buffer of a copy of every summary.
    std::sort(
        summaries.begin(), summaries.end(), [](const ProcessSummary& a, const ProcessSummary& b) {
            return InReportOrder(a.verdict, a.name, a.id, a.run, b.verdict, b.name, b.id, b.run);
        });
    return summaries;
}

Summaries::Summaries(const LogSet& logs, const Thresholds& thresholds)
    : logs_(&logs), thresholds_(thresholds) {
    order_.reserve(logs.processes.size());
    kept_.reserve(static_cast<std::size_t>(
        std::count_if(logs.processes.begin(), logs.processes.end(), [](const ProcessLog& process) {
            return process.samples.size() >= MinimumTrendPoints;
        })));
    for (std::size_t p = 0; p < logs.processes.size(); ++p) {
        const ProcessLog& process = logs.processes[p];
        ProcessSummary summary = Summarise(process, thresholds);
        Entry entry{p, NotKept, summary.verdict};
        if (process.samples.size() >= MinimumTrendPoints) {
            entry.kept = kept_.size();
            kept_.push_back(std::move(summary));
        }
        order_.push_back(entry);
    }
    const auto& processes = logs.processes;
    std::sort(order_.begin(), order_.end(), [&processes](const Entry& a, const Entry& b) {
        const ProcessLog& x = processes[a.process];
        const ProcessLog& y = processes[b.process];
        return InReportOrder(a.verdict, x.name, x.id, x.run, b.verdict, y.name, y.id, y.run);
    });
}

Summaries::Summaries(std::vector<ProcessSummary> all) : kept_(std::move(all)) {
    order_.reserve(kept_.size());
    for (std::size_t i = 0; i < kept_.size(); ++i)
        order_.push_back(Entry{NotKept, i, kept_[i].verdict});
}

ProcessSummary Summaries::operator[](std::size_t i) const {
    const Entry& entry = order_[i];
    if (entry.kept != NotKept) return kept_[entry.kept];
    return Summarise(logs_->processes[entry.process], thresholds_);
}

std::string HumanValue(Figure figure, double value) {
    if (!IsMemory(figure)) {
        return PlainNumber(value, 0, true);
    }
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double magnitude = std::fabs(value);
    int unit = 0;
    while (magnitude >= 1024 && unit < 4) {
        magnitude /= 1024;
        ++unit;
    }
    // Appended part by part: GCC 12 at -O3 takes "-" + a temporary string for
    // an overlapping copy (-Wrestrict) where there is none.
    std::string text = value < 0 ? "-" : "";
    text += PlainNumber(magnitude, unit == 0 ? 0 : 1, true);
    text += ' ';
    text += units[unit];
    return text;
}

std::string HumanSlope(Figure figure, double perHour) {
    const std::string sign = perHour > 0 ? "+" : perHour < 0 ? "-" : "";
    const std::string magnitude = HumanValue(figure, std::fabs(perHour));
    if (IsMemory(figure)) return sign + magnitude + "/h";
    return sign + magnitude + (figure == Figure::Handles ? " handles/h" : " threads/h");
}

} // namespace Velkaro::Report
