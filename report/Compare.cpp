#include "Compare.h"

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
        const char* unit = figure == Figure::Handles ? " handles/h" : " threads/h";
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
                       " %; \"~\": no significant difference.\n\n";
    using Row = std::array<std::string, 6>;
    std::vector<Row> rows = {Row{"PROCESS", "FIGURE", "BEFORE", "AFTER", "DIFFERENCE", "WORD"}};
    for (const FigureComparison& c : comparisons) {
        rows.push_back(Row{Printable(c.name), FigureName(c.figure), SideText(c, c.before, z),
                           SideText(c, c.after, z), DifferenceText(c, z), WordText(c)});
    }
    std::array<std::size_t, 6> widths{};
    for (const Row& row : rows) {
        for (std::size_t i = 0; i < 6; ++i)
            widths[i] = std::max(widths[i], row[i].size());
    }
    for (const Row& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < 6; ++i) {
            line += row[i];
            if (i < 5) line.append(widths[i] + 2 - row[i].size(), ' ');
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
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
        const char* unit = IsMemory(c.figure)            ? "bytes"
                           : c.figure == Figure::Handles ? "handles"
                                                         : "threads";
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

} // namespace Velkaro::Report
