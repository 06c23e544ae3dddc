#include "Render.h"

#include "ChartLayout.h"
#include "ChartSvg.h"
#include "Compare.h"
#include "PlainNumber.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string_view>
#include <tuple>

namespace Velkaro::Report {

namespace {

// Numbers in the CSV, the SVG and the HTML, whatever the locale: a decimal
// comma would split CSV fields and SVG coordinates.
std::string Number(double value, int significant = 6) {
    return PlainNumber(value, significant, false);
}

std::string Fixed(double value, int decimals) {
    return PlainNumber(value, decimals, true);
}

std::string TrendText(const ProcessSummary& summary) {
    std::string text;
    for (const Verdict verdict : {Verdict::Growing, Verdict::Shrinking}) {
        for (const FigureSummary& figure : summary.figures) {
            if (figure.result.verdict != verdict) continue;
            if (!text.empty()) text += ", ";
            text += std::string(FigureName(figure.figure)) + " " +
                    HumanSlope(figure.figure, figure.result.trend.slopePerSecond * 3600);
            const Trend& recent = figure.result.recent;
            if (recent.samples >= MinimumTrendPoints)
                text +=
                    " (last third " + HumanSlope(figure.figure, recent.slopePerSecond * 3600) + ")";
        }
    }
    for (const FigureSummary& figure : summary.figures) {
        if (figure.result.verdict != Verdict::Stopped) continue;
        if (!text.empty()) text += ", ";
        text += std::string(FigureName(figure.figure)) + " grew " +
                HumanSlope(figure.figure, figure.result.trend.slopePerSecond * 3600) +
                ", then stopped (last third " +
                HumanSlope(figure.figure, figure.result.recent.slopePerSecond * 3600) + ")";
    }
    // Why the others could not be judged, once per reason.
    for (const Doubt doubt : {Doubt::FewSamples, Doubt::TooNoisy, Doubt::UnderFloor, Doubt::Slow,
                              Doubt::Slowed, Doubt::EndMissing}) {
        std::string figures;
        for (const FigureSummary& figure : summary.figures) {
            if (figure.result.verdict != Verdict::Inconclusive || figure.result.doubt != doubt)
                continue;
            if (!figures.empty()) figures += ", ";
            figures += FigureName(figure.figure);
        }
        if (figures.empty()) continue;
        if (!text.empty()) text += "; ";
        text += (doubt == Doubt::FewSamples ? std::string(DoubtText(doubt))
                                            : figures + ": " + DoubtText(doubt));
    }
    return text;
}

} // namespace

std::string
HtmlMadeFrom(const std::string& made,
             const std::vector<std::pair<std::string, std::vector<std::string>>>& lists) {
    std::string html;
    if (!made.empty()) html += "<p class=\"made\">Made " + EscapeHtml(made) + ".</p>\n";
    for (const auto& [heading, sources] : lists) {
        if (sources.empty()) continue;
        html += "<p class=\"read\">" + EscapeHtml(heading) + ":</p>\n<ul class=\"sources\">";
        for (const std::string& source : sources)
            html += "<li>" + EscapeHtml(Printable(source)) + "</li>";
        html += "</ul>\n";
    }
    return html;
}

std::string CsvField(const std::string& text) {
    // A spreadsheet takes a cell that starts with one of these for a formula.
    const bool formula =
        !text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos;
    if (!formula && text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = formula ? "\"'" : "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string EscapeHtml(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string IdText(const ProcessSummary& summary) {
    return summary.run > 1 ? summary.id + " #" + std::to_string(summary.run) : summary.id;
}

std::string SpanText(double seconds) {
    // Spans beyond a few million years are not spans of a log.
    const auto total = static_cast<long long>(std::llround(std::clamp(seconds, 0.0, 1e14)));
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                  total % 60);
    return text;
}

namespace {

// "about 40 min", "about 2 h", "about 3 days".
std::string AboutSpan(double seconds) {
    if (seconds < 3600)
        return "about " + std::to_string(std::max(1L, std::lround(seconds / 60))) + " min";
    if (seconds < 2 * 86400) return "about " + std::to_string(std::lround(seconds / 3600)) + " h";
    return "about " + std::to_string(std::lround(seconds / 86400)) + " days";
}

// The lines under a process that is not steady: each figure that is not
// steady with its rate and interval, its first and last values, and what to
// do next; none longer than 100 columns where the names allow.
std::string DetailLines(const ProcessSummary& s, const Thresholds& thresholds) {
    std::string text;
    double recordMore = 0;
    bool grows = false, stopped = false, handles = false, underFloor = false, slow = false,
         endMissing = false, few = false;
    for (const FigureSummary& f : s.figures) {
        const SeriesVerdict& r = f.result;
        if (r.verdict == Verdict::Steady) continue;
        // The verdict on one line, the figures on the next.
        text +=
            std::string("    ") + FigureName(f.figure) + ": " +
            (r.verdict == Verdict::Inconclusive ? std::string("inconclusive, ") + DoubtText(r.doubt)
                                                : std::string(VerdictName(r.verdict))) +
            "\n";
        if (r.trend.samples >= MinimumTrendPoints) {
            // The interval that decided the verdict, as the verdict saw it.
            std::string line =
                "      " + RateWithInterval(f.figure, (r.lowerPerHour + r.upperPerHour) / 2,
                                            (r.upperPerHour - r.lowerPerHour) / 2);
            if (r.recent.samples >= MinimumTrendPoints)
                line += ", last third " + HumanSlope(f.figure, r.recent.slopePerSecond * 3600);
            line += "; first " + HumanValue(f.figure, f.first) + ", last " +
                    HumanValue(f.figure, f.last);
            text += line + "\n";
        }
        grows = grows || r.verdict == Verdict::Growing;
        handles = handles || (r.verdict == Verdict::Growing && f.figure == Figure::Handles);
        stopped = stopped || r.verdict == Verdict::Stopped || r.doubt == Doubt::Slowed;
        underFloor = underFloor || r.doubt == Doubt::UnderFloor;
        slow = slow || r.doubt == Doubt::Slow;
        endMissing = endMissing || r.doubt == Doubt::EndMissing;
        few = few || r.doubt == Doubt::FewSamples || r.doubt == Doubt::TooEarly;
        recordMore = std::max(recordMore, RecordMoreSeconds(r, f.figure, thresholds));
    }
    std::string next;
    if (handles)
        next = "look at its descriptors (ls -l /proc/" + Printable(s.id) +
               "/fd); after a fix, use --compare";
    else if (grows)
        next = "find what it allocates; after a fix, compare two runs with --compare";
    else if (stopped)
        next = "it no longer grows: leave the warm-up out with --skip SECONDS, or record longer";
    else if (recordMore > 0)
        next = "record " + AboutSpan(recordMore) + " more to decide, at the noise seen";
    else if (underFloor)
        next = "record longer: it grows, but by less than the floor so far";
    else if (slow)
        next = "it grows, slower than --min-rate: judge it with a lower --min-rate";
    else if (endMissing)
        next = "its last lines are gaps: see whether the process ended";
    else if (few)
        next = "record longer, or with a shorter interval";
    if (!next.empty()) text += "    next: " + next + "\n";
    return text;
}

std::string PlainHeader(const ReportInput& input) {
    std::string text = "Velkaro report: " + std::to_string(input.summaries.size()) + " process" +
                       (input.summaries.size() == 1 ? "" : "es") + " from " +
                       (input.source.empty()
                            ? std::to_string(input.files) + " file" + (input.files == 1 ? "" : "s")
                            : Printable(input.source)) +
                       "; " + std::to_string(input.logs.malformed) + " torn or malformed line" +
                       (input.logs.malformed == 1 ? "" : "s") + " skipped; " +
                       std::to_string(input.logs.gaps) + " gap line" +
                       (input.logs.gaps == 1 ? "" : "s") + " (---)\n";
    text += "Growing: rising beyond its noise by at least " +
            Number(input.thresholds.minRatePercentPerDay) +
            " % of its median a day and by more than\n" +
            HumanValue(Figure::PrivateMemory, input.thresholds.memoryFloorBytes) + " of memory, " +
            Number(input.thresholds.handlesFloor) + " handles or " +
            Number(input.thresholds.threadsFloor) +
            " threads over the run, and still rising at its end";
    if (input.thresholds.skipSeconds > 0)
        text += "; the first " + Number(input.thresholds.skipSeconds) + " s left out";
    text += ".\nRates are per hour, with their intervals at " +
            Number((1 - input.thresholds.alpha) * 100, 4) +
            " %. How they are judged: velkaro-report --help.\n";
    for (const std::string& note : input.logs.notes)
        text += "Note: " + Printable(note) + "\n";
    return text;
}

} // namespace

namespace {

// Text gathered into parts of about PartBytes for a sink.
class Parts {
public:
    static constexpr std::size_t PartBytes = 64 * 1024;
    explicit Parts(const ReportSink& sink) : sink_(sink) {}
    Parts(const Parts&) = delete;
    Parts& operator=(const Parts&) = delete;
    ~Parts() { Flush(); }

