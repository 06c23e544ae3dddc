/*
 * Turns process logs, or the points of two compared runs, into a Layout of pixels. LayOutChart and
 * LayOutComparison work in the same order: find the range of the data, make the axes, measure the
 * value labels, fix the frame, and only then map times and values to pixels. That order matters,
 * because the widest label sets the left margin and each x depends on it. WentAt, Handovers,
 * CaptionOf, Centre and Lines supply the marks, captions, trend centre and broken lines that
 * LayOutChart puts together.
 */
#include "ChartLayout.h"

#include "Render.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace Velkaro::Report {

// The return after the switch gives black for a value outside the listed verdicts. CaptionOf
// stores this colour in the caption, and the SVG painter takes the trend line's colour from there.
Rgb VerdictColour(Verdict verdict) {
    switch (verdict) {
    case Verdict::Growing:
        return {190, 30, 30};
    case Verdict::Shrinking:
        return {0, 102, 204};
    case Verdict::Steady:
        return {30, 120, 30};
    case Verdict::Stopped:
        return {85, 85, 85};
    case Verdict::Inconclusive:
        return {170, 102, 0};
    }
    return {};
}

// Size, free room and maxPoints stay at the defaults of ChartStyle. By this width rule "49.5 MiB",
// 8 characters, measures 52 px.
ChartStyle ReportChartStyle() {
    ChartStyle style;
    style.separate = true;
    style.lineHeight = 13;
    // The page's 11 px digits are about 6.5 px wide.
    style.textWidth = [](std::string_view text) { return 6.5 * static_cast<double>(text.size()); };
    return style;
}

ChartStyle WindowChartStyle(double width, double height, double lineHeight,
                            std::function<double(std::string_view)> textWidth) {
    ChartStyle style;
    style.width = width;
    style.height = height;
    style.lineHeight = lineHeight;
    style.textWidth = std::move(textWidth);
    // A span of 3600 s asks for a time axis of 3744 s, so the newest sample stops short of the
    // right edge.
    style.roomAfter = 0.04;
    return style;
}

std::string PanelTitle(Figure figure) {
    return std::string(SpecOf(figure).chartTitle);
}

Caption CaptionOf(const SeriesVerdict& result, Figure figure) {
    Caption caption;
    caption.verdict = result.verdict;
    caption.colour = VerdictColour(result.verdict);
    // The middle of the interval that decided the verdict.
    const std::string rate = HumanSlope(figure, (result.lowerPerHour + result.upperPerHour) / 2);
    switch (result.verdict) {
    case Verdict::Growing:
        caption.text = "growing " + rate;
        break;
    case Verdict::Shrinking:
        caption.text = "shrinking " + rate;
        break;
    case Verdict::Stopped:
    case Verdict::Steady:
        caption.text = VerdictName(result.verdict);
        break;
    case Verdict::Inconclusive:
        // These two doubts are the whole caption by themselves; other doubts stand in brackets
        // after "inconclusive". The first branch is turned into a string so that both sides of the
        // choice have one type.
        caption.text = result.doubt == Doubt::FewSamples || result.doubt == Doubt::TooEarly
                           ? std::string(DoubtText(result.doubt))
                           : std::string("inconclusive (") + DoubtText(result.doubt) + ")";
        break;
    }
    return caption;
}

// Walks back from the newest sample while the one before it is a gap too. With samples at 10 and
// 20 and gaps at 30 and 40 the answer is 30. A gap in the middle of the log does not count: when
// the last sample is no gap, or there are no samples, nothing is returned. A log of gaps alone
// gives the time of its first.
std::optional<double> WentAt(const ProcessLog& process) {
    const auto& samples = process.samples;
    if (samples.empty() || !samples.back().IsGap()) return std::nullopt;
    auto went = samples.rbegin();
    while (std::next(went) != samples.rend() && std::next(went)->IsGap())
        ++went;
    return went->time;
}

