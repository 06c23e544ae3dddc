// The rules of the chart window that need no widgets: which series it draws,
// their axes and labels, and what it says over each chart. The verdict is the
// one velkaro-report gives on the same series.
#pragma once

#include "report/Analysis.h"
#include "watch/History.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Velkaro::Chart {

struct ChartSpec {
    Report::Figure figure;
    std::string_view title;
};

// The six charts, top to bottom.
constexpr std::array<ChartSpec, 6> Charts{{
    {Report::Figure::PrivateMemory, "Private memory"},
    {Report::Figure::WorkingSet, "Working set"},
    {Report::Figure::VirtualSize, "Virtual size"},
    {Report::Figure::PeakVirtualSize, "Peak virtual size"},
    {Report::Figure::Threads, "Threads"},
    {Report::Figure::Handles, "Handles"},
}};

double FigureOf(const HistoryPoint& point, Report::Figure figure);

// The figure over the history's points that have figures, in seconds since
// the epoch.
std::vector<Report::Point> SeriesOf(const History& history, Report::Figure figure);

// When the process went, if the history ends with it gone.
std::optional<double> WentAt(const History& history);

// What a chart says over itself and the trend line it draws.
struct Caption {
    std::string text; // "growing +2.1 MiB/h", "steady", "shrinking -3 handles/h", ...
    Report::Verdict verdict = Report::Verdict::Inconclusive;
    bool drawTrend = false;
    double slopePerSecond = 0;
    double valueAtMeanTime = 0; // the trend line passes through the mean time here
    double meanTime = 0;
};

// The verdict on a series as velkaro-report gives it with its default
// thresholds; "too few samples" until there are enough to test.
Caption CaptionOf(const std::vector<Report::Point>& series, Report::Figure figure);

// Ticks for an axis from lo to hi: a few round steps.
struct Axis {
    double lo = 0, hi = 1;
    std::vector<double> ticks;
    double step = 1;
};
// Values: steps of 1, 2 or 5 times a power of ten of the unit the largest
// value is shown in (bytes in binary units, counts as they are); the axis
// starts at zero.
Axis ValueAxis(double hi, bool bytes, int wanted = 4);
// Time: steps of whole seconds, minutes, hours or days that fall on the clock.
Axis TimeAxis(double lo, double hi, int wanted = 5);

// "0", "512 KiB", "1.5 GiB", "40".
std::string ValueLabel(double value, bool bytes, double step);
// Local time of day, "14:05" or with seconds "14:05:30" when the step is
// shorter than a minute.
std::string TimeLabel(double seconds, double step);

} // namespace Velkaro::Chart
