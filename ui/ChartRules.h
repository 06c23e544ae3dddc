// The rules of the chart window that need no widgets: which series it draws,
// their axes and labels, and what it says over each chart. The verdict is the
// one velkaro-report gives on the same series.
#pragma once

#include "report/Analysis.h"
#include "report/ChartAxes.h"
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

} // namespace Velkaro::Chart
