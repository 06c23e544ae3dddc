// velkaro-report: examines Velkaro's logs and says which figure of which
// process grows. Exit status 0 when nothing grows, 3 when something does, 2 on
// bad usage, input that cannot be read or output that cannot be written.
#include "Compare.h"
#include "OpenMetrics.h"
#include "PrometheusSource.h"
#include "Render.h"
#include "TimeStamp.h"
#include "velkaro/Version.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

using namespace Velkaro::Report;

constexpr const char* Usage =
    "usage: velkaro-report [options] LOG...   (LOG \"-\" is standard input)\n"
    "       velkaro-report [options] --compare BEFORE... -- AFTER...\n"
    "  --compare            compare two runs: the logs before \"--\" with those after it;\n"
    "                       processes are matched by name (several of a name are pooled)\n"
    "  --html FILE          write a self-contained HTML report with a chart of every figure\n"
    "  --csv FILE           write the summary as CSV\n"
    "  --openmetrics FILE   write every sample as OpenMetrics with its time, for\n"
    "                       promtool tsdb create-blocks-from openmetrics (no text report)\n"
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
    "how a figure is judged: a least-squares line is tested against the long-run variance\n"
    "of its residuals, or the mean step where the residuals wander like a random walk\n"
    "(KPSS statistic); the whole run, its first two thirds, last third and last tenth are\n"
    "each tested (alpha shared among them), and level shifts that keep coming count as\n"
    "growth. growing: rising at its end, or over the run without its last third ruling that\n"
    "out; grew, then stopped: the last third rules out growth that matters; steady: the\n"
    "whole run rules it out; inconclusive: neither, with the reason.\n"
    "exit status: 0 nothing grows, 3 something grows, 2 bad usage, a log that cannot\n"
    "be read or output that cannot be written (the reason on standard error); with\n"
    "--compare, 3 where a figure is still growing, slower or worse, 0 otherwise\n";

// The message on standard error, each of its lines with control characters
// (a file name's escape sequences or bidirectional marks) shown escaped.
int Fail(const std::string& message) {
    std::string shown;
    for (std::size_t start = 0; start <= message.size();) {
        const std::size_t end = std::min(message.find('\n', start), message.size());
        shown += Printable(message.substr(start, end - start));
        if (end < message.size()) shown += '\n';
        start = end + 1;
    }
    std::fprintf(stderr, "velkaro-report: %s\n", shown.c_str());
    return 2;
}

// A command line that cannot be followed: the reason and where help is, on
// one line, as the reason is easily lost above a page of help.
int UsageError(const std::string& reason) {
    return Fail(reason + " (velkaro-report --help for usage)");
}

// Why no log was given, naming what the command line did hold: a file after
// --html, --csv or --openmetrics is the file to write, not a log.
std::string NoLogReason(const std::vector<std::pair<std::string, std::string>>& outputs) {
    if (outputs.empty()) return "no log given";
    std::string reason = "no log given: ";
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (i > 0) reason += ", ";
        reason += outputs[i].first + " takes the file to write (" + outputs[i].second + ")";
    }
    return reason + ", and the logs come after the options";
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

// Whether two paths name one file (links and other spellings of a path
// count); "-" names standard input. Two paths to a file that does not exist
// yet are one file when they lead to the same place.
bool SameFile(const std::string& a, const std::string& b) {
#ifndef _WIN32
    if (a == "-" || b == "-") {
        struct stat in {
        }, other{};
        const std::string& path = a == "-" ? b : a;
        return path != "-" && ::fstat(0, &in) == 0 && ::stat(path.c_str(), &other) == 0 &&
               in.st_dev == other.st_dev && in.st_ino == other.st_ino;
    }
#else
    if (a == "-" || b == "-") return false;
#endif
    std::error_code error;
    if (std::filesystem::equivalent(a, b, error) && !error) return true;
    // Where each would be made: the folders that exist resolved, from the
    // current folder for a relative path.
    // A link to a file not made yet leads where that file will be.
    const auto place = [](const std::string& path, std::error_code& failed) {
        namespace fs = std::filesystem;
        fs::path at = fs::absolute(path, failed);
        std::error_code ignored;
        for (int hops = 0;
             !failed && hops < 40 && fs::is_symlink(fs::symlink_status(at, ignored)) &&
             !fs::exists(at, ignored);
             ++hops) {
            const fs::path target = fs::read_symlink(at, failed);
            at = target.is_absolute() ? target : at.parent_path() / target;
        }
        return failed ? at : fs::weakly_canonical(at, failed);
    };
    std::error_code errorA, errorB;
    const auto placeA = place(a, errorA);
    const auto placeB = place(b, errorB);
    return !errorA && !errorB && placeA == placeB;
}

