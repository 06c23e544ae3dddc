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

// The charts, top to bottom: the report's figures with their titles.
constexpr std::array<ChartSpec, Report::FigureCount> Charts = [] {
    std::array<ChartSpec, Report::FigureCount> charts{};
    for (std::size_t i = 0; i < charts.size(); ++i)
        charts[i] = {Report::AllFigures[i], Report::SpecOf(Report::AllFigures[i]).chartTitle};
    return charts;
}();

double FigureOf(const HistoryPoint& point, Report::Figure figure);

// The figure over the history's points that have figures, in seconds since
// the epoch.
std::vector<Report::Point> SeriesOf(const History& history, Report::Figure figure);

// When the process went, if the history ends with it gone.
std::optional<double> WentAt(const History& history);

// In the charts of a followed name, the moments when one of its processes
// ended, or began after another: the charts show all of the name's processes
// and mark each handover.
struct Handover {
    double time = 0;
    bool began = false; // else the process ended
    std::string id;     // the process's identifier, as its row shows it
};

// A process of a followed name: its history and its row's ID.
struct NamedHistory {
    const History* history = nullptr;
    std::string id;
};

// Every end of the processes' histories, and every beginning but the
// earliest's, in time order (an end before a beginning at the same moment).
std::vector<Handover> Handovers(const std::vector<NamedHistory>& processes);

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
