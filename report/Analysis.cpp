#include "Analysis.h"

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
    case Verdict::Steady:
        return "steady";
    }
    return "steady";
}

std::vector<Point> PointsOf(const ProcessLog& process, Figure figure, double skipSeconds) {
    std::vector<Point> points;
    if (process.samples.empty()) return points;
    const double origin = process.samples.front().time;
    for (const Sample& sample : process.samples) {
        if (sample.gap || sample.time - origin < skipSeconds) continue;
        points.push_back(
            Point{sample.time - origin, sample.values[static_cast<std::size_t>(figure)]});
    }
    return points;
}

namespace {

double FloorOf(Figure figure, const Thresholds& thresholds) {
    if (IsMemory(figure)) return thresholds.memoryFloorBytes;
    return figure == Figure::Handles ? thresholds.handlesFloor : thresholds.threadsFloor;
}

} // namespace

ProcessSummary Summarise(const ProcessLog& process, const Thresholds& thresholds) {
    ProcessSummary summary;
    summary.name = process.name;
    summary.id = process.id;
    for (const Sample& sample : process.samples)
        summary.gaps += sample.gap ? 1 : 0;
    for (const Figure figure : AllFigures) {
        FigureSummary& out = summary.figures[static_cast<std::size_t>(figure)];
        out.figure = figure;
        const std::vector<Point> points = PointsOf(process, figure, thresholds.skipSeconds);
        out.samples = points.size();
        if (points.empty()) continue;
        summary.samples = points.size();
        summary.start = points.front().t;
        summary.end = points.back().t;
        std::vector<double> values;
        values.reserve(points.size());
        for (const Point& point : points)
            values.push_back(point.value);
        out.first = values.front();
        out.last = values.back();
        out.min = *std::min_element(values.begin(), values.end());
        out.max = *std::max_element(values.begin(), values.end());
        std::nth_element(values.begin(),
                         values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2),
                         values.end());
        out.median = values[values.size() / 2];
        out.trend = AnalyseTrend(points);
        out.growth = out.trend.slopePerSecond * (points.back().t - points.front().t);
        const bool significant = out.trend.samples >= 3 && out.trend.p < thresholds.alpha;
        const bool material =
            std::fabs(out.growth) >= thresholds.minGrowthPercent / 100 * std::fabs(out.median) &&
            std::fabs(out.growth) > FloorOf(figure, thresholds);
        if (significant && material)
            out.verdict = out.growth > 0 ? Verdict::Growing : Verdict::Shrinking;
    }
    const auto any = [&](Verdict verdict) {
        return std::any_of(summary.figures.begin(), summary.figures.end(),
                           [&](const FigureSummary& f) { return f.verdict == verdict; });
    };
    summary.verdict = any(Verdict::Growing)     ? Verdict::Growing
                      : any(Verdict::Shrinking) ? Verdict::Shrinking
                                                : Verdict::Steady;
    return summary;
}

std::vector<ProcessSummary> SummariseAll(const LogSet& logs, const Thresholds& thresholds) {
    std::vector<ProcessSummary> summaries;
    for (const ProcessLog& process : logs.processes)
        summaries.push_back(Summarise(process, thresholds));
    std::stable_sort(
        summaries.begin(), summaries.end(), [](const ProcessSummary& a, const ProcessSummary& b) {
            if (a.verdict != b.verdict)
                return static_cast<int>(a.verdict) < static_cast<int>(b.verdict);
            if (a.name != b.name) return a.name < b.name;
            return a.id.size() != b.id.size() ? a.id.size() < b.id.size() : a.id < b.id;
        });
    return summaries;
}

std::string HumanValue(Figure figure, double value) {
    char text[64];
    if (!IsMemory(figure)) {
        std::snprintf(text, sizeof text, "%.0f", value);
        return text;
    }
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double magnitude = std::fabs(value);
    int unit = 0;
    while (magnitude >= 1024 && unit < 4) {
        magnitude /= 1024;
        ++unit;
    }
    std::snprintf(text, sizeof text, unit == 0 ? "%s%.0f %s" : "%s%.1f %s", value < 0 ? "-" : "",
                  magnitude, units[unit]);
    return text;
}

std::string HumanSlope(Figure figure, double perHour) {
    const std::string sign = perHour > 0 ? "+" : perHour < 0 ? "-" : "";
    const std::string magnitude = HumanValue(figure, std::fabs(perHour));
    if (IsMemory(figure)) return sign + magnitude + "/h";
    return sign + magnitude + (figure == Figure::Handles ? " handles/h" : " threads/h");
}

} // namespace Velkaro::Report
