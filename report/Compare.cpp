#include "Compare.h"

#include "ChartAxes.h"
#include "PlainNumber.h"
#include "Render.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace Velkaro::Report {

const char* WordName(Word word) {
    switch (word) {
    case Word::Fixed:
        return "fixed";
    case Word::StillGrowing:
        return "still growing";
    case Word::Slower:
        return "slower";
    case Word::Worse:
        return "worse";
    case Word::Steady:
        return "steady";
    case Word::Inconclusive:
        return "inconclusive";
    }
    return "inconclusive";
}

Difference DifferenceOf(const Side& before, const Side& after, double alpha) {
    Difference difference;
    difference.perHour = after.perHour - before.perHour;
    difference.errorPerHour = std::hypot(after.errorPerHour, before.errorPerHour);
    const double reach = NormalTwoSidedQuantile(alpha) * difference.errorPerHour;
    difference.significant = std::fabs(difference.perHour) > reach && difference.perHour != 0;
    return difference;
}

Word WordOf(const Side& before, const Side& after, const Difference& difference,
            std::string& reason) {
    reason.clear();
    const bool beforeGrows = before.verdict == Verdict::Growing;
    const bool afterGrows = after.verdict == Verdict::Growing;
    const auto doubtOf = [](const char* side, const Side& s) {
        return std::string(side) + ": " + DoubtText(s.doubt);
    };
    if (afterGrows) {
        if (before.verdict == Verdict::Inconclusive) return Word::StillGrowing;
        if (!beforeGrows) return Word::Worse;
        if (!difference.significant) return Word::StillGrowing;
        return difference.perHour < 0 ? Word::Slower : Word::Worse;
    }
    if (after.verdict == Verdict::Inconclusive) {
        reason = doubtOf("after", after);
        return Word::Inconclusive;
    }
    if (before.verdict == Verdict::Inconclusive) {
        reason = doubtOf("before", before);
        return Word::Inconclusive;
    }
    if (!beforeGrows) return Word::Steady;
    if (difference.significant && difference.perHour < 0) return Word::Fixed;
    reason = "the difference is within the noise";
    return Word::Inconclusive;
}

namespace {

// The processes of one name in one run, pooled for one figure.
Side Pool(const std::vector<const ProcessSummary*>& processes, Figure figure) {
    Side side;
    side.processes = processes.size();
    double weights = 0, weighted = 0, plain = 0;
    bool exact = false; // a slope without error (a perfect line)
    bool judged = false;
    for (const ProcessSummary* process : processes) {
        const SeriesVerdict& result = process->figures[static_cast<std::size_t>(figure)].result;
        if (result.trend.samples < MinimumTrendPoints) continue;
        judged = true;
        const double slope = result.trend.slopePerSecond * 3600;
        const double error = result.trend.standardError * 3600;
        plain += slope;
        if (error > 0) {
            weights += 1 / (error * error);
            weighted += slope / (error * error);
        } else {
            exact = true;
        }
    }
    const std::size_t judgedCount = static_cast<std::size_t>(
        std::count_if(processes.begin(), processes.end(), [&](const ProcessSummary* p) {
            return p->figures[static_cast<std::size_t>(figure)].result.trend.samples >=
                   MinimumTrendPoints;
        }));
    if (judged) {
        if (exact || !(weights > 0)) {
            side.perHour = plain / static_cast<double>(judgedCount);
            side.errorPerHour = 0;
        } else {
            side.perHour = weighted / weights;
            side.errorPerHour = 1 / std::sqrt(weights);
        }
    }
    // The strongest verdict of the processes: growing where any grows.
    side.verdict = Verdict::Steady;
    side.doubt = Doubt::None;
    for (const ProcessSummary* process : processes) {
        const SeriesVerdict& result = process->figures[static_cast<std::size_t>(figure)].result;
        if (static_cast<int>(result.verdict) < static_cast<int>(side.verdict)) {
            side.verdict = result.verdict;
            side.doubt = result.doubt;
        }
    }
    return side;
}

} // namespace

std::vector<FigureComparison> Compare(const std::vector<ProcessSummary>& before,
                                      const std::vector<ProcessSummary>& after,
                                      const Thresholds& thresholds) {
    std::map<std::string, std::array<std::vector<const ProcessSummary*>, 2>> names;
    for (const ProcessSummary& s : before)
        names[s.name][0].push_back(&s);
    for (const ProcessSummary& s : after)
        names[s.name][1].push_back(&s);
    std::vector<FigureComparison> out;
    for (const auto& [name, sides] : names) {
        for (const Figure figure : AllFigures) {
            FigureComparison c;
            c.name = name;
            c.figure = figure;
            c.before = Pool(sides[0], figure);
            c.after = Pool(sides[1], figure);
            if (sides[0].empty() || sides[1].empty()) {
                c.word = Word::Inconclusive;
                c.reason = sides[0].empty() ? "only after" : "only before";
            } else {
                c.difference = DifferenceOf(c.before, c.after, thresholds.alpha);
                c.word = WordOf(c.before, c.after, c.difference, c.reason);
            }
            out.push_back(std::move(c));
        }
    }
    return out;
}