// Whether the report's standard output is the file at path: a regular file
// the shell opened (velkaro-report LOG > FILE), which a log or an output
// named by path would then share.
bool IsStandardOutput(const std::string& path) {
#ifndef _WIN32
    struct stat out {
    }, other{};
    if (path == "-" || ::fstat(1, &out) != 0 || !S_ISREG(out.st_mode)) return false;
    return ::stat(path.c_str(), &other) == 0 && out.st_dev == other.st_dev &&
           out.st_ino == other.st_ino;
#else
    (void)path;
    return false;
#endif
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

// The text that write hands to its sink, part by part, or an error with its
// reason; after a failed write the parts left are dropped.
std::string WriteFileInParts(const std::string& path,
                             const std::function<void(const ReportSink&)>& write) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return std::strerror(errno);
    int writeError = 0;
    write([&](std::string_view part) {
        if (writeError == 0 && std::fwrite(part.data(), 1, part.size(), file) != part.size())
            writeError = errno != 0 ? errno : EIO;
    });
    const bool closed = std::fclose(file) == 0;
    if (writeError != 0) return std::strerror(writeError);
    if (!closed) return std::strerror(errno);
    return {};
}

std::string WriteStandardOutputInParts(const std::function<void(const ReportSink&)>& write) {
    errno = 0;
    bool failed = false;
    write([&](std::string_view part) {
        failed = failed || std::fwrite(part.data(), 1, part.size(), stdout) != part.size();
    });
    if (failed || std::fflush(stdout) != 0)
        return errno != 0 ? std::strerror(errno) : "write failed";
    return {};
}

std::string WriteStandardOutput(const std::string& content) {
    errno = 0;
    if (std::fwrite(content.data(), 1, content.size(), stdout) != content.size() ||
        std::fflush(stdout) != 0)
        return errno != 0 ? std::strerror(errno) : "write failed";
    return {};
}

// When a report is made, in local time: "2026-12-14 14:30:05 +0100".
std::string Now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    if (localtime_s(&local, &now) != 0) return {};
#else
    if (localtime_r(&now, &local) == nullptr) return {};
#endif
    char text[64];
    return std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local) > 0 ? text : "";
}

// A run's logs read, or the error that stops the report.
struct Run {
    LogSet logs;
    std::vector<ProcessSummary> summaries;
};

std::variant<Run, std::string> RunOf(const std::vector<std::string>& files, const ReadOptions& read,
                                     const Thresholds& thresholds) {
    auto outcome = ReadLogs(files, read);
    if (const auto* error = std::get_if<ReadError>(&outcome)) return error->message;
    Run run{std::move(std::get<LogSet>(outcome)), {}};
    run.summaries = SummariseAll(run.logs, thresholds);
    return run;
}