// Takes two passes, since the processes may come in any order: the first finds the earliest start,
// the second collects the marks. Processes that share the earliest start get no beginning, because
// the comparison is strict. Empty logs are skipped in both passes, so first is set whenever the
// second pass reads it. The pointers must not be null.
std::vector<Handover> Handovers(const std::vector<const ProcessLog*>& processes) {
    std::vector<Handover> handovers;
    std::optional<double> first;
    for (const ProcessLog* process : processes) {
        if (process->samples.empty()) continue;
        if (!first || process->samples.front().time < *first) first = process->samples.front().time;
    }
    for (const ProcessLog* process : processes) {
        if (process->samples.empty()) continue;
        if (process->samples.front().time > *first)
            handovers.push_back({process->samples.front().time, true, process->id});
        if (const auto went = WentAt(*process)) handovers.push_back({*went, false, process->id});
    }
    // At equal times an end sorts before a beginning, so a handover reads old process first; two
    // marks of the same kind keep the order of the input.
    std::stable_sort(handovers.begin(), handovers.end(), [](const Handover& a, const Handover& b) {
        return a.time != b.time ? a.time < b.time : (!a.began && b.began);
    });
    return handovers;
}

namespace {

// The analysed points' centre, as the trend was fitted on them: the points
// reduced as the trend's test reduces them.
Pixel Centre(const std::vector<Point>& analysed) {
    // The Pixel returned holds a time and a value in the units of the points, not pixels;
    // LayOutChart converts it later. Centring all the analysed points instead of the reduced ones
    // could shift the trend line off the fit.
    const std::vector<Point> fitted = ReduceToBuckets(analysed, TrendPoints);
    double t = 0, v = 0;
    for (const Point& point : fitted) {
        t += point.t;
        v += point.value;
    }
    // At least 1, so that no points give {0, 0} instead of a division by zero.
    const auto n = static_cast<double>(std::max<std::size_t>(fitted.size(), 1));
    return {t / n, v / n};
}

// The samples of a process as lines of at most maxPoints points, broken at
// gaps: every stride-th sample, a stride with a gap in it breaking the line.
template <class ToPixel>
std::vector<std::vector<Pixel>> Lines(const ProcessLog& process, Figure figure,
                                      std::size_t maxPoints, const ToPixel& toPixel) {
    // Starting with one empty line keeps lines.back() valid throughout. A gap opens a new line
    // only if the current one has points, so several gaps in a row leave no empty lines between,
    // and the last one is dropped at the end if nothing followed it.
    std::vector<std::vector<Pixel>> lines(1);
    const auto& samples = process.samples;
    // Rounded up, so that the limit holds: 4000 samples with a maxPoints of 1500 give a stride of
    // 3 and 1334 points, where rounding down would give 2 and 2000 points. The inner max avoids
    // dividing by a maxPoints of 0.
    const std::size_t stride = std::max<std::size_t>(1, (samples.size() + maxPoints - 1) /
                                                            std::max<std::size_t>(maxPoints, 1));
    for (std::size_t i = 0; i < samples.size(); i += stride) {
        bool gap = false;
        // Looks at the skipped samples too, or thinning would hide a gap: with a stride of 3, a
        // gap at index 4 drops the point at index 3 and breaks the line there.
        for (std::size_t k = i; k < std::min(i + stride, samples.size()); ++k)
            gap = gap || samples[k].IsGap();
        if (gap) {
            if (!lines.back().empty()) lines.emplace_back();
            continue;
        }
        lines.back().push_back(toPixel(samples[i].time, samples[i].Value(figure)));
    }
    if (lines.back().empty()) lines.pop_back();
    return lines;
}

} // namespace

