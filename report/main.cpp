// velkaro-report: examines Velkaro's logs and says which figure of which
// process grows. Exit status 0 when nothing grows, 3 when something does, 2 on
// bad usage or unreadable input.
#include "Render.h"
#include "velkaro/Version.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace Velkaro::Report;

constexpr const char* Usage =
    "usage: velkaro-report [options] LOG...\n"
    "  --html FILE          write a self-contained HTML report with a chart of every figure\n"
    "  --csv FILE           write the summary as CSV\n"
    "  --locale NAME        locale the time stamps were written in (default: the current one)\n"
    "  --interval SECONDS   time between lines where time stamps cannot be read (default 1)\n"
    "  --skip SECONDS       leave out the first SECONDS of each process as warm-up (default 0)\n"
    "  --alpha P            significance of a trend (default 0.01)\n"
    "  --min-growth PERCENT growth over the run, in % of the median (default 5)\n"
    "  --memory-floor MIB   least growth of a memory figure (default 1)\n"
    "  --handles-floor N    least growth of handles (default 10)\n"
    "  --threads-floor N    least growth of threads (default 2)\n";

int Fail(const std::string& message) {
    std::fprintf(stderr, "velkaro-report: %s\n", message.c_str());
    return 2;
}

bool ParseNumber(const std::string& text, double& out) {
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return !text.empty() && end != nullptr && *end == '\0' && out >= 0;
}

bool WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    ReadOptions read;
    Thresholds thresholds;
    std::string html, csv;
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
        double number = 0;
        if (arg == "--html") {
            html = value;
        } else if (arg == "--csv") {
            csv = value;
        } else if (arg == "--locale") {
            read.locale = value;
        } else if (!ParseNumber(value, number)) {
            return Fail(arg + " needs a number that is not negative, not \"" + value + "\"");
        } else if (arg == "--interval") {
            read.interval = number;
        } else if (arg == "--skip") {
            thresholds.skipSeconds = number;
        } else if (arg == "--alpha") {
            thresholds.alpha = number;
        } else if (arg == "--min-growth") {
            thresholds.minGrowthPercent = number;
        } else if (arg == "--memory-floor") {
            thresholds.memoryFloorBytes = number * 1024 * 1024;
        } else if (arg == "--handles-floor") {
            thresholds.handlesFloor = number;
        } else if (arg == "--threads-floor") {
            thresholds.threadsFloor = number;
        } else {
            return Fail("unknown option " + arg + "\n" + Usage);
        }
    }
    if (logs.empty()) return Fail(std::string("no log given\n") + Usage);

    auto outcome = ReadLogs(logs, read);
    if (const auto* error = std::get_if<ReadError>(&outcome)) return Fail(error->message);
    const LogSet& set = std::get<LogSet>(outcome);
    const std::vector<ProcessSummary> summaries = SummariseAll(set, thresholds);
    const ReportInput input{set, summaries, thresholds, logs.size()};
    std::fputs(TextReport(input).c_str(), stdout);
    if (!html.empty() && !WriteFile(html, HtmlReport(input))) return Fail("cannot write " + html);
    if (!csv.empty() && !WriteFile(csv, CsvReport(input))) return Fail("cannot write " + csv);
    const bool growing = !summaries.empty() && summaries.front().verdict == Verdict::Growing;
    return growing ? 3 : 0;
}