int Comparison(const std::vector<std::string>& before, const std::vector<std::string>& after,
               const ReadOptions& read, const Thresholds& thresholds, const std::string& csv,
               const std::string& html) {
    auto first = RunOf(before, read, thresholds);
    if (const auto* error = std::get_if<std::string>(&first)) return Fail(*error);
    auto second = RunOf(after, read, thresholds);
    if (const auto* error = std::get_if<std::string>(&second)) return Fail(*error);
    const Run& one = std::get<Run>(first);
    const Run& two = std::get<Run>(second);
    const std::vector<FigureComparison> comparisons =
        Compare(one.summaries, two.summaries, thresholds);
    if (const std::string error =
            WriteStandardOutput(CompareText(comparisons, thresholds, before.size(), after.size()));
        !error.empty())
        return Fail("cannot write the report to standard output: " + error);
    if (!csv.empty()) {
        if (const std::string error = WriteFile(csv, CompareCsv(comparisons, thresholds));
            !error.empty())
            return Fail("cannot write " + csv + ": " + error);
    }
    if (!html.empty()) {
        if (const std::string error =
                WriteFile(html, CompareHtml(comparisons, one.logs, two.logs, thresholds,
                                            before.size(), after.size(), before, after, Now()));
            !error.empty())
            return Fail("cannot write " + html + ": " + error);
    }
    return AnyStillGrowing(comparisons) ? 3 : 0;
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
    std::vector<std::string> logs, afterLogs;
    bool compare = false, afterSeparator = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--compare") {
            compare = true;
            continue;
        }
        if (arg == "--" && !afterSeparator) {
            afterSeparator = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("velkaro-report %s\n", Velkaro::Version);
            return 0;
        }
        if (arg.rfind("--", 0) != 0) {
            (afterSeparator ? afterLogs : logs).push_back(arg);
            continue;
        }
        if (i + 1 >= argc) return UsageError(arg + " needs a value");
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
        if (option == nullptr) return UsageError("unknown option " + arg);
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
        return UsageError("--prometheus needs --query and takes no log");
    if (prometheus.url.empty() && !prometheus.query.empty())
        return UsageError("--query needs --prometheus URL");
    if (logs.empty() && prometheus.url.empty()) {
        const std::pair<const char*, const std::string*> options[] = {
            {"--html", &html}, {"--csv", &csv}, {"--openmetrics", &openMetrics}};
        std::vector<std::pair<std::string, std::string>> outputs;
        for (const auto& [name, path] : options) {
            if (!path->empty()) outputs.emplace_back(name, *path);
        }
        return UsageError(NoLogReason(outputs));
    }
    if (compare && !prometheus.url.empty())
        return UsageError("--compare reads logs, not --prometheus");
    if (compare && !openMetrics.empty()) return UsageError("--compare writes no --openmetrics");
    if (afterSeparator && !compare) return UsageError("\"--\" parts the two runs of --compare");
    if (compare && afterLogs.empty())
        return UsageError("--compare needs the logs after the fix after \"--\"");
    if (compare && std::count(logs.begin(), logs.end(), "-") +
                           std::count(afterLogs.begin(), afterLogs.end(), "-") >
                       1)
        return Fail("standard input (\"-\") can be read once only");
    // An output written over one of the logs would lose it before it is read.
    for (const std::string* output : {&html, &csv}) {
        if (output->empty()) continue;
        for (const auto* list : {&logs, &afterLogs}) {
            for (const std::string& log : *list) {
                if (SameFile(*output, log))
                    return Fail("will not write " + *output + " over the log " +
                                (log == "-" ? std::string("on standard input") : log));
            }
        }
    }
    if (!html.empty() && !csv.empty() && SameFile(html, csv))
        return Fail("--html and --csv name the same file " + csv);
    // Standard output takes the text report.
    for (const std::string* output : {&html, &csv}) {
        if (!output->empty() && IsStandardOutput(*output))
            return Fail("will not write " + *output + " over the report on standard output");
    }
    for (const auto* list : {&logs, &afterLogs}) {
        for (const std::string& log : *list) {
            if (IsStandardOutput(log))
                return Fail("will not write the report on standard output over the log " + log);
        }
    }
    if (compare) return Comparison(logs, afterLogs, read, thresholds, csv, html);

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
        // The file is what was asked for: where it went is said on standard
        // error, which is for messages to the person, and standard output
        // stays empty for a script. The verdict is made only where --html
        // or --csv ask for a report as well.
        std::fprintf(stderr, "velkaro-report: wrote the samples of %zu series to %s\n",
                     set.processes.size(), Printable(openMetrics).c_str());
        if (html.empty() && csv.empty()) return 0;
    }
    const Summaries summaries(set, thresholds);
    const ReportInput input{set,
                            summaries,
                            thresholds,
                            logs.size(),
                            logs,
                            Now(),
                            prometheus.url.empty() ? std::string()
                                                   : "the Prometheus query " + prometheus.query};
    if (openMetrics.empty()) {
        if (const std::string error = WriteStandardOutputInParts(
                [&input](const ReportSink& sink) { WriteTextReport(input, sink); });
            !error.empty())
            return Fail("cannot write the report to standard output: " + error);
    }
    if (!html.empty()) {
        if (const std::string error = WriteFile(html, HtmlReport(input)); !error.empty())
            return Fail("cannot write " + html + ": " + error);
    }
    if (!csv.empty()) {
        if (const std::string error = WriteFileInParts(
                csv, [&input](const ReportSink& sink) { WriteCsvReport(input, sink); });
            !error.empty())
            return Fail("cannot write " + csv + ": " + error);
    }
    const bool growing = !summaries.empty() && summaries.VerdictAt(0) == Verdict::Growing;
    return growing ? 3 : 0;
}