// Makes one panel and always marks the layout as separate, whatever the style says, so the time
// labels are placed for a picture of its own. The free room of the style is not used here, and
// there are no markers. The trend lines come ready as intercept and slope, so nothing is fitted.
Layout LayOutComparison(const ComparisonChartInput& input, const ChartStyle& style) {
    Layout layout;
    layout.width = style.width;
    layout.height = style.height;
    layout.separate = true;
    const double lh = style.lineHeight;
    const auto textWidth = [&](std::string_view text) {
        return style.textWidth ? style.textWidth(text)
                               : lh * 0.6 * static_cast<double>(text.size());
    };
    double span = 0, low = 0, high = 0;
    bool any = false;
    for (const ComparedRun& run : input.runs) {
        for (const ComparedProcess& process : run.processes) {
            for (const Point& point : process.points) {
                span = std::max(span, point.t);
                // The first point replaces the starting 0 instead of being compared with it;
                // otherwise values from 500 to 600 would stretch the axis down to 0.
                low = any ? std::min(low, point.value) : point.value;
                high = any ? std::max(high, point.value) : point.value;
                any = true;
            }
        }
    }
    // At least one second, so that no points, or only points at time 0, still ask for an axis with
    // a length; xOf divides by it.
    layout.time = ElapsedAxis(std::max(span, 1.0));
    const bool bytes = IsMemory(input.figure);
    Panel panel;
    panel.figure = input.figure;
    panel.title = PanelTitle(input.figure);
    panel.caption = input.caption;
    panel.values = ValueAxis(low, high, bytes, 4);
    std::vector<std::string> labels;
    double widest = 0;
    // The labels are made before the frame, as their width decides where it starts, and are kept
    // so that labels[k] goes with axis.ticks[k] below.
    for (const double tick : panel.values.ticks) {
        labels.push_back(ValueLabel(tick, panel.values, bytes));
        widest = std::max(widest, textWidth(labels.back()));
    }
    const double left = std::max(70.0, 10 + widest), right = style.width - 10;
    panel.plot = {left, 22, right, style.height - 24};
    panel.titleAt = {left, panel.plot.top - 8};
    layout.timeLabelY = style.height - 6;
    const Axis& time = layout.time;
    const Axis& axis = panel.values;
    const Box& plot = panel.plot;
    // Linear from the axis to the frame: with an axis from 0 to 3600, left 70 and right 430, t =
    // 900 falls on 160.
    const auto xOf = [&](double t) {
        return left + (t - time.lo) / (time.hi - time.lo) * (right - left);
    };
    // Counted up from the bottom, since y grows downwards: in a frame from 22 to 146 the middle of
    // the axis falls on 84.
    const auto yOf = [&](double v) {
        return plot.bottom - (v - axis.lo) / (axis.hi - axis.lo) * (plot.bottom - plot.top);
    };
    for (const double tick : time.ticks)
        layout.timeTicks.push_back({tick, ElapsedLabel(tick, time), xOf(tick)});
    for (std::size_t k = 0; k < axis.ticks.size(); ++k)
        panel.valueTicks.push_back({axis.ticks[k], labels[k], yOf(axis.ticks[k])});
    for (const ComparedRun& run : input.runs) {
        Panel::RunLines lines{run.kind, run.colour, run.trendColour, {}, {}};
        for (const ComparedProcess& process : run.processes) {
            const auto& points = process.points;
            if (points.empty()) continue;
            // The same thinning as in Lines, but without a search for gaps: a process here is one
            // unbroken line. The last point may be thinned away, while the trend still reaches to
            // it.
            const std::size_t stride =
                std::max<std::size_t>(1, (points.size() + style.maxPoints - 1) /
                                             std::max<std::size_t>(style.maxPoints, 1));
            std::vector<Pixel> line;
            for (std::size_t i = 0; i < points.size(); i += stride)
                line.push_back({xOf(points[i].t), yOf(points[i].value)});
            lines.series.push_back(std::move(line));
            const auto at = [&](double t) {
                return Pixel{xOf(t), yOf(process.intercept + process.slopePerSecond * t)};
            };
            if (points.size() >= 2)
                lines.trends.emplace_back(at(points.front().t), at(points.back().t));
        }
        panel.runs.push_back(std::move(lines));
    }
    // Comes last, because axis, plot and yOf refer into panel, which is left empty by the move.
    layout.panels.push_back(std::move(panel));
    return layout;
}

