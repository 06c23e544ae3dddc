// The report's three forms: a table for a person, CSV for further tools and
// one self-contained HTML file with a chart of every figure.
#pragma once

#include "procinfo/Printable.h"

#include "Analysis.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Velkaro::Report {

struct ReportInput {
    const LogSet& logs;
    const Summaries& summaries;
    const Thresholds& thresholds;
    std::size_t files = 0;
    // For the HTML: the logs as they were named, and when the report was
    // made (local time, as the caller words it).
    std::vector<std::string> sources = {};
    std::string made = {};
    // Where the series came from when not from files ("the Prometheus query
    // Q"); empty for logs.
    std::string source = {};
};

// The HTML's line of when it was made, and the list of the logs it read
// under a heading ("Read", or "Before" and "After" for a comparison).
std::string
HtmlMadeFrom(const std::string& made,
             const std::vector<std::pair<std::string, std::vector<std::string>>>& lists);

// The HTML report draws the charts of this many processes at most, in the
// order of the table (growing processes first), and lists this many rows at
// most; the CSV holds every process. So a log of many processes still gives a
// file a browser opens at once.
constexpr std::size_t HtmlChartedProcesses = 50;
constexpr std::size_t HtmlTableRows = 5000;

std::string TextReport(const ReportInput& input);
std::string CsvReport(const ReportInput& input);
std::string HtmlReport(const ReportInput& input);

// The text report and the CSV handed to write a part at a time, in the order
// of the text, so a report of a million processes need not be held whole.
using ReportSink = std::function<void(std::string_view)>;
void WriteTextReport(const ReportInput& input, const ReportSink& sink);
void WriteCsvReport(const ReportInput& input, const ReportSink& sink);

// A field of a CSV line: quoted where it holds a comma, a quote or a line
// break, and kept from starting a spreadsheet formula.
std::string CsvField(const std::string& text);

// Text made safe inside HTML elements and attributes.
std::string EscapeHtml(const std::string& text);

// The ID as the report shows it: "1234", or "1234 #2" for the second process
// that had it.
std::string IdText(const ProcessSummary& summary);

// Text from a log made safe for a terminal, so a crafted name cannot send the
// terminal a sequence of its own or show as another.
using Velkaro::Printable;

// "1:02:03" for a span in seconds.
std::string SpanText(double seconds);

} // namespace Velkaro::Report
