// velkaro-report: examines Velkaro's logs and says which figure of which
// process grows. Exit status 0 when nothing grows, 3 when something does, 2 on
// bad usage, input that cannot be read or output that cannot be written.
#include "OpenMetrics.h"
#include "PrometheusSource.h"
#include "Render.h"
#include "TimeStamp.h"
#include "velkaro/Version.h"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

using namespace Velkaro::Report;

constexpr const char* Usage =
    "usage: velkaro-report [options] LOG...   (LOG \"-\" is standard input)\n"
    "  --html FILE          write a self-contained HTML report with a chart of every figure\n"
    "  --csv FILE           write the summary as CSV\n"
    "  --openmetrics FILE   write every sample as OpenMetrics with its time, for\n"
    "                       promtool tsdb create-blocks-from openmetrics\n"
    "  --prometheus URL     read the series of --query from a Prometheus server (as\n"
    "                       http://localhost:9090) instead of logs, one row per series\n"
    "  --query QUERY        the PromQL query, as velkaro_process_private_memory_bytes\n"
    "  --range DURATION     how far back from now, as 90m, 6h or 2d (default 1h)\n"
    "  --step SECONDS       time between points (default: the range over 1000)\n"
    "  --locale NAME        locale the time stamps were written in (default: the current one)\n"
    "  --zone NAME          time zone the log was written in, as Europe/Berlin or UTC\n"
    "                       (default: the current one)\n"
    "  --interval SECONDS   time between lines where time stamps cannot be read (default 1)\n"
    "  --skip SECONDS       leave out the first SECONDS of each process as warm-up (default 0)\n"
    "  --alpha P            significance of a trend, above 0 and at most 0.5 (default 0.01)\n"
    "  --min-rate PERCENT   least growth that matters, in % of the median per day (default 10)\n"
    "  --memory-floor MIB   least growth of a memory figure over the run (default 1)\n"
    "  --handles-floor N    least growth of handles over the run (default 10)\n"
    "  --threads-floor N    least growth of threads over the run (default 2)\n"
    "exit status: 0 nothing grows, 3 something grows, 2 bad usage, a log that cannot\n"
    "be read or output that cannot be written (the reason on standard error)\n";

int Fail(const std::string& message) {
    std::fprintf(stderr, "velkaro-report: %s\n", message.c_str());
    return 2;
}

// A plain decimal number, whatever the locale's decimal point; finite.
bool ParseNumber(const std::string& text, double& out) {
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, out);
    return !text.empty() && ec == std::errc() && stop == end && std::isfinite(out);
}

struct NumericOption {
    const char* name;
    double low, high; // the sensible range
    bool lowIncluded; // whether low itself is allowed
    double* target;
};

// Whether two paths name one file that exists (links and other spellings of
// a path count).
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

// The whole text or nothing; an error with its reason otherwise.
std::string WriteFile(const std::string& path, const std::string& content) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return std::strerror(errno);
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    const int writeError = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written) return std::strerror(writeError);
    if (!closed) return std::strerror(errno);
    return {};
}

