#include "Compare.h"

#include "ChartLayout.h"
#include "ChartSvg.h"
#include "PlainNumber.h"
#include "Render.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <tuple>
#include <utility>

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

// The line drawn through a process's points: the median of the slopes
// between pairs of points (Theil and Sen's line), and the median of the
// intercepts that slope leaves. A run that holds flat after a start-up is
// flat by these medians, where the least-squares line, or the drift of a
// random walk from the first point to the last, would take the start-up's
// first seconds for a rise over the whole run. The points are the medians of
// equal spans of time first, so the pairs stay few.
std::pair<double, double> RobustLine(const std::vector<Point>& points) {
    constexpr std::size_t MaxPoints = 200;
    const std::vector<Point> reduced = ReduceToBuckets(points, MaxPoints);
    const auto median = [](std::vector<double>& values) {
        const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
        std::nth_element(values.begin(), middle, values.end());
        double m = *middle;
        if (values.size() % 2 == 0) m = (m + *std::max_element(values.begin(), middle)) / 2;
        return m;
    };
    std::vector<double> slopes;
    slopes.reserve(reduced.size() * (reduced.size() - 1) / 2);
    for (std::size_t i = 0; i < reduced.size(); ++i) {
        for (std::size_t k = i + 1; k < reduced.size(); ++k) {
            if (reduced[k].t > reduced[i].t)
                slopes.push_back((reduced[k].value - reduced[i].value) /
                                 (reduced[k].t - reduced[i].t));
        }
    }
    const double slope = slopes.empty() ? 0 : median(slopes);
    std::vector<double> intercepts;
    intercepts.reserve(reduced.size());
    for (const Point& point : reduced)
        intercepts.push_back(point.value - slope * point.t);
    return {slope, intercepts.empty() ? 0 : median(intercepts)};
}

// A word's colour over its chart: that of the verdict it comes nearest.
Rgb WordColour(Word word) {
    switch (word) {
    case Word::Fixed:
    case Word::Steady:
        return VerdictColour(Verdict::Steady);
    case Word::StillGrowing:
    case Word::Worse:
        return VerdictColour(Verdict::Growing);
    case Word::Slower:
    case Word::Inconclusive:
        return VerdictColour(Verdict::Inconclusive);
    }
    return VerdictColour(Verdict::Inconclusive);
}

// Both runs' processes of one name, one figure, on the time since each
// process started, through the chart layout.
std::string Overlay(const FigureComparison& c, const std::vector<const ProcessLog*>& before,
                    const std::vector<const ProcessLog*>& after, const Thresholds& thresholds) {
    ComparisonChartInput input;
    input.figure = c.figure;
    input.caption = {WordName(c.word), Verdict::Inconclusive, WordColour(c.word)};
    bool any = false;
    for (const auto& [side, kind, colour, trendColour] :
         {std::tuple{&before, "before", BeforeColour, BeforeTrendColour},
          std::tuple{&after, "after", AfterColour, AfterTrendColour}}) {
        ComparedRun run{kind, colour, trendColour, {}};
        for (const ProcessLog* p : *side) {
            ComparedProcess process;
            process.points = PointsOf(*p, c.figure, thresholds.skipSeconds);
            if (process.points.empty()) continue;
            std::tie(process.slopePerSecond, process.intercept) = RobustLine(process.points);
            run.processes.push_back(std::move(process));
            any = true;
        }
        input.runs.push_back(std::move(run));
    }
    if (!any) return {};
    ChartStyle style = ReportChartStyle();
    style.width = 900;
    style.height = 240;
    const std::vector<std::string> pictures = PaintSvg(LayOutComparison(input, style));
    return pictures.empty() ? std::string() : pictures.front();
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
            ".series{fill:none;stroke-width:1.2}"
            ".trend{stroke-width:2;stroke-dasharray:6 3}.grid{stroke:#e4e4e4}.axis{stroke:#999}"
            ".label{font-size:11px;fill:#555}.title{font-size:13px;fill:#222}"
            ".caption{font-weight:bold}.key-before{color:#246}.key-after{color:#e07b00}"
            ".sources{margin:.2em 0 1em;padding-left:1.5em;font-family:monospace}"
            "\n</style></head><body>\n<h1>Velkaro comparison</h1>\n") +
        HtmlMadeFrom(made, {{"Before", beforeSources}, {"After", afterSources}}) + "<p>" +
        "Before (<span class=\"key-before\">blue</span>): " + std::to_string(beforeFiles) +
        " file" + (beforeFiles == 1 ? "" : "s") + "; after (<span class=\"key-after\">orange" +
        "</span>): " + std::to_string(afterFiles) + " file" + (afterFiles == 1 ? "" : "s") +
        ". Each chart shows every process from its own start. Rates per hour with their "
        "intervals at " +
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