bool AnyStillGrowing(const std::vector<FigureComparison>& comparisons) {
    return std::any_of(comparisons.begin(), comparisons.end(), [](const FigureComparison& c) {
        return c.word == Word::StillGrowing || c.word == Word::Slower || c.word == Word::Worse;
    });
}

std::string RateWithInterval(Figure figure, double perHour, double halfWidthPerHour) {
    const std::string sign = perHour > 0 ? "+" : perHour < 0 ? "-" : "";
    if (!IsMemory(figure)) {
        const std::string unit = std::string(" ") + FigureUnit(figure) + "/h";
        const int decimals = std::max(std::fabs(perHour), halfWidthPerHour) < 10 ? 1 : 0;
        return sign + PlainNumber(std::fabs(perHour), decimals, true) + unit + " ± " +
               PlainNumber(halfWidthPerHour, decimals, true);
    }
    // One unit for the rate and its interval: the one the larger needs.
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double scale = 1;
    int unit = 0;
    while (std::max(std::fabs(perHour), halfWidthPerHour) / scale >= 1024 && unit < 4) {
        scale *= 1024;
        ++unit;
    }
    const int decimals = unit == 0 ? 0 : 1;
    return sign + PlainNumber(std::fabs(perHour) / scale, decimals, true) + " " + units[unit] +
           "/h ± " + PlainNumber(halfWidthPerHour / scale, decimals, true);
}

namespace {

std::string SideText(const FigureComparison& c, const Side& side, double z) {
    if (side.processes == 0) return "-";
    std::string text = RateWithInterval(c.figure, side.perHour, z * side.errorPerHour) + " " +
                       VerdictName(side.verdict);
    if (side.processes > 1) text += " (" + std::to_string(side.processes) + " pooled)";
    return text;
}

std::string DifferenceText(const FigureComparison& c, double z) {
    if (c.before.processes == 0 || c.after.processes == 0) return "-";
    if (!c.difference.significant) return "~";
    return RateWithInterval(c.figure, c.difference.perHour, z * c.difference.errorPerHour);
}

std::string WordText(const FigureComparison& c) {
    return c.reason.empty() ? WordName(c.word)
                            : std::string(WordName(c.word)) + " (" + c.reason + ")";
}

} // namespace

std::string CompareText(const std::vector<FigureComparison>& comparisons,
                        const Thresholds& thresholds, std::size_t beforeFiles,
                        std::size_t afterFiles) {
    const double z = NormalTwoSidedQuantile(thresholds.alpha);
    std::string text = "Velkaro comparison: before " + std::to_string(beforeFiles) + " file" +
                       (beforeFiles == 1 ? "" : "s") + ", after " + std::to_string(afterFiles) +
                       " file" + (afterFiles == 1 ? "" : "s") +
                       "; rates per hour with their intervals at " +
                       PlainNumber((1 - thresholds.alpha) * 100, 4, false) +
                       " %;\n\"~\": no significant difference.\n\n";
    // A line per figure with its word, and under it the two rates and their
    // difference, wrapped within 100 columns.
    std::size_t nameWidth = std::string("PROCESS").size(), figureWidth = 0;
    for (const FigureComparison& c : comparisons) {
        nameWidth = std::max(nameWidth, Printable(c.name).size());
        figureWidth = std::max(figureWidth, std::string(FigureName(c.figure)).size());
    }
    figureWidth = std::max(figureWidth, std::string("FIGURE").size());
    const auto padded = [](std::string text, std::size_t width) {
        text.append(width + 2 - std::min(width, text.size()), ' ');
        return text;
    };
    if (!comparisons.empty())
        text += padded("PROCESS", nameWidth) + padded("FIGURE", figureWidth) + "WORD\n";
    constexpr std::size_t Columns = 100;
    const std::string indent = "    ";
    for (const FigureComparison& c : comparisons) {
        text += padded(Printable(c.name), nameWidth) + padded(FigureName(c.figure), figureWidth) +
                WordText(c) + "\n";
        const std::string parts[] = {"before " + SideText(c, c.before, z),
                                     "after " + SideText(c, c.after, z),
                                     "difference " + DifferenceText(c, z)};
        std::string line = indent;
        for (const std::string& part : parts) {
            if (line.size() > indent.size() && line.size() + 2 + part.size() > Columns) {
                text += line + "\n";
                line = indent;
            }
            if (line.size() > indent.size()) line += "; ";
            line += part;
        }
        text += line + "\n";
    }
    if (comparisons.empty()) text += "(no samples)\n";
    return text;
}

