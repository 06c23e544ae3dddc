// velkaro-report: examines Velkaro's logs and says which figure of which
// process grows. Exit status 0 when nothing grows, 3 when something does, 2 on
// bad usage, input that cannot be read or output that cannot be written.
#include "Compare.h"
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
#include <string>
#include <variant>
#include <vector>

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
    if (logs.empty()) return Fail(std::string("no log given\n") + Usage);
    if (afterSeparator && !compare)
        return Fail(std::string("\"--\" parts the two runs of --compare\n") + Usage);
    if (compare && afterLogs.empty())
        return Fail(std::string("--compare needs the logs after the fix after \"--\"\n") + Usage);
    if (compare && std::count(logs.begin(), logs.end(), "-") +
                           std::count(afterLogs.begin(), afterLogs.end(), "-") >
                       1)
        return Fail("standard input (\"-\") can be read once only");
    // An output written over one of the logs would lose it before it is read.
    for (const std::string* output : {&html, &csv}) {
        if (output->empty()) continue;
        for (const auto* list : {&logs, &afterLogs}) {
            for (const std::string& log : *list) {
                if (log != "-" && SameFile(*output, log))
                    return Fail("will not write " + *output + " over the log " + log);
            }
        }
    }
    if (compare) return Comparison(logs, afterLogs, read, thresholds, csv, html);
    if (!html.empty() && !csv.empty() && SameFile(html, csv))
        return Fail("--html and --csv name the same file " + csv);

    auto outcome = ReadLogs(logs, read);
    if (const auto* error = std::get_if<ReadError>(&outcome)) return Fail(error->message);
    const LogSet& set = std::get<LogSet>(outcome);
    // More than one line in a hundred skipped is worth a look.
    if (set.malformed > 1 && set.malformed * 100 > set.lines + set.malformed)
        std::fprintf(stderr,
                     "velkaro-report: warning: %zu of %zu lines were torn or malformed and "
                     "skipped\n",
                     set.malformed, set.lines + set.malformed);
    const std::vector<ProcessSummary> summaries = SummariseAll(set, thresholds);
    const ReportInput input{set, summaries, thresholds, logs.size(), logs, Now()};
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