// Time and value axes cover every process drawn, but the verdicts, captions and trends concern
// input.process alone. The vectors values and frames are filled in the order of AllFigures, and
// the panel loop reads them by the same index.
Layout LayOutChart(const ChartInput& input, const ChartStyle& style) {
    Layout layout;
    layout.width = style.width;
    layout.height = style.height;
    layout.separate = style.separate;
    const double lh = style.lineHeight;
    const auto textWidth = [&](std::string_view text) {
        return style.textWidth ? style.textWidth(text)
                               : lh * 0.6 * static_cast<double>(text.size());
    };

    // Everything drawn: this process and the others of a followed name.
    std::vector<const ProcessLog*> drawn{&input.process};
    // This process stays at index 0 and is skipped by address among the others, so it is not drawn
    // twice. The panel loop relies on this when it takes the others from index 1.
    if (input.followed) {
        for (const ProcessLog* other : input.others) {
            if (other != &input.process) drawn.push_back(other);
        }
    }
    // Reads only the first and last sample of each log, so the samples must be in time order. Gaps
    // count here, which keeps the mark of a process that went within the axis.
    std::optional<double> start, end;
    for (const ProcessLog* process : drawn) {
        if (process->samples.empty()) continue;
        start =
            std::min(start.value_or(process->samples.front().time), process->samples.front().time);
        end = std::max(end.value_or(process->samples.back().time), process->samples.back().time);
    }
    const double lo = start.value_or(0);
    const double span = std::max(end.value_or(lo) - lo, 1.0);
    layout.time = TimeAxis(lo, lo + span * (1 + style.roomAfter));
    // Without ticks the panels get no vertical grid lines either. The label gives the plain length
    // of the data, without the free room or the one-second minimum used for the axis.
    if (input.timesFromOrder) {
        layout.time.ticks.clear();
        layout.spanLabel = SpanText(end.value_or(lo) - lo);
    }

    // The verdicts: the caller's, or the report's own on this process.
    const ProcessSummary summary =
        input.summary != nullptr ? *input.summary : Summarise(input.process, input.thresholds);

    // The value axes first: the widest of their labels sets the left margin
    // that all panels share with the time axis.
    struct Values {
        Axis axis;
        std::vector<std::string> labels;
    };
    std::vector<Values> values;
    double widest = 0;
    // Gap samples are left out of the range, and the other processes are counted in it, so that
    // their lines fit the same axis.
    for (const Figure figure : AllFigures) {
        double low = 0, high = 0;
        bool any = false;
        for (const ProcessLog* process : drawn) {
            for (const Sample& sample : process->samples) {
                if (sample.IsGap()) continue;
                const double v = sample.Value(figure);
                low = any ? std::min(low, v) : v;
                high = any ? std::max(high, v) : v;
                any = true;
            }
        }
        Values v{ValueAxis(low, high, IsMemory(figure), 3), {}};
        for (const double tick : v.axis.ticks) {
            v.labels.push_back(ValueLabel(tick, v.axis, IsMemory(figure)));
            widest = std::max(widest, textWidth(v.labels.back()));
        }
        values.push_back(std::move(v));
    }

    // The panels' frames.
    double left = 0, right = 0;
    std::vector<Box> frames;
    // Separate pictures each have their own coordinates, so all of them get the same frame.
    if (style.separate) {
        left = std::max(70.0, 10 + widest);
        right = style.width - 10;
        const Box frame{left, 22, right, style.height - 24};
        frames.assign(AllFigures.size(), frame);
        layout.timeLabelY = style.height - 6;
    } else {
        left = widest + lh;
        right = style.width - lh;
        const double band = lh + 4; // the time labels
        // The height left after the time labels is shared equally. With six figures, a height of
        // 622 and a line height of 14, a slot is 100: the first frame runs from 20 to 98 and the
        // second starts at 120, with the title in the space above each. In a very low window the
        // bottom would rise above the top (at a height of 100, 11 against 20), so a frame keeps at
        // least 1 pixel.
        const double slot = (style.height - band - 4) / static_cast<double>(AllFigures.size());
        for (std::size_t i = 0; i < AllFigures.size(); ++i) {
            const double top = 4 + static_cast<double>(i) * slot + lh + 2;
            frames.push_back(
                {left, top, right, std::max(top + 1, 4 + static_cast<double>(i + 1) * slot - 6)});
        }
        layout.timeLabelY = style.height - 4;
    }
    const auto xOf = [&](double t) {
        return left + (t - layout.time.lo) / (layout.time.hi - layout.time.lo) * (right - left);
    };
    for (const double tick : layout.time.ticks)
        layout.timeTicks.push_back({tick, TimeLabel(tick, layout.time), xOf(tick)});

    // Where a process went, or the next of a followed name began.
    std::vector<Handover> marks;
    if (input.followed) {
        marks = Handovers(drawn);
    } else if (const auto went = WentAt(input.process)) {
        marks.push_back({*went, false, input.process.id});
    }
    for (const Handover& mark : marks) {
        Marker marker;
        marker.time = mark.time;
        marker.x = xOf(mark.time);
        marker.began = mark.began;
        marker.label = mark.began ? mark.id : "---";
        const double w = textWidth(marker.label);
        // The label moves to the left of its line when it would reach the right edge: with right
        // at 430, x at 420 and a width of 19.5, it would end at 442.5, so it starts at 397.5.
        marker.labelX = marker.x + 3 + w < right ? marker.x + 3 : marker.x - 3 - w;
        // Beginnings sit one text line lower than ends, so the two labels of a handover at one
        // moment do not overlap.
        marker.labelDy = lh * (mark.began ? 2 : 1);
        layout.markers.push_back(std::move(marker));
    }

    for (std::size_t i = 0; i < AllFigures.size(); ++i) {
        const Figure figure = AllFigures[i];
        Panel panel;
        panel.figure = figure;
        panel.title = PanelTitle(figure);
        panel.plot = frames[i];
        panel.titleAt = {left, panel.plot.top - (style.separate ? 8 : 4)};
        // Indexed by the figure's own enum value, not by its place i in AllFigures.
        panel.result = summary.figures[static_cast<std::size_t>(figure)].result;
        panel.caption = CaptionOf(panel.result, figure);
        panel.values = values[i].axis;
        const Axis& axis = panel.values;
        const Box& plot = panel.plot;
        const auto yOf = [&](double v) {
            return plot.bottom - (v - axis.lo) / (axis.hi - axis.lo) * (plot.bottom - plot.top);
        };
        for (std::size_t k = 0; k < axis.ticks.size(); ++k)
            panel.valueTicks.push_back({axis.ticks[k], values[i].labels[k], yOf(axis.ticks[k])});
        const auto toPixel = [&](double t, double v) { return Pixel{xOf(t), yOf(v)}; };
        panel.series = Lines(input.process, figure, style.maxPoints, toPixel);
        for (std::size_t k = 1; k < drawn.size(); ++k) {
            // The lines of all other processes go into one list; which process a line belongs to
            // is not kept.
            for (auto& line : Lines(*drawn[k], figure, style.maxPoints, toPixel))
                panel.others.push_back(std::move(line));
        }
        if (panel.result.verdict == Verdict::Growing ||
            panel.result.verdict == Verdict::Shrinking) {
            // The same skipped start as in the analysis, so the trend line begins where the judged
            // points do. Fewer than two points give no line.
            const std::vector<Point> analysed =
                PointsOf(input.process, figure, input.thresholds.skipSeconds);
            if (analysed.size() >= 2) {
                // The rate is a least-squares slope (or the drift of a random
                // walk); the least-squares line runs through the centre.
                const Pixel centre = Centre(analysed);
                const double slope = panel.result.trend.slopePerSecond;
                // The analysed times count from the first sample, so this is added back before
                // xOf. The line itself is worked out in the points' units: with a centre of 50 at
                // t = 1800 and a slope of 0.01 per second, it reaches 68 at t = 3600.
                const double origin = input.process.samples.front().time;
                const auto at = [&](double t) {
                    return toPixel(origin + t, centre.y + slope * (t - centre.x));
                };
                panel.trend = {at(analysed.front().t), at(analysed.back().t)};
            }
        }
        layout.panels.push_back(std::move(panel));
    }
    return layout;
}

} // namespace Velkaro::Report
