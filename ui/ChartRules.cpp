#include "ChartRules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace Velkaro::Chart {

double FigureOf(const HistoryPoint& point, Report::Figure figure) {
    const ProcessFigures& f = point.figures;
    switch (figure) {
    case Report::Figure::PrivateMemory:
        return static_cast<double>(f.PrivateMemorySize);
    case Report::Figure::WorkingSet:
        return static_cast<double>(f.WorkingSet);
    case Report::Figure::VirtualSize:
        return static_cast<double>(f.VMemSize);
    case Report::Figure::PeakVirtualSize:
        return static_cast<double>(f.PeakVMemSize);
    case Report::Figure::Threads:
        return f.Threads;
    case Report::Figure::Handles:
        return f.Handles;
    }
    return 0;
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

namespace {

// 1, 2 or 5 times a power of ten, at least raw.
double RoundStep(double raw) {
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * power >= raw) return m * power;
    }
    return 10 * power;
}

double UnitOf(double value, bool bytes) {
    if (!bytes) return 1;
    double unit = 1;
    while (value >= unit * 1024 && unit < 1024.0 * 1024 * 1024 * 1024)
        unit *= 1024;
    return unit;
}

} // namespace

Axis ValueAxis(double hi, bool bytes, int wanted) {
    Axis axis;
    axis.lo = 0;
    if (!(hi > 0)) hi = bytes ? 1024 : 1;
    const double unit = UnitOf(hi, bytes);
    double step = RoundStep(hi / unit / wanted);
    if (!bytes || unit == 1) step = std::max(step, 1.0); // whole counts and bytes
    axis.step = step * unit;
    axis.hi = std::ceil(hi / axis.step) * axis.step;
    if (axis.hi <= hi) axis.hi += axis.step;
    for (double tick = 0; tick <= axis.hi + axis.step / 2; tick += axis.step)
        axis.ticks.push_back(tick);
    return axis;
}

Axis TimeAxis(double lo, double hi, int wanted) {
    Axis axis;
    if (!(hi > lo)) hi = lo + 60;
    axis.lo = lo;
    axis.hi = hi;
    constexpr double steps[] = {1,   2,    5,    10,   15,    30,    60,    120,   300,    600,
                                900, 1800, 3600, 7200, 10800, 21600, 43200, 86400, 172800, 604800};
    axis.step = steps[std::size(steps) - 1];
    for (const double step : steps) {
        if ((hi - lo) / step <= wanted) {
            axis.step = step;
            break;
        }
    }
    // Ticks fall on the local clock: count from local midnight.
    const std::time_t at = static_cast<std::time_t>(lo);
    std::tm local{};
    localtime_r(&at, &local);
    const double offset = static_cast<double>(local.tm_gmtoff);
    double tick = std::ceil((lo + offset) / axis.step) * axis.step - offset;
    for (; tick <= hi; tick += axis.step)
        axis.ticks.push_back(tick);
    return axis;
}

std::string ValueLabel(double value, bool bytes, double step) {
    char text[48];
    if (!bytes) {
        std::snprintf(text, sizeof text, "%.0f", value);
        return text;
    }
    if (value == 0) return "0";
    const char* names[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    const double unit = UnitOf(std::max(value, step), true);
    int index = 0;
    for (double u = unit; u >= 1024; u /= 1024)
        ++index;
    const double shown = value / unit;
    const bool whole = std::fabs(shown - std::round(shown)) < 1e-9;
    std::snprintf(text, sizeof text, whole ? "%.0f %s" : "%.1f %s", shown, names[index]);
    return text;
}

std::string TimeLabel(double seconds, double step) {
    const std::time_t at = static_cast<std::time_t>(std::floor(seconds));
    std::tm local{};
    localtime_r(&at, &local);
    char text[32];
    const std::size_t length =
        std::strftime(text, sizeof text, step < 60 ? "%H:%M:%S" : "%H:%M", &local);
    return std::string(text, length);
}

} // namespace Velkaro::Chart
