// Series read from a Prometheus server, for the report's verdicts: a range
// query over its HTTP API (query_range), each series taken as one process
// whose name is the series' labels.
#pragma once

#include "LogReader.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace Velkaro::Report {

struct PrometheusQuery {
    std::string url;     // the server, as http://host:9090 (a path prefix may follow)
    std::string query;   // PromQL
    double range = 3600; // seconds back from now
    double step = 0;     // seconds between points; 0: the range over 1000
    double end = 0;      // seconds since the epoch; 0: now
};

// A Prometheus duration ("90s", "30m", "1h30m", "2d", "1w") or plain
// seconds, in seconds; none for anything else or for zero.
std::optional<double> ParseDuration(std::string_view text);

// The most series a query may return; a larger answer asks for a narrower
// query rather than filling memory.
constexpr std::size_t MaxSeries = 10000;

// The figure a series is taken as, by its metric's name: threads and
// descriptors by their words, resident memory as the working set, virtual
// memory as the virtual size, anything else as private memory.
Figure FigureOfMetric(std::string_view metric);

// The series of a query_range answer (the JSON text) as a set of processes:
// the server's error, text that is not JSON, or an answer of another shape
// is an error with its reason. In the client module.
std::variant<LogSet, ReadError> SeriesOfAnswer(std::string_view json);
// Asks the server and reads its answer: a server that cannot be reached or
// answers with an HTTP error is an error too. In the client module.
std::variant<LogSet, ReadError> FetchPrometheus(const PrometheusQuery& query);

// The client lives in a module of its own (cpp-httplib and nlohmann-json),
// installed with velkaro-exporter, so velkaro-report needs neither library
// until it is asked for a server. Its entry:
//   bool VelkaroFetchPrometheus(const PrometheusQuery*, LogSet*, std::string* error)
#ifdef _WIN32
constexpr const char* PrometheusModuleFile = "velkaro-prometheus.dll";
#else
constexpr const char* PrometheusModuleFile = "libvelkaro-prometheus.so";
#endif
constexpr const char* PrometheusModuleEntry = "VelkaroFetchPrometheus";
using FetchPrometheusFunction = bool (*)(const PrometheusQuery*, LogSet*, std::string*);

// Loads the module from the program's own folder (or the private library
// folder beside it, when installed) and asks the server.
std::variant<LogSet, ReadError> ReadPrometheus(const PrometheusQuery& query);

} // namespace Velkaro::Report
