// The report's three forms: a table for a person, CSV for further tools and
// one self-contained HTML file with a chart of every figure.
#pragma once

#include "Analysis.h"

#include <string>
#include <vector>

namespace Velkaro::Report {

struct ReportInput {
    const LogSet& logs;
    const std::vector<ProcessSummary>& summaries;
    const Thresholds& thresholds;
    std::size_t files = 0;
};

std::string TextReport(const ReportInput& input);
std::string CsvReport(const ReportInput& input);
std::string HtmlReport(const ReportInput& input);

// "1:02:03" for a span in seconds.
std::string SpanText(double seconds);

} // namespace Velkaro::Report