    std::string& text() { return text_; }
    // Hands the text over once it is a part's worth.
    void Done() {
        if (text_.size() >= PartBytes) Flush();
    }
    void Flush() {
        if (!text_.empty()) sink_(text_);
        text_.clear();
    }

private:
    const ReportSink& sink_;
    std::string text_;
};

std::string Gathered(const ReportInput& input,
                     void (*write)(const ReportInput&, const ReportSink&)) {
    std::string all;
    write(input, [&all](std::string_view part) { all += part; });
    return all;
}

} // namespace

void WriteTextReport(const ReportInput& input, const ReportSink& sink) {
    // Two passes over the summaries, the first for the widths of the columns:
    // no row is kept, so a log of a million processes costs no more than a
    // part of its text.
    using Row = std::array<std::string, 5>;
    const auto rowOf = [](const ProcessSummary& s) {
        return Row{Printable(s.name), Printable(IdText(s)), std::to_string(s.samples),
                   SpanText(s.end - s.start), VerdictName(s.verdict)};
    };
    const Row heading{"PROCESS", "ID", "SAMPLES", "SPAN", "VERDICT"};
    std::array<std::size_t, 5> widths{};
    const auto measure = [&widths](const Row& row) {
        for (std::size_t i = 0; i < 5; ++i)
            widths[i] = std::max(widths[i], row[i].size());
    };
    measure(heading);
    for (std::size_t i = 0; i < input.summaries.size(); ++i)
        measure(rowOf(input.summaries[i]));
    Parts parts(sink);
    std::string& text = parts.text();
    text = PlainHeader(input) + "\n";
    const auto write = [&text, &widths](const Row& row) {
        const std::size_t start = text.size();
        for (std::size_t i = 0; i < 5; ++i) {
            text += row[i];
            if (i < 4) text.append(widths[i] + 2 - row[i].size(), ' ');
        }
        while (text.size() > start && text.back() == ' ')
            text.pop_back();
        text += '\n';
    };
    write(heading);
    for (std::size_t i = 0; i < input.summaries.size(); ++i) {
        const ProcessSummary s = input.summaries[i];
        write(rowOf(s));
        if (s.verdict != Verdict::Steady) text += DetailLines(s, input.thresholds);
        parts.Done();
    }
    if (input.summaries.empty()) text += "(no samples)\n";
}

std::string TextReport(const ReportInput& input) {
    return Gathered(input, WriteTextReport);
}

namespace {

const char* NoiseName(NoiseKind noise) {
    switch (noise) {
    case NoiseKind::Stationary:
        return "stationary";
    case NoiseKind::Persistent:
        return "persistent";
    case NoiseKind::RandomWalk:
        return "random walk";
    }
    return "";
}

} // namespace

void WriteCsvReport(const ReportInput& input, const ReportSink& sink) {
    // Values and rates in the figure's unit (bytes, handles or threads), as
    // plain decimals; p as it is, for it may be far below any decimal.
    Parts parts(sink);
    std::string& csv = parts.text();
    csv = "process,id,run,figure,unit,samples,first,last,min,max,median,"
          "slope_per_hour,percent_per_day,growth_over_run,lower_per_hour,upper_per_hour,"
          "recent_slope_per_hour,noise,kpss,bandwidth,z,p,doubt,verdict\n";
    // A figure its source did not give (a Prometheus query gives one) has no
    // row: its zeros are no samples.
    std::map<std::tuple<std::string_view, std::string_view, std::size_t>, const ProcessLog*> logs;
    for (const ProcessLog& p : input.logs.processes)
        logs.emplace(
            std::tuple<std::string_view, std::string_view, std::size_t>{p.name, p.id, p.run}, &p);
    for (std::size_t i = 0; i < input.summaries.size(); ++i) {
        const ProcessSummary s = input.summaries[i];
        const auto log = logs.find({s.name, s.id, s.run});
        for (const FigureSummary& f : s.figures) {
            if (log != logs.end() && !log->second->given[static_cast<std::size_t>(f.figure)])
                continue;
            const SeriesVerdict& r = f.result;
            const char* unit = FigureUnit(f.figure);
            csv += CsvField(s.name) + "," + CsvField(s.id) + "," + std::to_string(s.run) + "," +
                   FigureName(f.figure) + "," + unit + "," + std::to_string(f.samples) + "," +
                   Fixed(f.first, 0) + "," + Fixed(f.last, 0) + "," + Fixed(f.min, 0) + "," +
                   Fixed(f.max, 0) + "," + Fixed(r.median, 0) + "," +
                   Fixed(r.trend.slopePerSecond * 3600, 3) + "," + Fixed(r.ratePerDay, 4) + "," +
                   Fixed(r.growth, 3) + "," + Fixed(r.lowerPerHour, 3) + "," +
                   Fixed(r.upperPerHour, 3) + "," + Fixed(r.recent.slopePerSecond * 3600, 3) + "," +
                   NoiseName(r.trend.noise) + "," + Number(r.trend.kpss, 4) + "," +
                   std::to_string(r.trend.bandwidth) + "," + Fixed(r.trend.z, 4) + "," +
                   Number(r.trend.p, 3) + "," + CsvField(DoubtText(r.doubt)) + "," +
                   CsvField(VerdictName(r.verdict)) + "\n";
        }
        parts.Done();
    }
}

std::string CsvReport(const ReportInput& input) {
    return Gathered(input, WriteCsvReport);
}

std::string HtmlReport(const ReportInput& input) {
    const std::size_t charted = std::min(input.summaries.size(), HtmlChartedProcesses);
    const std::size_t listed = std::min(input.summaries.size(), HtmlTableRows);
    // The logs of the charted processes only.
    std::map<std::tuple<std::string_view, std::string_view, std::size_t>, const ProcessLog*>
        processes;
    // The charted summaries, kept for their charts.
    std::vector<ProcessSummary> chartedSummaries;
    chartedSummaries.reserve(charted);
    for (std::size_t i = 0; i < charted; ++i)
        chartedSummaries.push_back(input.summaries[i]);
    for (const ProcessSummary& s : chartedSummaries)
        processes[{s.name, s.id, s.run}] = nullptr;
    for (const ProcessLog& p : input.logs.processes) {
        if (const auto found = processes.find({p.name, p.id, p.run}); found != processes.end())
            found->second = &p;
    }
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Velkaro "
        "report</title>\n<style>\n"
        "body{font-family:sans-serif;margin:1.5em;color:#222}table{border-collapse:collapse;margin:"
        "1em 0}"
        "td,th{border:1px solid #bbb;padding:.25em .6em;text-align:left}th{background:#eee}"
        ".growing{color:#b00;font-weight:bold}.shrinking{color:#06c}.steady{color:#080}"
        ".inconclusive{color:#a60}.stopped{color:#555}"
        ".charts{display:grid;grid-template-columns:repeat(auto-fill,minmax(440px,1fr));gap:.5em}"
        ".chart{border:1px solid #ddd;background:#fff;width:100%;height:auto;display:block}"
        ".sources{margin:.2em 0 1em;padding-left:1.5em;font-family:monospace}"
        ".series{fill:none;stroke-width:1.2}.trend{stroke-width:2;stroke-dasharray:6 3}"
        ".marker{stroke-width:1.5}.marker.began{stroke-dasharray:4 3}"
        ".axis{stroke:#888}.grid{stroke:#e4e4e4}.label{font-size:11px;fill:#555}.title{font-size:"
        "13px;fill:#222}"
        "pre{background:#f6f6f6;padding:.6em;white-space:pre-wrap}\n</style></"
        "head><body>\n<h1>Velkaro report</h1>\n" +
        HtmlMadeFrom(input.made, {{"Read", input.sources}}) + "<pre>" +
        EscapeHtml(PlainHeader(input)) +
        "</pre>\n<table><tr><th>Process</th><th>ID</th><th>Samples</th><th>Span</th>"
        "<th>Verdict</th><th>Trend</th></tr>\n";
    for (std::size_t i = 0; i < listed; ++i) {
        const ProcessSummary s = input.summaries[i];
        html += "<tr><td>" + EscapeHtml(s.name) + "</td><td>" + IdText(s) + "</td><td>" +
                std::to_string(s.samples) + "</td><td>" + SpanText(s.end - s.start) +
                "</td><td class=\"" + VerdictName(s.verdict) + "\">" + VerdictName(s.verdict) +
                "</td><td>" + EscapeHtml(TrendText(s)) + "</td></tr>\n";
    }
    html += "</table>\n";
    if (listed < input.summaries.size()) {
        html += "<p class=\"note\">The table lists the first " + std::to_string(listed) + " of " +
                std::to_string(input.summaries.size()) +
                " processes, growing ones first; the CSV summary (--csv) holds them all.</p>\n";
    }
    if (charted < input.summaries.size()) {
        html += "<p class=\"note\">Charts are drawn for the first " + std::to_string(charted) +
                " processes of the table only.</p>\n";
    }
    for (const ProcessSummary& s : chartedSummaries) {
        const ProcessLog* found = processes.at({s.name, s.id, s.run});
        if (found == nullptr) continue;
        const ProcessLog& process = *found;
        html += "<section class=\"process\"><h2>" + EscapeHtml(s.name) + " (" + IdText(s) +
                ") — <span class=\"" + VerdictName(s.verdict) + "\">" + VerdictName(s.verdict) +
                "</span></h2>\n<div class=\"charts\">";
        const ChartInput chart{process, input.thresholds, &s, false, {}, input.logs.timesFromOrder};
        const Layout layout = LayOutChart(chart, ReportChartStyle());
        for (const std::string& svg : PaintSvg(layout))
            html += svg;
        html += "</div></section>\n";
    }
    return html + "</body></html>\n";
}

} // namespace Velkaro::Report
