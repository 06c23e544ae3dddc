#include "Analysis.h"
#include "PlainNumber.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Velkaro::Report {

const char* VerdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::Growing:
        return "growing";
    case Verdict::Shrinking:
        return "shrinking";
    case Verdict::Inconclusive:
        return "inconclusive";
    case Verdict::Steady:
        return "steady";
    }
    return "steady";
}

const char* DoubtText(Doubt doubt) {
    switch (doubt) {
    case Doubt::None:
        return "";
    case Doubt::FewSamples:
        return "too few samples";
    case Doubt::TooNoisy:
        return "too short for its noise";
    case Doubt::EndMissing:
        return "its last part is missing";
    }
    return "";
}

namespace {

double FloorOf(Figure figure, const Thresholds& thresholds) {
    if (IsMemory(figure)) return thresholds.memoryFloorBytes;
    return figure == Figure::Handles ? thresholds.handlesFloor : thresholds.threadsFloor;
}

double MedianOf(std::vector<double> values) {
    if (values.empty()) return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

} // namespace

SeriesVerdict VerdictOfSeries(const std::vector<Point>& points, Figure figure,
                              const Thresholds& thresholds) {
    SeriesVerdict out;
    std::vector<double> values;
    values.reserve(points.size());
    double first = 0, last = 0;
    for (const Point& point : points) {
        if (!std::isfinite(point.t) || !std::isfinite(point.value)) continue;
        if (values.empty()) first = point.t;
        last = point.t;
        values.push_back(point.value);
    }
    out.median = MedianOf(std::move(values));
    out.span = last - first;
    out.trend = AnalyseTrend(points);
    if (out.trend.samples < MinimumTrendPoints || !(out.span > 0)) return out;

    const double slope = out.trend.slopePerSecond;
    out.growth = slope * out.span;
    const double scale = std::fabs(out.median);
    out.ratePerDay = scale > 0 ? slope * 86400 / scale * 100 : 0;
    // The least slope that matters: the share of the median per day, and the
    // floor over the whole run.
    const double material = std::max(thresholds.minRatePercentPerDay / 100 * scale / 86400,
                                     FloorOf(figure, thresholds) / out.span);
    const double reach = NormalTwoSidedQuantile(thresholds.alpha) * out.trend.standardError;
    out.upperPerHour = (slope + reach) * 3600;
    const bool significant = out.trend.p < thresholds.alpha;
    if (significant && std::fabs(slope) >= material && std::fabs(slope) > 0) {
        out.verdict = slope > 0 ? Verdict::Growing : Verdict::Shrinking;
        out.doubt = Doubt::None;
    } else if (slope + reach >= material) {
        out.verdict = Verdict::Inconclusive;
        out.doubt = Doubt::TooNoisy;
    } else {
        out.verdict = Verdict::Steady;
        out.doubt = Doubt::None;
    }
    return out;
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
        if (out.result.verdict == Verdict::Steady && end - points.back().t > whole / 4) {
            out.result.verdict = Verdict::Inconclusive;
            out.result.doubt = Doubt::EndMissing;
        }
    }
    const auto any = [&](Verdict verdict) {
        return std::any_of(summary.figures.begin(), summary.figures.end(),
                           [&](const FigureSummary& f) { return f.result.verdict == verdict; });
    };
    summary.verdict = Verdict::Steady;
    for (const Verdict verdict : {Verdict::Inconclusive, Verdict::Shrinking, Verdict::Growing}) {
        if (any(verdict)) summary.verdict = verdict;
    }
    return summary;
}

std::vector<ProcessSummary> SummariseAll(const LogSet& logs, const Thresholds& thresholds) {
    std::vector<ProcessSummary> summaries;
    summaries.reserve(logs.processes.size());
    for (const ProcessLog& process : logs.processes)
        summaries.push_back(Summarise(process, thresholds));
    // Name, ID and run tell every process apart, so the order is total and
    // sorting in place (no buffer of a copy of every summary) keeps it stable.
    std::sort(summaries.begin(), summaries.end(),
              [](const ProcessSummary& a, const ProcessSummary& b) {
                  if (a.verdict != b.verdict)
                      return static_cast<int>(a.verdict) < static_cast<int>(b.verdict);
                  if (a.name != b.name) return a.name < b.name;
                  if (a.id != b.id)
                      return a.id.size() != b.id.size() ? a.id.size() < b.id.size() : a.id < b.id;
                  return a.run < b.run;
              });
    return summaries;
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
    return (value < 0 ? "-" : "") + PlainNumber(magnitude, unit == 0 ? 0 : 1, true) + " " +
           units[unit];
}

std::string HumanSlope(Figure figure, double perHour) {
    const std::string sign = perHour > 0 ? "+" : perHour < 0 ? "-" : "";
    const std::string magnitude = HumanValue(figure, std::fabs(perHour));
    if (IsMemory(figure)) return sign + magnitude + "/h";
    return sign + magnitude + (figure == Figure::Handles ? " handles/h" : " threads/h");
}

} // namespace Velkaro::Report
