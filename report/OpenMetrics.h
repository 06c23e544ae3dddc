// Velkaro's figures as Prometheus metrics: their names, and the two forms in
// which a scraper reads them, the text exposition format (version 0.0.4) and
// OpenMetrics 1.0. The exporter serves them live; the report writes a log's
// samples in OpenMetrics with their time stamps, for backfilling.
//
// Names follow Prometheus's rules: a velkaro_process_ prefix, base units
// (bytes, seconds) named at the end, and no _total on gauges. Every series
// has the labels name (as given on the command line) and id.
#pragma once

#include "LogReader.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Velkaro::Report {

// The gauge of one of the report's figures, as "velkaro_process_threads".
const char* MetricName(Figure figure);
const char* MetricHelp(Figure figure);
// The figure's word in a label value, as "private_memory".
const char* FigureKey(Figure figure);
// The figure's unit as the name of a growth rate ends: "bytes_per_second" or
// "per_second".
const char* RateUnit(Figure figure);

// The exporter's own families: the processes of each watched name, its
// version, and the time a scrape took.
inline constexpr const char* NameProcessesMetric = "velkaro_name_processes";
inline constexpr const char* BuildInfoMetric = "velkaro_build_info";
inline constexpr const char* ScrapeDurationMetric = "velkaro_scrape_duration_seconds";

enum class ExpositionFormat { Text, OpenMetrics };

// The content type a scraper is answered with.
const char* ContentType(ExpositionFormat format);
// The form a scraper asks for in its Accept header: OpenMetrics where it names
// application/openmetrics-text, else the text format.
ExpositionFormat FormatOfAccept(std::string_view accept);

using Labels = std::vector<std::pair<std::string, std::string>>;

// A label value as the exposition writes it: backslash, double quote and line
// feed escaped, and bytes that are not UTF-8 replaced by U+FFFD, which a
// scraper would otherwise refuse with the whole scrape.
std::string EscapeLabelValue(std::string_view value);
// A sample value: an integer in full where it is one (up to 2^53), else the
// shortest form that reads back exactly; NaN, +Inf, -Inf.
std::string ValueText(double value);

// Builds one exposition, family by family: every sample of a family follows
// its family's HELP and TYPE.
class Exposition {
public:
    explicit Exposition(ExpositionFormat format);

    // type: "gauge" or "stateset" (a gauge in the text format, one series
    // per state with 1 for the state that holds; the state's label is named
    // like the family).
    void Family(std::string_view name, std::string_view type, std::string_view help);
    // time: seconds since the epoch, written in the format's own unit
    // (seconds in OpenMetrics, milliseconds in the text format).
    void Sample(std::string_view name, const Labels& labels, double value,
                std::optional<double> time = std::nullopt);
    // The states of a state set, the one that holds set to 1.
    void States(std::string_view name, const Labels& labels,
                const std::vector<std::string_view>& states, std::size_t holds,
                std::optional<double> time = std::nullopt);

    // The whole exposition; OpenMetrics ends with "# EOF".
    std::string Finish();

private:
    ExpositionFormat format_;
    std::string text_;
};

// A log's samples in OpenMetrics with their time stamps, the six figures of
// every sample that is not a gap, ready for
// `promtool tsdb create-blocks-from openmetrics`. Empty when the logs' times
// are not real (read from the line order).
std::string OpenMetricsOfLogs(const LogSet& logs);

// Writes OpenMetricsOfLogs to path, whole or not at all (a file beside it,
// then renamed over it); never over one of the logs. Empty on success, else
// why not.
std::string WriteOpenMetricsFile(const std::string& path, const LogSet& logs,
                                 const std::vector<std::string>& logPaths);

} // namespace Velkaro::Report