std::string CompareCsv(const std::vector<FigureComparison>& comparisons,
                       const Thresholds& thresholds) {
    const double z = NormalTwoSidedQuantile(thresholds.alpha);
    std::string csv = "process,figure,unit,processes_before,processes_after,"
                      "before_per_hour,before_interval_per_hour,before_verdict,"
                      "after_per_hour,after_interval_per_hour,after_verdict,"
                      "difference_per_hour,difference_interval_per_hour,difference_significant,"
                      "word,reason\n";
    const auto number = [](double value) { return PlainNumber(value, 3, true); };
    for (const FigureComparison& c : comparisons) {
        const char* unit = FigureUnit(c.figure);
        const auto side = [&](const Side& s) {
            if (s.processes == 0) return std::string(",,");
            return number(s.perHour) + "," + number(z * s.errorPerHour) + "," +
                   CsvField(VerdictName(s.verdict));
        };
        const bool both = c.before.processes > 0 && c.after.processes > 0;
        csv += CsvField(c.name) + "," + FigureName(c.figure) + "," + unit + "," +
               std::to_string(c.before.processes) + "," + std::to_string(c.after.processes) + "," +
               side(c.before) + "," + side(c.after) + "," +
               (both ? number(c.difference.perHour) + "," + number(z * c.difference.errorPerHour) +
                           "," + (c.difference.significant ? "yes" : "no")
                     : std::string(",,")) +
               "," + CsvField(WordName(c.word)) + "," + CsvField(c.reason) + "\n";
    }
    return csv;
}

namespace {

std::string Num(double value) {
    return PlainNumber(value, 1, true);
}

// Both runs' processes of one name, one figure, on the time since each
// process started.
std::string Overlay(const FigureComparison& c, const std::vector<const ProcessLog*>& before,
                    const std::vector<const ProcessLog*>& after, const Thresholds& thresholds) {
    constexpr double Width = 900, Height = 240, Right = 10, Top = 24, Bottom = 24;
    constexpr std::size_t MaxPoints = 1500;
    const Figure figure = c.figure;
    double tMax = 1, vMin = HUGE_VAL, vMax = -HUGE_VAL;
    for (const auto* side : {&before, &after}) {
        for (const ProcessLog* p : *side) {
            for (const Point& point : PointsOf(*p, figure, thresholds.skipSeconds)) {
                tMax = std::max(tMax, point.t);
                vMin = std::min(vMin, point.value);
                vMax = std::max(vMax, point.value);
            }
        }
    }
    if (!(vMin <= vMax)) return {};
    const bool bytes = IsMemory(figure);
    const Axis values = ValueAxis(vMin, vMax, bytes, 4);
    constexpr double Left = 80;
    const auto x = [&](double t) { return Left + t / tMax * (Width - Left - Right); };
    const auto y = [&](double v) {
        return Height - Bottom -
               (v - values.lo) / (values.hi - values.lo) * (Height - Top - Bottom);
    };
    std::string svg = "<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                      Num(Width) + " " + Num(Height) + "\" data-figure=\"" + FigureName(figure) +
                      "\"><text x=\"" + Num(Left) + "\" y=\"15\" class=\"title\">" +
                      FigureName(figure) + " — " + EscapeHtml(WordName(c.word)) + "</text>";
    for (const double tick : values.ticks) {
        svg += "<line x1=\"" + Num(Left) + "\" y1=\"" + Num(y(tick)) + "\" x2=\"" +
               Num(Width - Right) + "\" y2=\"" + Num(y(tick)) + "\" class=\"grid\"/>";
        svg += "<text x=\"" + Num(Left - 4) + "\" y=\"" + Num(y(tick) + 4) +
               "\" class=\"label\" text-anchor=\"end\">" +
               EscapeHtml(ValueLabel(tick, values, bytes)) + "</text>";
    }
    svg += "<text x=\"" + Num(Width - Right) + "\" y=\"" + Num(Height - 6) +
           "\" class=\"label\" text-anchor=\"end\">" + SpanText(tMax) +
           " since each process started</text>";
    const auto draw = [&](const std::vector<const ProcessLog*>& side, const char* kind) {
        for (const ProcessLog* p : side) {
            const std::vector<Point> points = PointsOf(*p, figure, thresholds.skipSeconds);
            if (points.empty()) continue;
            const std::size_t stride = std::max<std::size_t>(1, points.size() / MaxPoints);
            std::string line;
            for (std::size_t i = 0; i < points.size(); i += stride)
                line += Num(x(points[i].t)) + "," + Num(y(points[i].value)) + " ";
            svg += std::string("<polyline class=\"series ") + kind + "\" points=\"" + line + "\"/>";
            // The trend of this process, through the median of its intercepts.
            const Trend trend = AnalyseTrend(points);
            std::vector<double> intercepts;
            for (const Point& point : points)
                intercepts.push_back(point.value - trend.slopePerSecond * point.t);
            std::nth_element(intercepts.begin(),
                             intercepts.begin() +
                                 static_cast<std::ptrdiff_t>(intercepts.size() / 2),
                             intercepts.end());
            const double intercept = intercepts[intercepts.size() / 2];
            const double t0 = points.front().t, t1 = points.back().t;
            svg += std::string("<line class=\"trend ") + kind + "\" x1=\"" + Num(x(t0)) +
                   "\" y1=\"" + Num(y(intercept + trend.slopePerSecond * t0)) + "\" x2=\"" +
                   Num(x(t1)) + "\" y2=\"" + Num(y(intercept + trend.slopePerSecond * t1)) + "\"/>";
        }
    };
    draw(before, "before");
    draw(after, "after");
    return svg + "</svg>";
}

} // namespace

