#include "ChartRules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace Velkaro::Chart {

double FigureOf(const HistoryPoint& point, Report::Figure figure) {
    return static_cast<double>(point.figures.*Report::SpecOf(figure).member);
}

std::vector<Report::Point> SeriesOf(const History& history, Report::Figure figure) {
    std::vector<Report::Point> series;
    series.reserve(history.Points().size());
    for (const HistoryPoint& point : history.Points()) {
        if (!point.gone) series.push_back({point.time, FigureOf(point, figure)});
    }
    return series;
}

std::optional<double> WentAt(const History& history) {
    const auto& points = history.Points();
    if (points.empty() || !points.back().gone) return std::nullopt;
    auto went = points.rbegin();
    while (std::next(went) != points.rend() && std::next(went)->gone)
        ++went;
    return went->time;
}

std::vector<Handover> Handovers(const std::vector<NamedHistory>& processes) {
    std::vector<Handover> handovers;
    std::optional<double> first;
    for (const NamedHistory& process : processes) {
        const auto& points = process.history->Points();
        if (points.empty()) continue;
        if (!first || points.front().time < *first) first = points.front().time;
    }
    for (const NamedHistory& process : processes) {
        const auto& points = process.history->Points();
        if (points.empty()) continue;
        if (points.front().time > *first)
            handovers.push_back({points.front().time, true, process.id});
        if (const auto went = WentAt(*process.history))
            handovers.push_back({*went, false, process.id});
    }
    std::stable_sort(handovers.begin(), handovers.end(), [](const Handover& a, const Handover& b) {
        return a.time != b.time ? a.time < b.time : (!a.began && b.began);
    });
    return handovers;
}

Caption CaptionOf(const std::vector<Report::Point>& series, Report::Figure figure) {
    Caption caption;
    if (series.size() < Report::MinimumTrendPoints) {
        caption.text = "too few samples";
        return caption;
    }
    // The statistics work on time from the first sample.
    std::vector<Report::Point> points(series);
    const double origin = points.front().t;
    for (Report::Point& point : points)
        point.t -= origin;
    const Report::SeriesVerdict result =
        Report::VerdictOfSeries(points, figure, Report::Thresholds{});
    caption.verdict = result.verdict;
    caption.slopePerSecond = result.trend.slopePerSecond;
    double sumT = 0, sumV = 0;
    for (const Report::Point& point : series) {
        sumT += point.t;
        sumV += point.value;
    }
    caption.meanTime = sumT / static_cast<double>(series.size());
    caption.valueAtMeanTime = sumV / static_cast<double>(series.size());
    const std::string rate = Report::HumanSlope(figure, result.trend.slopePerSecond * 3600);
    switch (result.verdict) {
    case Report::Verdict::Growing:
        caption.text = "growing " + rate;
        caption.drawTrend = true;
        break;
    case Report::Verdict::Shrinking:
        caption.text = "shrinking " + rate;
        caption.drawTrend = true;
        break;
    case Report::Verdict::Stopped:
        caption.text = Report::VerdictName(result.verdict);
        break;
    case Report::Verdict::Steady:
        caption.text = "steady";
        break;
    case Report::Verdict::Inconclusive:
        caption.text = result.doubt == Report::Doubt::FewSamples
                           ? std::string("too few samples")
                           : std::string("inconclusive (") + Report::DoubtText(result.doubt) + ")";
        break;
    }
    return caption;
}

} // namespace Velkaro::Chart