std::string WriteStandardOutput(const std::string& content) {
    errno = 0;
    if (std::fwrite(content.data(), 1, content.size(), stdout) != content.size() ||
        std::fflush(stdout) != 0)
        return errno != 0 ? std::strerror(errno) : "write failed";
    return {};
}

} // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
#if defined(__GLIBC__)
    // The verdicts build and free arrays of up to a few MiB for every series.
    // Kept by the allocator, they are reused; handed back to the system after
    // each series, they cost a third of the time in page faults on a long log.
    ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
    ReadOptions read;
    Thresholds thresholds;
    double memoryFloorMib = thresholds.memoryFloorBytes / (1024 * 1024);
    const std::vector<NumericOption> numeric = {
        {"--interval", 0.001, 86400 * 365.0, true, &read.interval},
        {"--skip", 0, 1e10, true, &thresholds.skipSeconds},
        {"--alpha", 0, 0.5, false, &thresholds.alpha},
        {"--min-rate", 0, 1e9, true, &thresholds.minRatePercentPerDay},
        {"--memory-floor", 0, 1e12, true, &memoryFloorMib},
        {"--handles-floor", 0, 1e12, true, &thresholds.handlesFloor},
        {"--threads-floor", 0, 1e12, true, &thresholds.threadsFloor},
    };
    std::string html, csv;
    std::string openMetrics;
    PrometheusQuery prometheus;
    std::vector<std::string> logs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("velkaro-report %s\n", Velkaro::Version);
            return 0;
        }
        if (arg.rfind("--", 0) != 0) {
            logs.push_back(arg);
            continue;
        }
        if (i + 1 >= argc) return Fail(arg + " needs a value\n" + Usage);
        const std::string value = argv[++i];
        if (arg == "--html") {
            html = value;
            continue;
        }
        if (arg == "--csv") {
            csv = value;
            continue;
        }
        if (arg == "--openmetrics") {
            openMetrics = value;
            continue;
        }
        if (arg == "--prometheus" || arg == "--query" || arg == "--range" || arg == "--step") {
            const auto duration = ParseDuration(value);
            if (arg == "--prometheus") prometheus.url = value;
            if (arg == "--query") prometheus.query = value;
            if ((arg == "--range" || arg == "--step") && !duration)
                return Fail(arg + " needs a duration such as 90s, 30m or 6h, not \"" + value +
                            "\"");
            if (arg == "--range") prometheus.range = *duration;
            if (arg == "--step") prometheus.step = *duration;
            continue;
        }
        if (arg == "--locale") {
            read.locale = value;
            continue;
        }
        if (arg == "--zone") {
            if (!UseTimeZone(value)) return Fail("unknown time zone \"" + value + "\"");
            continue;
        }
        const NumericOption* option = nullptr;
        for (const NumericOption& candidate : numeric) {
            if (arg == candidate.name) option = &candidate;
        }
        if (option == nullptr) return Fail("unknown option " + arg + "\n" + Usage);
        double number = 0;
        if (!ParseNumber(value, number) || number > option->high ||
            (option->lowIncluded ? number < option->low : number <= option->low)) {
            char range[128];
            std::snprintf(range, sizeof range,
                          option->lowIncluded ? "from %g to %g" : "above %g and at most %g",
                          option->low, option->high);
            return Fail(arg + " needs a number " + range + ", not \"" + value + "\"");
        }
        *option->target = number;
    }
    thresholds.memoryFloorBytes = memoryFloorMib * 1024 * 1024;
    if (!prometheus.url.empty() && (!logs.empty() || prometheus.query.empty()))
        return Fail("--prometheus needs --query and takes no log");
    if (prometheus.url.empty() && !prometheus.query.empty())
        return Fail("--query needs --prometheus URL");
    if (logs.empty() && prometheus.url.empty()) return Fail(std::string("no log given\n") + Usage);
    // An output written over one of the logs would lose it before it is read.
    for (const std::string* output : {&html, &csv}) {
        if (output->empty()) continue;
        for (const std::string& log : logs) {
            if (log != "-" && SameFile(*output, log))
                return Fail("will not write " + *output + " over the log " + log);
        }
    }
    if (!html.empty() && !csv.empty() && SameFile(html, csv))
        return Fail("--html and --csv name the same file " + csv);

    auto outcome = prometheus.url.empty() ? ReadLogs(logs, read) : ReadPrometheus(prometheus);
    if (const auto* error = std::get_if<ReadError>(&outcome)) return Fail(error->message);
    const LogSet& set = std::get<LogSet>(outcome);
    // More than one line in a hundred skipped is worth a look.
    if (set.malformed > 1 && set.malformed * 100 > set.lines + set.malformed)
        std::fprintf(stderr,
                     "velkaro-report: warning: %zu of %zu lines were torn or malformed and "
                     "skipped\n",
                     set.malformed, set.lines + set.malformed);
    if (!openMetrics.empty()) {
        if (const std::string error = WriteOpenMetricsFile(openMetrics, set, logs); !error.empty())
            return Fail("cannot write " + openMetrics + ": " + error);
    }
    const std::vector<ProcessSummary> summaries = SummariseAll(set, thresholds);
    const ReportInput input{set, summaries, thresholds, logs.size(),
                            prometheus.url.empty() ? std::string()
                                                   : "the Prometheus query " + prometheus.query};
    if (const std::string error = WriteStandardOutput(TextReport(input)); !error.empty())
        return Fail("cannot write the report to standard output: " + error);
    if (!html.empty()) {
        if (const std::string error = WriteFile(html, HtmlReport(input)); !error.empty())
            return Fail("cannot write " + html + ": " + error);
    }
    if (!csv.empty()) {
        if (const std::string error = WriteFile(csv, CsvReport(input)); !error.empty())
            return Fail("cannot write " + csv + ": " + error);
    }
    const bool growing = !summaries.empty() && summaries.front().verdict == Verdict::Growing;
    return growing ? 3 : 0;
}
