// The picture of one process's six figures over time, laid out as plain data:
// the panels, the shared time axis with its clock ticks, each value axis on
// round steps, each figure's line in pixels, its trend line and what
// velkaro-report says of it, and the marks where a process went or the next
// of its name began. Painters (SVG for the HTML report, QPainter, GDI) only
// draw what is here; none of them computes a position, a verdict or a colour
// of its own, so the three pictures agree.
#pragma once

#include "Analysis.h"
#include "ChartAxes.h"
#include "LogReader.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Velkaro::Report {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// The colours of the picture's own marks. Text, grid lines and frames are
// drawn in the painter's own palette (the desktop's, or the page's).
constexpr Rgb SeriesColour{30, 90, 180};
constexpr Rgb OtherColour{140, 160, 190}; // the other processes of a followed name
constexpr Rgb MarkerColour{120, 120, 120};
// The two runs of a comparison: their lines, and their trend lines a shade
// darker.
constexpr Rgb BeforeColour{34, 68, 102};
constexpr Rgb BeforeTrendColour{17, 34, 51};
constexpr Rgb AfterColour{224, 123, 0};
constexpr Rgb AfterTrendColour{160, 64, 0};

// A verdict's colour: its caption and its trend line.
Rgb VerdictColour(Verdict verdict);

struct Pixel {
    double x = 0, y = 0;
};

struct Box {
    double left = 0, top = 0, right = 0, bottom = 0;
};

// A tick of an axis: its value (seconds since the epoch for time), its label
// and where its grid line lies (x for time, y for values).
struct Tick {
    double value = 0;
    std::string label;
    double pixel = 0;
};

// What a panel says over itself: "growing +2.1 MiB/h", "steady", "too few
// samples", "inconclusive (its last part is missing)", ...
struct Caption {
    std::string text;
    Verdict verdict = Verdict::Inconclusive;
    Rgb colour;
};

// Where a process went ("---", a solid line), or where the next process of a
// followed name began (its ID, a dashed line).
struct Marker {
    double time = 0;
    double x = 0;
    bool began = false;
    std::string label;
    double labelX = 0;  // the label's left end
    double labelDy = 0; // its baseline below the top of each panel
};

struct Panel {
    Figure figure = Figure::PrivateMemory;
    std::string title; // "Private memory"
    Box plot;          // the frame; every line of the panel lies within
    Pixel titleAt;     // the title's baseline start; the caption follows it
    Caption caption;
    SeriesVerdict result; // what velkaro-report says of the figure, its rate included
    Axis values;
    std::vector<Tick> valueTicks;
    // The figure, one line per run without gaps; a run of one point is a dot.
    std::vector<std::vector<Pixel>> series;
    std::vector<std::vector<Pixel>> others;
    // Over a growing or shrinking figure: the report's rate through the
    // centre of the points it was fitted on, from the first analysed point
    // to the last.
    std::optional<std::pair<Pixel, Pixel>> trend;
    // A comparison of two runs: each run's lines and trend lines, in its
    // colours, over the time since each process started.
    struct RunLines {
        std::string kind; // "before" or "after"
        Rgb colour, trendColour;
        std::vector<std::vector<Pixel>> series;
        std::vector<std::pair<Pixel, Pixel>> trends;
    };
    std::vector<RunLines> runs;
};

struct Layout {
    double width = 0, height = 0; // of the whole, or of each panel when separate
    bool separate = false;
    Axis time;
    std::vector<Tick> timeTicks; // their lines cross every panel
    double timeLabelY = 0;       // the labels' baseline, centred on their tick
    // Where the times are only line order: the span, at the right end of the
    // time axis, in place of ticks.
    std::string spanLabel;
    std::vector<Marker> markers;
    std::vector<Panel> panels; // top to bottom
};

struct ChartStyle {
    // Of the whole picture, the panels stacked over one time axis; or, when
    // separate, of each panel, a picture of its own with the time labels
    // under it.
    double width = 440, height = 170;
    bool separate = false;
    double lineHeight = 14; // of the text
    // The width of a label in pixels; empty: lineHeight * 0.6 a character.
    std::function<double(std::string_view)> textWidth;
    double roomAfter = 0;         // share of the span left free after the newest sample
    std::size_t maxPoints = 1500; // of a line: longer ones are thinned
};

// The HTML report's charts: a picture of 440 x 170 for each figure.
ChartStyle ReportChartStyle();

// A live chart: stacked panels in a window of this size, with a little room
// after the newest sample for the mark of a process that went.
ChartStyle WindowChartStyle(double width, double height, double lineHeight,
                            std::function<double(std::string_view)> textWidth);

struct ChartInput {
    const ProcessLog& process;
    const Thresholds& thresholds;
    // Its verdicts where the caller has them already (the report); else they
    // are worked out here, by the report's own rules.
    const ProcessSummary* summary = nullptr;
    // A followed name: the processes of the name (this one among them or
    // not) are drawn together, and every handover marked.
    bool followed = false;
    std::vector<const ProcessLog*> others = {};
    bool timesFromOrder = false;
};

Layout LayOutChart(const ChartInput& input, const ChartStyle& style);

// One process of a run in a comparison: its points on the time since it
// started, and its trend line, value = intercept + slopePerSecond * t, drawn
// from its first point to its last.
struct ComparedProcess {
    std::vector<Point> points;
    double slopePerSecond = 0, intercept = 0;
};

struct ComparedRun {
    std::string kind; // "before" or "after"
    Rgb colour, trendColour;
    std::vector<ComparedProcess> processes;
};

// One figure of the processes of one name in two runs: one panel, with
// the time since each process started on its axis.
struct ComparisonChartInput {
    Figure figure = Figure::PrivateMemory;
    Caption caption;
    std::vector<ComparedRun> runs;
};

Layout LayOutComparison(const ComparisonChartInput& input, const ChartStyle& style);

// "Private memory", "Threads", ...
std::string PanelTitle(Figure figure);

// What a panel says of a figure, from the report's verdict on it.
Caption CaptionOf(const SeriesVerdict& result, Figure figure);

// When the process went: the first of the gap lines its log ends with.
std::optional<double> WentAt(const ProcessLog& process);

struct Handover {
    double time = 0;
    bool began = false; // else the process ended
    std::string id;
};

// Every end of the processes' logs, and every beginning but the earliest's,
// in time order (an end before a beginning at the same moment).
std::vector<Handover> Handovers(const std::vector<const ProcessLog*>& processes);

} // namespace Velkaro::Report
