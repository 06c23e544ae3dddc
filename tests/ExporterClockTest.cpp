// velkaro-exporter when the wall clock its scrapes come with steps: the
// history is judged on steady times, so no scrape after the step is lost.
#include "FakeProc.h"
#include "TestSupport.h"
#include "exporter/Exporter.h"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace Velkaro::Test {
namespace {

using Report::ExpositionFormat;

// The value of the series of family for process SVC 100, or NaN.
double ValueOf(const std::string& text, const std::string& family, const std::string& extra = {}) {
    const std::string start = family + "{name=\"SVC\",id=\"100\"" + extra + "} ";
    const auto at = text.find("\n" + start);
    if (at == std::string::npos) return std::nan("");
    return std::strtod(text.c_str() + at + 1 + start.size(), nullptr);
}

// A leak of 1 MiB a minute scraped every minute for an hour, with the clock
// set back an hour at half-time and one scrape stamped a day ahead before
// that: the history spans the hour, and the rate is the leak's.
TEST(ExporterCollector, AClockThatSteppedLosesNoScrape) {
    FakeProc proc;
    WriteFile(proc.root() + "/stat", "cpu 1 2 3\nbtime 1700000000\n");
    FakeProcess leaky{.pid = 100, .comm = "svc", .startTime = 0, .threads = 5, .fds = 7};
    proc.Add(leaky);
    Exporter::Options options;
    options.names = {"SVC"};
    options.procRoot = proc.root();
    options.judging = Exporter::JudgePolicy{0, 0}; // judged at every scrape
    Exporter::Collector collector(options);
    std::string last;
    for (int minute = 0; minute <= 60; ++minute) {
        leaky.vmDataKb += 1024;
        proc.Write(100, "status", FakeProc::StatusText(leaky));
        const double now =
            1700000100 + 60.0 * minute - (minute >= 30 ? 3600 : 0) + (minute == 10 ? 86400 : 0);
        last = collector.Scrape(ExpositionFormat::Text, now);
    }
    EXPECT_EQ(ValueOf(last, "velkaro_process_history_samples"), 61);
    EXPECT_EQ(ValueOf(last, "velkaro_process_history_seconds"), 3600);
    EXPECT_NEAR(ValueOf(last, "velkaro_process_private_memory_growth_bytes_per_second"),
                1024.0 * 1024 / 60, 1);
    EXPECT_EQ(ValueOf(last, "velkaro_process_verdict",
                      ",figure=\"private_memory\",velkaro_process_verdict=\"growing\""),
              1)
        << last;
}

} // namespace
} // namespace Velkaro::Test