std::string CompareHtml(const std::vector<FigureComparison>& comparisons, const LogSet& before,
                        const LogSet& after, const Thresholds& thresholds, std::size_t beforeFiles,
                        std::size_t afterFiles, const std::vector<std::string>& beforeSources,
                        const std::vector<std::string>& afterSources, const std::string& made) {
    std::map<std::string, std::array<std::vector<const ProcessLog*>, 2>> names;
    for (const ProcessLog& p : before.processes)
        names[p.name][0].push_back(&p);
    for (const ProcessLog& p : after.processes)
        names[p.name][1].push_back(&p);
    const double z = NormalTwoSidedQuantile(thresholds.alpha);
    std::string html =
        std::string(
            "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Velkaro "
            "comparison</title>\n<style>\n"
            "body{font-family:sans-serif;margin:1.5em;color:#222}table{border-collapse:collapse;"
            "margin:1em 0}td,th{border:1px solid #bbb;padding:.25em "
            ".6em;text-align:left;white-space:nowrap}"
            "th{background:#eee}.chart{width:100%;height:auto;border:1px solid #ddd;"
            "background:#fff;display:block;margin:.5em 0}"
            ".series{fill:none;stroke-width:1.2}.series.before{stroke:#246}.series.after{stroke:#"
            "e07b00}"
            ".trend{stroke-width:2;stroke-dasharray:6 3}.trend.before{stroke:#123}"
            ".trend.after{stroke:#a04000}.grid{stroke:#e4e4e4}.label{font-size:11px;fill:#555}"
            ".title{font-size:13px;fill:#222}.key-before{color:#246}.key-after{color:#e07b00}"
            ".sources{margin:.2em 0 1em;padding-left:1.5em;font-family:monospace}"
            "\n</style></head><body>\n<h1>Velkaro comparison</h1>\n") +
        HtmlMadeFrom(made, {{"Before", beforeSources}, {"After", afterSources}}) + "<p>" +
        "Before (<span class=\"key-before\">blue</span>): " + std::to_string(beforeFiles) +
        " file" + (beforeFiles == 1 ? "" : "s") + "; after (<span class=\"key-after\">orange" +
        "</span>): " + std::to_string(afterFiles) + " file" + (afterFiles == 1 ? "" : "s") +
        ". Rates per hour with their intervals at " +
        PlainNumber((1 - thresholds.alpha) * 100, 4, false) +
        " %; ~: no significant difference.</p>\n<table><tr><th>Process</th><th>Figure</th>"
        "<th>Before</th><th>After</th><th>Difference</th><th>Word</th></tr>\n";
    for (const FigureComparison& c : comparisons) {
        html += "<tr><td>" + EscapeHtml(c.name) + "</td><td>" + FigureName(c.figure) + "</td><td>" +
                EscapeHtml(SideText(c, c.before, z)) + "</td><td>" +
                EscapeHtml(SideText(c, c.after, z)) + "</td><td>" +
                EscapeHtml(DifferenceText(c, z)) + "</td><td>" + EscapeHtml(WordText(c)) +
                "</td></tr>\n";
    }
    html += "</table>\n";
    std::size_t charted = 0;
    std::string last;
    for (const FigureComparison& c : comparisons) {
        const auto& sides = names[c.name];
        if (sides[0].empty() || sides[1].empty()) continue;
        if (c.name != last) {
            if (++charted > HtmlChartedProcesses) break;
            html += "<h2>" + EscapeHtml(c.name) + "</h2>\n";
            last = c.name;
        }
        html += Overlay(c, sides[0], sides[1], thresholds) + "\n";
    }
    return html + "</body></html>\n";
}

} // namespace Velkaro::Report
