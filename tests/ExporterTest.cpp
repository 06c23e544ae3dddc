// velkaro-exporter: its pure rules, its collector on a fake process table, and
// the real program serving a helper process, refusing what is not a scrape.
#include "exporter/Exporter.h"
#include "FakeProc.h"
#include "PromSupport.h"
#include "TestSupport.h"
#include "exporter/GuardedServer.h"
#include "exporter/Listen.h"
#include "exporter/WebConfig.h"
#include "procinfo/ProcessStart.h"
#include "report/OpenMetrics.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cmath>
#include <crypt.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <regex>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace Velkaro::Test {
namespace {

using Report::ExpositionFormat;

// The value of the one series of a family with these name and id labels in
// an exposition, or NaN.
double ValueOf(const std::string& text, const std::string& family, const std::string& name,
               const std::string& id, const std::string& extra = {}) {
    // The closing brace and space belong to the searched text, so id "10" does not match a series
    // of id "100", and a series with more labels than given is missed unless extra names them.
    // Labels must stand in the order name, id, extra.
    const std::string start = family + "{name=\"" + name + "\",id=\"" + id + "\"" + extra + "} ";
    // The leading newline ties the match to the start of a line, so the same text inside a longer
    // family name is not taken. The value begins one character for that newline plus the length of
    // start further on, and strtod stops at the end of the number.
    const auto at = text.find("\n" + start);
    if (at == std::string::npos) return std::nan("");
    return std::strtod(text.c_str() + at + 1 + start.size(), nullptr);
}

// A state set has a series for each state and marks the current one with 1. The states are tried
// in turn and the first at 1 is returned. A missing series reads as NaN, which equals nothing, so
// a process or figure that is not in the text ends in "none".
std::string VerdictOf(const std::string& text, const std::string& name, const std::string& id,
                      const std::string& figure) {
    for (const char* state : {"growing", "shrinking", "stopped", "inconclusive", "steady"}) {
        if (ValueOf(text, "velkaro_process_verdict", name, id,
                    ",figure=\"" + figure + "\",velkaro_process_verdict=\"" + state + "\"") == 1)
            return state;
    }
    return "none";
}

TEST(ExporterRules, ListenAddresses) {
    // A null host and an empty one differ: null means the text must be refused, while "" means it
    // is taken with no host named, as ":8927" is. For refused rows the port is not looked at.
    struct Case {
        const char* text;
        const char* host; // nullptr: refused
        int port;
    };
    // The rows sit on both sides of each rule: 65535 is taken and 65536 refused; ":8927" is taken
    // but ":" and "[]:8927" are not; "[::1]:9000" is taken but "::1:9000" is refused, since
    // without brackets the last colon could belong to the address.
    for (const Case& c : std::vector<Case>{{"127.0.0.1:8927", "127.0.0.1", 8927},
                                           {"0.0.0.0:0", "0.0.0.0", 0},
                                           {"[::1]:9000", "::1", 9000},
                                           {"localhost:65535", "localhost", 65535},
                                           {"::1:9000", nullptr, 0},
                                           {"127.0.0.1", nullptr, 0},
                                           {"127.0.0.1:", nullptr, 0},
                                           {":8927", "", 8927},
                                           {":", nullptr, 0},
                                           {"[]:8927", nullptr, 0},
                                           {"127.0.0.1:65536", nullptr, 0},
                                           {"127.0.0.1:-1", nullptr, 0},
                                           {"127.0.0.1:80x", nullptr, 0},
                                           {"[::1]9000", nullptr, 0},
                                           {"a b:80", nullptr, 0}}) {
        const auto parsed = Exporter::ParseListen(c.text);
        if (c.host == nullptr) {
            EXPECT_FALSE(parsed) << c.text;
            continue;
        }
        // A fatal check, because the two lines after it dereference the optional.
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(parsed->host, c.host);
        EXPECT_EQ(parsed->port, c.port);
    }
}

TEST(ExporterRules, LabelValuesNumbersAndFormats) {
    // The quote, the backslash and the newline each become two characters, while the comma stays
    // as it is: inside a quoted label value it separates nothing.
    EXPECT_EQ(Report::EscapeLabelValue("a\"b\\c\nd,e"), "a\\\"b\\\\c\\nd,e");
    EXPECT_EQ(Report::EscapeLabelValue("äpp"), "äpp");
    // Bytes that are not UTF-8: a truncated sequence, a lone continuation, an
    // overlong form and a surrogate.
    EXPECT_EQ(Report::EscapeLabelValue("a\xC3"), "a\xEF\xBF\xBD");
    // Bytes that fit no valid sequence are replaced one by one with U+FFFD (EF BF BD in UTF-8),
    // and the readable x after them is kept. So the two bytes of the overlong form below give two
    // replacements and the three of the surrogate give three.
    EXPECT_EQ(Report::EscapeLabelValue("\x80x"), "\xEF\xBF\xBDx");
    EXPECT_EQ(Report::EscapeLabelValue("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(Report::EscapeLabelValue("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");

    EXPECT_EQ(Report::ValueText(0), "0");
    // This is 2 to the 43rd, or 8 TiB. Whole numbers of this size must come out with all their
    // digits, neither rounded nor in exponent form, so that byte counts stay exact and readable.
    EXPECT_EQ(Report::ValueText(8796093022208.0), "8796093022208");
    EXPECT_EQ(Report::ValueText(-3), "-3");
    EXPECT_EQ(Report::ValueText(0.25), "0.25");
    // Compared by reading the text back, not by its form: a number this large may be written in
    // more than one way, but it must not lose precision.
    EXPECT_EQ(std::strtod(Report::ValueText(1e300).c_str(), nullptr), 1e300);
    EXPECT_EQ(Report::ValueText(std::nan("")), "NaN");
    EXPECT_EQ(Report::ValueText(-HUGE_VAL), "-Inf");

    // Text is what a client gets when it states no wish. In the last case OpenMetrics carries no
    // q, which in HTTP means 1, and so wins over plain text at 0.5.
    EXPECT_EQ(Report::FormatOfAccept(""), ExpositionFormat::Text);
    EXPECT_EQ(Report::FormatOfAccept("text/plain;version=0.0.4;q=0.5,*/*;q=0.1"),
              ExpositionFormat::Text);
    EXPECT_EQ(Report::FormatOfAccept("application/openmetrics-text;version=1.0.0,text/"
                                     "plain;version=0.0.4;q=0.5"),
              ExpositionFormat::OpenMetrics);

    // The same names given in other letter case are one.
    EXPECT_EQ(Exporter::DistinctNames({"App", "app", "other", "APP"}),
              (std::vector<std::string>{"App", "other"}));
}

// Verdicts are judged again once min(300 s, a twentieth of the history's span
// at the last judgment) has passed; never judged, or with a clock that went
// back, at once.
TEST(ExporterRules, WhenVerdictsAreJudgedAgain) {
    const Exporter::JudgePolicy policy; // 300 s, 0.05
    struct Case {
        // judgedAt is the time of the last judgment, NaN if there was none. The span that sets the
        // wait is judgedAt minus firstPoint, while now minus judgedAt is the time already waited.
        double judgedAt, firstPoint, now;
        bool again;
    };
    const double nan = std::nan("");
    // Traced: judged at 1200 with a first point at 1000, the span is 200 s and a twentieth of it
    // 10 s, so 1209 is too early and 1210 is due. With 86400 s a twentieth would be 4320 s, so the
    // cap of 300 s decides between 87699 and 87700.
    for (const Case& c : std::vector<Case>{{nan, 1000, 1000, true},
                                           // A history of 200 s: 10 s.
                                           {1200, 1000, 1209, false},
                                           {1200, 1000, 1210, true},
                                           // A day's history: five minutes.
                                           {87400, 1000, 87699, false},
                                           {87400, 1000, 87700, true},
                                           // One point: at every scrape.
                                           {1000, 1000, 1000.5, true},
                                           {1000, 1000, 1000, true},
                                           // The clock went back.
                                           {87400, 1000, 87399, true},
                                           {87400, 1000, 87400 - 1e-3, true}}) {
        EXPECT_EQ(Exporter::JudgeAgain(c.judgedAt, c.firstPoint, c.now, policy), c.again)
            << c.judgedAt << " " << c.firstPoint << " " << c.now;
    }
    // A policy of zeros makes the wait zero, so even a second call at the very same instant judges
    // again. KeptVerdictsCatchUpWithinTheirBound builds its reference collector on this.
    EXPECT_TRUE(Exporter::JudgeAgain(87400, 1000, 87400, Exporter::JudgePolicy{0, 0}));
}

// Every verdict the report gives is one state of the state set.
TEST(ExporterRules, EveryVerdictIsAState) {
    using Report::Verdict;
    // Gathers the state texts. Being a set, it ends up smaller than the table if two verdicts
    // share one text, which the count inside the loop would not notice.
    std::set<std::string> states;
    for (const Verdict verdict : {Verdict::Growing, Verdict::Shrinking, Verdict::Stopped,
                                  Verdict::Inconclusive, Verdict::Steady}) {
        std::size_t found = 0;
        for (const auto& state : Exporter::VerdictStates) {
            if (state.verdict != verdict) continue;
            ++found;
            states.insert(state.state);
        }
        EXPECT_EQ(found, 1u) << Report::VerdictName(verdict);
    }
    // Also fails when the table holds an entry for a verdict outside the list above, so a new
    // verdict has to be added here as well as to VerdictStates.
    EXPECT_EQ(states.size(), Exporter::VerdictStates.size());
}

TEST(ExporterRules, BootTimeOfStat) {
    // The btime line is found among others, not at a fixed place; without it there is no value at
    // all instead of a zero that could pass for a boot time.
    EXPECT_EQ(BootTimeOfStat("cpu 1 2\nbtime 1700000000\nprocesses 9\n"), 1700000000u);
    EXPECT_FALSE(BootTimeOfStat("cpu 1 2\n"));
}

// The collector on a fake table: the figures as read, a process that cannot
// be read left out (its history kept), one that is gone dropped, and a
// verdict that turns to growing as private memory does.
TEST(ExporterCollector, FakeTable) {
    FakeProc proc;
    WriteFile(proc.root() + "/stat", "cpu 1 2 3\nbtime 1700000000\n");
    FakeProcess good{.pid = 100, .comm = "svc", .startTime = 0, .threads = 5, .fds = 7};
    FakeProcess broken{.pid = 200, .comm = "svc"};
    proc.Add(good);
    proc.Add(broken);
    proc.Write(200, "status", "garbage");

    Exporter::Options options;
    options.names = {"SVC"};
    options.procRoot = proc.root();
    Exporter::Collector collector(options);
    const std::string first = collector.Scrape(ExpositionFormat::Text, 1700000100);
    EXPECT_EQ(ValueOf(first, "velkaro_process_private_memory_bytes", "SVC", "100"),
              (2000 + 132) * 1024.0);
    EXPECT_EQ(ValueOf(first, "velkaro_process_working_set_bytes", "SVC", "100"), 3000 * 1024.0);
    EXPECT_EQ(ValueOf(first, "velkaro_process_virtual_memory_bytes", "SVC", "100"), 9000 * 1024.0);
    EXPECT_EQ(ValueOf(first, "velkaro_process_virtual_memory_peak_bytes", "SVC", "100"),
              10000 * 1024.0);
    EXPECT_EQ(ValueOf(first, "velkaro_process_threads", "SVC", "100"), 5);
    EXPECT_EQ(ValueOf(first, "velkaro_process_handles", "SVC", "100"), 7);
    EXPECT_EQ(ValueOf(first, "velkaro_process_start_time_seconds", "SVC", "100"), 1700000000);
    EXPECT_EQ(ValueOf(first, "velkaro_process_priority", "SVC", "100",
                      ",velkaro_process_priority=\"Normal\""),
              1);
    EXPECT_EQ(first.find("id=\"200\""), std::string::npos) << first;
    EXPECT_EQ(VerdictOf(first, "SVC", "100", "private_memory"), "inconclusive");
    // No rate before the history can hold a trend.
    EXPECT_EQ(first.find("velkaro_process_private_memory_growth_bytes_per_second{"),
              std::string::npos);
    EXPECT_EQ(collector.Tracked(), 1u) << "a process never read has no history";

    // 1 MiB more private memory a minute, for half an hour.
    std::string last;
    for (int minute = 1; minute <= 30; ++minute) {
        good.vmDataKb += 1024;
        proc.Write(100, "status", FakeProc::StatusText(good));
        last = collector.Scrape(ExpositionFormat::Text, 1700000100 + 60.0 * minute);
    }
    EXPECT_EQ(VerdictOf(last, "SVC", "100", "private_memory"), "growing") << last;
    // Flat threads for half an hour: too early to rule out a thread leaked
    // every half hour (2 threads an hour, the floor's worth).
    EXPECT_EQ(VerdictOf(last, "SVC", "100", "threads"), "inconclusive");
    EXPECT_NEAR(
        ValueOf(last, "velkaro_process_private_memory_growth_bytes_per_second", "SVC", "100"),
        1024.0 * 1024 / 60, 1);
    EXPECT_GE(ValueOf(last, "velkaro_process_private_memory_growth_margin_bytes_per_second", "SVC",
                      "100"),
              0);
    EXPECT_EQ(ValueOf(last, "velkaro_process_history_seconds", "SVC", "100"), 1800);
    EXPECT_EQ(ValueOf(last, "velkaro_process_history_samples", "SVC", "100"), 31);

    // Unreadable for a scrape: left out, its history kept for the next.
    proc.Write(100, "status", "garbage");
    const std::string unread = collector.Scrape(ExpositionFormat::Text, 1700001990);
    EXPECT_EQ(unread.find("id=\"100\""), std::string::npos) << unread;
    EXPECT_EQ(collector.Tracked(), 1u);
    proc.Write(100, "status", FakeProc::StatusText(good));
    const std::string back = collector.Scrape(ExpositionFormat::Text, 1700001995);
    EXPECT_EQ(ValueOf(back, "velkaro_process_history_samples", "SVC", "100"), 32);

    // Gone: dropped with its history; a new process under the same id starts
    // afresh.
    proc.Remove(100);
    collector.Scrape(ExpositionFormat::Text, 1700002000);
    EXPECT_EQ(collector.Tracked(), 0u);
    proc.Add(good);
    const std::string again = collector.Scrape(ExpositionFormat::Text, 1700002001);
    EXPECT_EQ(ValueOf(again, "velkaro_process_history_samples", "SVC", "100"), 1);
}

// The lines that come from judging the history: rates, margins, verdicts.
std::string JudgedLines(const std::string& text) {
    std::string judged;
    for (const std::string& line : Lines(text)) {
        // Verdict series are known by their prefix, rates and margins by "_growth_" in the family
        // name. The HELP and TYPE lines of the growth families contain that text too and are kept
        // out by their leading #.
        if (line.rfind("velkaro_process_verdict{", 0) == 0 ||
            (line[0] != '#' && line.find("_growth_") != std::string::npos))
            judged += line + "\n";
    }
    return judged;
}

// Verdicts kept between judgments: at every scrape the rates and verdicts
// served are those a collector judging at every scrape served at most
// min(300 s, a twentieth of the history's span) before, while the figures are
// always the scrape's own. A leak that starts after two steady hours shows
// as growing within that bound of the collector that judges every time.
TEST(ExporterCollector, KeptVerdictsCatchUpWithinTheirBound) {
    FakeProc proc;
    WriteFile(proc.root() + "/stat", "cpu 1 2 3\nbtime 1700000000\n");
    FakeProcess svc{.pid = 100, .comm = "svc", .startTime = 0};
    proc.Add(svc);
    Exporter::Options options;
    options.names = {"svc"};
    options.procRoot = proc.root();
    // With 720 scrapes to come, a capacity of 240 makes both histories thin themselves, so the
    // bound is tested across thinning as well and not just on a history that simply grows.
    options.historyCapacity = 240; // thins itself on the way
    // The order matters: this collector is built while the options still hold the default judging
    // policy, and everyTime after the policy is set to zeros. Built later, both would judge at
    // each scrape and the comparison would show nothing.
    Exporter::Collector kept(options);
    options.judging = {0, 0};
    Exporter::Collector everyTime(options);

    const double first = 1700000100, interval = 15;
    // What the reference collector served, oldest first. The loop searches it backwards from the
    // newest entry, so the times must stay in rising order.
    std::vector<std::pair<double, std::string>> fresh; // time, judged lines
    std::size_t behind = 0;
    std::string verdict, verdictFresh;
    double growingAt = 0, growingFreshAt = 0;
    for (int i = 0; i < 720; ++i) {
        // Two hours with a wobble of a few KiB, then 256 KiB more a scrape.
        svc.vmDataKb = 2000 + (i * 7) % 13 + (i >= 480 ? 256 * (i - 480) : 0);
        // Written once and then read by both collectors at the same time value, so any difference
        // between their texts comes from when they judged and not from what they read.
        proc.Write(100, "status", FakeProc::StatusText(svc));
        const double now = first + interval * i;
        const std::string text = kept.Scrape(ExpositionFormat::Text, now);
        const std::string textFresh = everyTime.Scrape(ExpositionFormat::Text, now);
        // The figures may not lag even while the verdicts do: kept memory figures would hide the
        // very growth being watched. The check is fatal because the later comparisons mean little
        // once the figures differ.
        ASSERT_EQ(ValueOf(text, "velkaro_process_private_memory_bytes", "svc", "100"),
                  (svc.vmDataKb + svc.vmStkKb) * 1024.0);
        // Stored before the search, so that a judgment made at this very scrape finds its match.
        // At the first scrape the bound is 0 and this entry is the only candidate.
        fresh.emplace_back(now, JudgedLines(textFresh));
        const std::string judged = JudgedLines(text);
        // At scrape 80, 1200 s have passed and the bound is 60 s, or 4 scrapes back. From scrape
        // 400 on, 6000 s in, it stays at 300 s, or 20 scrapes.
        const double bound = std::min(300.0, 0.05 * (now - first));
        bool found = false;
        for (auto it = fresh.rbegin(); it != fresh.rend() && it->first >= now - bound; ++it)
            found = found || it->second == judged;
        ASSERT_TRUE(found) << "at scrape " << i << ", served:\n" << judged;
        // Counts the scrapes whose kept lines differ from the newest judgment. Without that count
        // the test would also pass if kept judged at each scrape and kept nothing.
        behind += judged != fresh.back().second;

        verdict = VerdictOf(text, "svc", "100", "private_memory");
        verdictFresh = VerdictOf(textFresh, "svc", "100", "private_memory");
        if (verdict == "growing" && growingAt == 0) growingAt = now;
        if (verdictFresh == "growing" && growingFreshAt == 0) growingFreshAt = now;
        // The last scrape before the leak: 480 scrapes at 15 s are two hours. The wobble of 0 to
        // 12 kB must be read as steady, or growing could be reported before the leak begins.
        if (i == 479) {
            EXPECT_EQ(verdict, "steady") << text;
        }
    }
    EXPECT_GT(behind, 720u / 2) << "the verdicts were judged at almost every scrape";
    EXPECT_EQ(verdict, "growing");
    EXPECT_EQ(verdictFresh, "growing");
    // The leak sets in at scrape 480, so an earlier time would mean that the wobble had been taken
    // for growth.
    EXPECT_GT(growingFreshAt, first + interval * 480);
    // A growingAt still at 0 would satisfy this bound as well; the check that the final verdict is
    // growing rules that out.
    EXPECT_LE(growingAt - growingFreshAt, 300) << growingAt << " " << growingFreshAt;
}

// Every figure's rate, margin and verdict are those of its own series, where
// figures share their points for a while (the virtual size and its peak while
// the process grows, the private memory and the working set throughout) and
// where they part (the virtual size falls back, its peak stays).
TEST(ExporterCollector, EachFigureIsJudgedOnItsOwnSeries) {
    FakeProc proc;
    WriteFile(proc.root() + "/stat", "cpu 1 2 3\nbtime 1700000000\n");
    FakeProcess svc{.pid = 100, .comm = "svc", .startTime = 0};
    proc.Add(svc);
    Exporter::Options options;
    options.names = {"svc"};
    options.procRoot = proc.root();
    options.judging = {0, 0};
    Exporter::Collector collector(options);

    const double first = 1700000100, interval = 15;
    std::array<std::vector<Report::Point>, Report::FigureCount> series;
    std::size_t parted = 0;
    for (int i = 0; i < 240; ++i) {
        // Half an hour of 256 KiB more a scrape, then back below where it began.
        svc.vmSizeKb = 40000 + (i < 120 ? 256 * i : -5000 + (i * 7) % 13);
        svc.vmPeakKb = std::max(svc.vmPeakKb, svc.vmSizeKb);
        svc.vmDataKb = 2000 + (i * 7) % 13 + (i < 120 ? 64 * i : 0);
        svc.vmRssKb = svc.vmDataKb + svc.vmStkKb;
        proc.Write(100, "status", FakeProc::StatusText(svc));
        const double now = first + interval * i;
        const std::string text = collector.Scrape(ExpositionFormat::Text, now);
        const std::array<double, Report::FigureCount> values{
            (svc.vmDataKb + svc.vmStkKb) * 1024.0,
            svc.vmRssKb * 1024.0,
            svc.vmSizeKb * 1024.0,
            svc.vmPeakKb * 1024.0,
            static_cast<double>(svc.threads),
            ValueOf(text, "velkaro_process_handles", "svc", "100")};
        for (const Report::Figure figure : Report::AllFigures) {
            const auto index = static_cast<std::size_t>(figure);
            series[index].push_back(Report::Point{now - first, values[index]});
            const Report::SeriesVerdict expected =
                Report::VerdictOfSeries(series[index], figure, Report::Thresholds{});
            const std::string key = Report::FigureKey(figure);
            const std::string rate =
                "velkaro_process_" + key + "_growth_" + Report::RateUnit(figure);
            if (expected.trend.samples >= Report::MinimumTrendPoints && expected.span > 0) {
                ASSERT_DOUBLE_EQ(ValueOf(text, rate, "svc", "100"), expected.trend.slopePerSecond)
                    << key << " at scrape " << i;
            }
            std::string state = "none";
            for (const auto& [verdict, name] : Exporter::VerdictStates)
                if (verdict == expected.verdict) state = name;
            ASSERT_EQ(VerdictOf(text, "svc", "100", key), state) << key << " at scrape " << i;
        }
        parted += ValueOf(text, "velkaro_process_virtual_size_growth_bytes_per_second", "svc",
                          "100") != ValueOf(text,
                                            "velkaro_process_peak_virtual_size_growth_bytes_per_"
                                            "second",
                                            "svc", "100");
    }
    EXPECT_GT(parted, 60u) << "the virtual size and its peak never had rates of their own";
}

// Gives each live test a helper process and an exporter of its own, watching a name made unique so
// that other processes on the machine cannot be counted. The exporter is declared last and
// therefore ends before the helper it watches.
class ExporterLive : public ::testing::Test {
protected:
    void SetUp() override {
        name_ = UniqueName("vkexp");
        // The figures asked for here come back in the tests: 3 extra threads and the main one make
        // 4, and 4 MiB of memory set the lower limit for private memory.
        child_ = std::make_unique<Child>(
            ChildOptions{.threads = 3, .files = 5, .mib = 4, .name = name_});
        exporter_ = std::make_unique<RunningExporter>(std::vector<std::string>{name_});
        // A fatal failure in SetUp keeps the test body from running, so the tests may use the port
        // without checking it again.
        ASSERT_TRUE(exporter_->ok()) << exporter_->command().Stderr();
    }
    std::string name_;
    std::unique_ptr<Child> child_;
    std::unique_ptr<RunningExporter> exporter_;
};

TEST_F(ExporterLive, ServesTheHelperInBothFormats) {
    const std::string id = std::to_string(child_->pid());
    const HttpReply reply = HttpGet(exporter_->port(), "/metrics");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers.at("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    const std::string& text = reply.body;
    EXPECT_EQ(ValueOf(text, "velkaro_process_threads", name_, id), 4) << text;
    // The expected number is counted from outside at the time of the check instead of being
    // derived from the 5 files, since the helper has other descriptors open too, such as its
    // standard streams.
    EXPECT_EQ(ValueOf(text, "velkaro_process_handles", name_, id), OpenDescriptors(child_->pid()));
    EXPECT_GE(ValueOf(text, "velkaro_process_private_memory_bytes", name_, id), 4 << 20);
    // Every family has its HELP and TYPE before its samples, and no gauge ends
    // in _total.
    const std::regex sample("^([a-z_]+)[{ ]");
    std::string family;
    for (const std::string& line : Lines(text)) {
        // The prefix "# TYPE " is 7 characters long, so the family name runs from there to the
        // next space. It then stands as the expected family until the next TYPE line.
        if (line.rfind("# TYPE ", 0) == 0) {
            family = line.substr(7, line.find(' ', 7) - 7);
            EXPECT_NE(line.find(" gauge"), std::string::npos) << line;
            EXPECT_FALSE(family.ends_with("_total")) << line;
            continue;
        }
        std::smatch match;
        // The name of a sample ends at its brace or, without labels, at the space. Comparing it
        // with the last TYPE seen catches samples that come before their TYPE line as well as
        // families whose samples are scattered.
        if (line.rfind("# ", 0) != 0 && std::regex_search(line, match, sample)) {
            EXPECT_EQ(match[1], family) << line;
        }
    }

    const HttpReply open = HttpGet(exporter_->port(), "/metrics",
                                   {{"Accept", "application/openmetrics-text; version=1.0.0"}});
    ASSERT_EQ(open.status, 200);
    EXPECT_EQ(open.headers.at("Content-Type"),
              "application/openmetrics-text; version=1.0.0; charset=utf-8");
    // OpenMetrics requires this closing line; a reader takes a text without it as cut short.
    EXPECT_TRUE(open.body.ends_with("\n# EOF\n"));
    EXPECT_NE(open.body.find("# TYPE velkaro_process_verdict stateset\n"), std::string::npos);

    const HttpReply index = HttpGet(exporter_->port(), "/");
    EXPECT_EQ(index.status, 200);
    EXPECT_NE(index.body.find("href=\"/metrics\""), std::string::npos);

    // A helper that is gone is left out of the next scrape.
    child_->Kill();
    EXPECT_EQ(exporter_->Metrics().find("id=\"" + id + "\""), std::string::npos);
}

TEST_F(ExporterLive, PromtoolFindsNoFault) {
    const std::string promtool = FindProgram("promtool");
    if (promtool.empty()) GTEST_SKIP() << "promtool is not installed";
    TempDir dir;
    // Twelve scrapes, so the rates and verdicts are there too.
    std::string text;
    for (int i = 0; i < 12; ++i)
        text = exporter_->Metrics();
    // Makes sure that the text handed to promtool really contains the rate families. Without this
    // the check could pass on an exposition that lacks them.
    ASSERT_NE(text.find("_growth_bytes_per_second{"), std::string::npos) << text;
    WriteFile(dir / "metrics.txt", text);
    // promtool reads the metrics from standard input, so a shell is needed for the redirection.
    Command check({"/bin/sh", "-c", promtool + " check metrics < " + (dir / "metrics.txt")});
    EXPECT_EQ(check.Wait(60s), 0);
    // The exit status alone is not enough: anything promtool prints counts as a fault here.
    EXPECT_EQ(check.Stdout() + check.Stderr(), "");
}

// Whatever comes in that is not a scrape gets its refusal, and the exporter
// goes on serving.
TEST_F(ExporterLive, RefusesWhatIsNotAScrape) {
    struct Case {
        const char* what;
        std::string request;
        const char* status;
    };
    std::string manyHeaders = "GET /metrics HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 200; ++i)
        manyHeaders += "X-" + std::to_string(i) + ": y\r\n";
    const std::vector<Case> cases{
        {"POST", "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nab", "405"},
        {"PUT", "PUT / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", "405"},
        {"DELETE", "DELETE /metrics HTTP/1.1\r\nHost: x\r\n\r\n", "405"},
        {"HEAD", "HEAD /metrics HTTP/1.1\r\nHost: x\r\n\r\n", "405"},
        {"other path", "GET /etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", "404"},
        {"dotted path", "GET /../metrics HTTP/1.1\r\nHost: x\r\n\r\n", "404"},
        {"long request line",
         "GET /metrics?" + std::string(20000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", "414"},
        {"long header", "GET /metrics HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n",
         "400 431"},
        {"many headers", manyHeaders + "\r\n", "431"},
        {"no version", "GET /metrics\r\n\r\n", "400"},
        {"binary", std::string("\0\xff\xfe\r\n\r\n", 7), "400 closed"},
        {"body too long", "GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 999999999\r\n\r\nab",
         "413"},
        // HTTP/1.1 wants one Host line, with a host and a port at most;
        // HTTP/1.0 had none.
        {"HTTP/1.1 without Host", "GET /metrics HTTP/1.1\r\n\r\n", "400"},
        {"HTTP/1.1 without Host, with a body",
         "GET /metrics HTTP/1.1\r\nContent-Length: 2\r\n\r\nab", "400"},
        {"two Host lines", "GET /metrics HTTP/1.1\r\nHost: x\r\nhost: y\r\n\r\n", "400"},
        {"a Host that is no host", "GET /metrics HTTP/1.1\r\nHost: x/y\r\n\r\n", "400"},
        {"HTTP/1.0 without Host", "GET /metrics HTTP/1.0\r\n\r\n", "200"},
        {"Host with a port and IPv6", "GET /metrics HTTP/1.1\r\nHost: [::1]:8927\r\n\r\n", "200"},
        // An absolute target, as a client sends to a proxy, is read for its path.
        {"absolute target", "GET http://x:8927/metrics HTTP/1.1\r\nHost: x\r\n\r\n", "200"},
        {"absolute target elsewhere", "GET http://x/etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", "404"},
    };
    // Each case's statuses (a line too long may be told as a whole head too
    // large), or "closed" where the connection may end without an answer.
    for (const Case& c : cases) {
        const std::string reply = RawExchange(exporter_->port(), c.request, 30s, nullptr, true);
        const std::string got = reply.empty()                      ? "closed"
                                : reply.rfind("HTTP/1.1 ", 0) == 0 ? reply.substr(9, 3)
                                                                   : "?";
        EXPECT_NE((std::string(" ") + c.status + " ").find(" " + got + " "), std::string::npos)
            << c.what << ": " << reply;
    }
    EXPECT_TRUE(exporter_->command().Running());
    EXPECT_EQ(HttpGet(exporter_->port(), "/metrics").status, 200);
}

// A flood of header lines is cut off (16 KiB a request head)
// without being held: the exporter's peak memory stays far below what was
// sent.
TEST_F(ExporterLive, AFloodOfHeadersIsNotHeld) {
    // 9 characters of name, 8000 of value and 2 of line end make 8011 bytes, so 12000 such lines
    // come to about 96 MB. A single line is below the 16 KiB limit; it is their sum that breaks
    // it.
    const std::string line = "X-Flood: " + std::string(8000, 'a') + "\r\n";
    std::string flood = "GET /metrics HTTP/1.1\r\n";
    flood.reserve(flood.size() + 12000 * line.size() + 2);
    for (int i = 0; i < 12000; ++i) // 96 MB
        flood += line;
    flood += "\r\n";
    const std::string reply = RawExchange(exporter_->port(), flood, 120s, nullptr, true);
    // Either refusal will do, as the limit may be met while a line is read or when the head is
    // judged as a whole.
    EXPECT_TRUE(reply.rfind("HTTP/1.1 400", 0) == 0 || reply.rfind("HTTP/1.1 431", 0) == 0)
        << reply.substr(0, 200);
    const std::string status =
        ReadFile("/proc/" + std::to_string(exporter_->command().pid()) + "/status");
    // VmHWM is the largest resident size the process has had, in kB. A buffer that was filled and
    // freed again before this read would still show, which the current size would not tell.
    const auto at = status.find("VmHWM:");
    ASSERT_NE(at, std::string::npos);
    const long peakKb = std::strtol(status.c_str() + at + 6, nullptr, 10);
    // Sanitizers add memory of their own to the process, so the limit says nothing in such builds.
    // Elsewhere 32 MiB is about a third of what was sent, well below what holding the flood would
    // take.
    if (!SanitizerBuild()) {
        EXPECT_LT(peakKb, 32 * 1024) << "peak " << peakKb << " kB";
    }
    EXPECT_EQ(HttpGet(exporter_->port(), "/metrics").status, 200);
}

// A client that stalls halfway through its request is dropped, and others
// are served meanwhile.
TEST_F(ExporterLive, DropsASlowClient) {
    double seconds = 0;
    std::string reply;
    // The stalled exchange blocks until the exporter closes it or 120 s are over, so it needs its
    // own thread for the scrape below to run beside it.
    std::thread slow([&] {
        reply = RawExchange(exporter_->port(), "GET /metrics HTTP/1.1\r\nHost: x", 120s, &seconds);
    });
    EXPECT_EQ(HttpGet(exporter_->port(), "/metrics").status, 200);
    // The thread writes reply and seconds without a lock, so neither may be read before this join.
    slow.join();
    // RawExchange gives up after 120 s by itself; a shorter time means that the other side ended
    // the connection.
    EXPECT_LT(seconds, 120) << "the stalled connection was never closed";
    EXPECT_EQ(reply.find("200 OK"), std::string::npos) << reply;
}

// A client that sends a header line every half second, never finishing its
// request, is dropped all the same: a request has ten seconds in all.
TEST_F(ExporterLive, DropsATricklingClient) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(socket, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(exporter_->port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string start = "GET /metrics HTTP/1.1\r\n", line = "X-Slow: y\r\n";
    // MSG_NOSIGNAL turns a write to a closed connection into an error. Without it SIGPIPE would
    // end the whole test program at the moment the exporter does what is expected.
    bool dropped = ::send(socket, start.data(), start.size(), MSG_NOSIGNAL) < 0;
    // Polled with a deadline: dropped once the exporter closes its end.
    dropped = dropped || WaitUntil(
                             [&] {
                                 pollfd closed{socket, POLLIN, 0};
                                 // The wait of up to half a second has two uses: it sets the pace
                                 // of the trickle, and it notices at once when the socket becomes
                                 // readable, which happens on a reply as well as on a close.
                                 if (::poll(&closed, 1, 500) > 0) return true;
                                 // If the connection is reset between the poll and this line, the
                                 // failed send counts as dropped too.
                                 return ::send(socket, line.data(), line.size(), MSG_NOSIGNAL) < 0;
                             },
                             120s);
    ::close(socket);
    EXPECT_TRUE(dropped) << "a trickling client was served for two minutes";
    EXPECT_EQ(HttpGet(exporter_->port(), "/metrics").status, 200);
}

TEST(ExporterUsage, BadCommandLinesAndAddresses) {
    const int port = FreePort();
    // Something holds the port already.
    RunningExporter holder({"vkexp-none"});
    // Fatal because the rows below build their arguments and messages from its port, which has to
    // be held for as long as the loop runs.
    ASSERT_TRUE(holder.ok());
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{
             {{}, "no process name given"},
             {{"--listen"}, "--listen needs ADDRESS:PORT"},
             {{"--listen", "nowhere", "x"}, "--listen needs ADDRESS:PORT, not \"nowhere\""},
             {{"--bogus", "x"}, "unknown option --bogus"},
             {{"--listen", "127.0.0.1:" + std::to_string(holder.port()), "x"},
              "cannot listen on 127.0.0.1:" + std::to_string(holder.port()) +
                  ": Address already in use"},
             {{"--listen", "192.0.2.1:" + std::to_string(port), "x"},
              "cannot listen on 192.0.2.1:" + std::to_string(port) +
                  ": Cannot assign requested address"},
             {{"--web.config.file", "/nonexistent/web.yml", "x"},
              "cannot read the web configuration /nonexistent/web.yml"}}) {
        std::vector<std::string> argv{VELKARO_EXPORTER_BINARY};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Command command(argv);
        // Status 2 marks a start that was refused, in contrast to the 0 of an exporter ended by a
        // signal. The message is compared in part, so other text may stand around it.
        EXPECT_EQ(command.Wait(), 2) << c.message;
        EXPECT_NE(command.Stderr().find(c.message), std::string::npos) << command.Stderr();
    }
    // A signal ends it with status 0.
    ::kill(holder.command().pid(), SIGTERM);
    EXPECT_EQ(holder.command().Wait(), 0);
}

// A connection to the exporter on loopback, closed when it goes.
struct Connection {
    // A failed socket or connect does not throw: fd stays negative or connected stays false, and a
    // later send through it simply fails.
    explicit Connection(int port) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected =
            fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Connection() {
        if (fd >= 0) ::close(fd);
    }
    // The destructor closes fd, so a copy would close the same number twice, perhaps after it had
    // been given to another file. This is why the tests hold connections through unique_ptr.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    int fd;
    bool connected = false;
};

// More connections than the exporter keeps, silent or sending a byte of a
// request now and then, held open beside the scrapes: each scrape is
// answered all the same.
TEST_F(ExporterLive, ScrapesAreAnsweredBesideHeldConnections) {
    // The 600 silent connections are opened first and stay open to the end of the test, so the
    // trickling ones and the scrapes after them all meet an exporter that is already crowded.
    std::vector<std::unique_ptr<Connection>> silent, trickling;
    for (int i = 0; i < 600; ++i)
        silent.push_back(std::make_unique<Connection>(exporter_->port()));
    for (int i = 0; i < 16; ++i) {
        trickling.push_back(std::make_unique<Connection>(exporter_->port()));
        const std::string start = "GET /metrics HTTP/1.1\r\nX-Slow: ";
        (void)::send(trickling.back()->fd, start.data(), start.size(), MSG_NOSIGNAL);
    }
    std::atomic<bool> stop = false;
    std::thread trickle([&] {
        // The round limit ends the thread after about 600 * 0.2 s, two minutes, even if stop is
        // never set, so the join cannot hang.
        for (int round = 0; round < 600 && !stop; ++round) {
            for (const auto& each : trickling)
                (void)::send(each->fd, "y", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(200ms); // the pace of the trickle, not a wait
        }
    });
    for (int i = 0; i < 5; ++i) {
        const std::string reply = RawExchange(
            exporter_->port(), "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", 30s, nullptr, true);
        // A plain EXPECT on purpose of control flow: a fatal check would return from the test with
        // the thread still joinable, and destroying such a std::thread ends the program.
        EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 200") << "scrape " << i << ": " << reply;
    }
    // The thread uses the trickling connections, so it must be stopped and joined before they are
    // destroyed at the end of the scope.
    stop = true;
    trickle.join();
    EXPECT_TRUE(exporter_->command().Running());
}

// A client that asks for an answer and then takes only its first byte,
// through the least receive window and the segments of a network link (over
// loopback's own the system would take a whole answer into its buffers at
// once, and the server would be done with it).
struct SlowReader {
    explicit SlowReader(int port) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const int least = 1, ethernet = 1460;
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &least, sizeof least);
        (void)::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &ethernet, sizeof ethernet);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
        asked = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                    static_cast<ssize_t>(request.size());
    }
    ~SlowReader() { ::close(fd); }
    SlowReader(const SlowReader&) = delete;
    SlowReader& operator=(const SlowReader&) = delete;
    // The first byte of the answer came within the deadline.
    bool Answered(std::chrono::milliseconds deadline) const {
        pollfd wait{fd, POLLIN, 0};
        char byte = 0;
        return ::poll(&wait, 1, static_cast<int>(deadline.count())) == 1 &&
               ::recv(fd, &byte, 1, 0) == 1;
    }
    int fd;
    bool asked = false;
};

// More slow readers than the server holds, each being answered: every
// newcomer still gets in at once (the one nearest its bound makes room), and
// a scrape beside them is answered whole. The bound on connections is
// lowered so that a few dozen fill it, and the server's times raised to
// minutes, so that no connection that runs out of time lets a newcomer in.
TEST(ExporterServer, NewcomersGetInBesideSlowReaders) {
    Exporter::ServerBounds bounds;
    bounds.connections = 16;
    bounds.makeRoomAt = 8;
    bounds.silence = bounds.request = bounds.answer = std::chrono::minutes(10);
    // Far past what the system takes into its buffers for such a client,
    // so that each stays being answered.
    const std::string body(1024 * 1024, 'x');
    const Exporter::Listener listener = Exporter::OpenListener({"127.0.0.1", 0});
    ASSERT_GE(listener.socket, 0) << listener.why;
    const int port = std::atoi(listener.address.c_str() + listener.address.rfind(':') + 1);
    Exporter::GuardedServer server(
        listener.socket,
        [&body](const Exporter::Request&) {
            return Exporter::Answer{200, "text/plain", body, {}, false};
        },
        bounds);
    ASSERT_TRUE(server.Serve({})) << server.why();

    std::vector<std::unique_ptr<SlowReader>> readers;
    for (std::size_t i = 0; i < bounds.connections + 8; ++i) {
        readers.push_back(std::make_unique<SlowReader>(port));
        ASSERT_TRUE(readers.back()->asked) << "reader " << i;
        ASSERT_TRUE(readers.back()->Answered(30s)) << "reader " << i << " was not let in";
    }
    const std::string reply =
        RawExchange(port, "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 30s);
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 200") << reply.substr(0, 200);
    EXPECT_TRUE(reply.ends_with("\r\n\r\n" + body)) << reply.size() << " bytes";
    EXPECT_LE(server.held(), bounds.connections);
}

// ":PORT" listens on every address: IPv4's and, where the system has it,
// IPv6's. Reached here over loopback only.
TEST(ExporterListen, EveryAddressTakesIPv4AndIPv6) {
    Command exporter({VELKARO_EXPORTER_BINARY, "--listen", ":0", "vkexp-none"});
    int port = 0;
    std::string address;
    // Waits for the announcement on standard error, since port 0 lets the system choose and the
    // number is known from there alone. An exporter that has already ended stops the wait early
    // and leaves port at 0.
    WaitUntil([&] {
        const std::string err = exporter.Stderr();
        const auto at = err.find("serving http://");
        const auto end = err.find("/metrics", at);
        if (at == std::string::npos || end == std::string::npos) return !exporter.Running();
        address = err.substr(at + 15, end - at - 15);
        // Searched from the right because an IPv6 address has colons of its own: in "[::]:8927"
        // the last one precedes the port.
        port = std::atoi(address.c_str() + address.rfind(':') + 1);
        return true;
    });
    ASSERT_GT(port, 0) << exporter.Stderr();
    EXPECT_EQ(HttpGet(port, "/metrics").status, 200);
    // An address other than [::] means that the exporter listens on IPv4 alone. That half has just
    // been checked, so the rest is skipped and not failed.
    if (address.rfind("[::]:", 0) != 0) GTEST_SKIP() << "no IPv6 here: listening on " << address;
    const int socket = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(socket, 0);
    sockaddr_in6 loopback{};
    loopback.sin6_family = AF_INET6;
    loopback.sin6_addr = in6addr_loopback;
    loopback.sin6_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(socket, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) != 0) {
        ::close(socket);
        GTEST_SKIP() << "::1 cannot be reached here";
    }
    const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(socket, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    std::string reply;
    char buffer[4096];
    // A reply may arrive in pieces, so it is read until the 12 characters of "HTTP/1.1 200" are
    // there. A close or an error ends the loop as well, and the comparison below then fails on the
    // short text.
    for (ssize_t got; reply.size() < 12 && (got = ::recv(socket, buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, static_cast<std::size_t>(got));
    ::close(socket);
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 200") << reply;
}

// Makes a fresh bcrypt hash with a random salt at cost 4, the lowest bcrypt has, so that the tests
// do not spend their time hashing. Returns an empty string on failure, which some callers check
// before going on.
std::string Bcrypt(const std::string& password) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn("$2b$", 4, nullptr, 0, salt, sizeof salt) == nullptr) return {};
    crypt_data data{};
    const char* hash = crypt_rn(password.c_str(), salt, &data, sizeof data);
    // crypt_rn reports failure either by null or by a text starting with "*", which no real hash
    // does. The hash lies inside data, a local, so it has to be copied into a string before the
    // function returns.
    return hash == nullptr || hash[0] == '*' ? std::string() : std::string(hash);
}

TEST(ExporterWebConfig, FilesReadAndRefused) {
    const std::string hash = Bcrypt("secret");
    ASSERT_FALSE(hash.empty());
    struct Case {
        const char* what;
        std::string yaml;
        std::string refusal; // empty: taken
    };
    // Ends inside the tls_server_config mapping, so rows that add a line with two spaces in front
    // extend that same mapping, and rows that add an unindented line begin a new section.
    const std::string tls = "tls_server_config:\n  cert_file: a.crt\n  key_file: a.key\n";
    // The two cost rows swap the digits at positions 4 and 5 of a real hash, after "$2b$". 03 lies
    // below bcrypt's minimum of 4 and is not a hash at all; 31 is well formed, but each step
    // doubles the work, so it is refused for its cost.
    for (const Case& c : std::vector<Case>{
             {"empty", "", ""},
             {"everything",
              tls +
                  "  client_ca_file: ca.crt\n  client_auth_type: RequireAndVerifyClientCert\n"
                  "  min_version: TLS13\nbasic_auth_users:\n  prometheus: " +
                  hash +
                  "\nhttp_server_config:\n  headers:\n    X-Frame-Options: deny\n"
                  "    Strict-Transport-Security: max-age=31536000\n",
              ""},
             {"no key", "tls_server_config:\n  cert_file: a.crt\n",
              "tls_server_config needs both cert_file and key_file"},
             {"bad auth type", tls + "  client_auth_type: Sometimes\n",
              "unknown client_auth_type \"Sometimes\""},
             {"verify without authorities",
              tls + "  client_auth_type: RequireAndVerifyClientCert\n", "needs client_ca_file"},
             {"old TLS", tls + "  min_version: TLS11\n", "min_version must be TLS12 or TLS13"},
             {"not offered", tls + "  cipher_suites: [x]\n", "is not offered"},
             {"plain password", "basic_auth_users:\n  prometheus: secret\n",
              "the hash of user prometheus is not a bcrypt hash"},
             {"bcrypt cut short", "basic_auth_users:\n  prometheus: $2b$04$abc\n",
              "the hash of user prometheus is not a bcrypt hash"},
             {"bcrypt below its least cost",
              "basic_auth_users:\n  prometheus: " + hash.substr(0, 4) + "03" + hash.substr(6) +
                  "\n",
              "the hash of user prometheus is not a bcrypt hash"},
             {"bcrypt too costly to check",
              "basic_auth_users:\n  prometheus: " + hash.substr(0, 4) + "31" + hash.substr(6) +
                  "\n",
              "costs 31, more than 12"},
             {"header not allowed", "http_server_config:\n  headers:\n    Content-Type: x\n",
              "the header Content-Type cannot be set"},
             {"header value not allowed",
              "http_server_config:\n  headers:\n    X-Frame-Options: allow\n",
              "the header X-Frame-Options cannot be \"allow\""},
             {"unknown key", "tls_config:\n  cert_file: a\n", "unknown key the file.tls_config"},
             {"not YAML", "basic_auth_users: {[\n", "not YAML"},
         }) {
        const auto parsed = Exporter::ParseWebConfig(c.yaml, "/etc/velkaro");
        if (c.refusal.empty()) {
            EXPECT_TRUE(parsed.config) << c.what << ": " << parsed.why;
            continue;
        }
        EXPECT_FALSE(parsed.config) << c.what;
        // The reason is checked along with the refusal: a file refused for some other mistake
        // would otherwise pass the row without its rule being tested.
        EXPECT_NE(parsed.why.find(c.refusal), std::string::npos) << c.what << ": " << parsed.why;
    }
    const auto full = Exporter::ParseWebConfig(
        tls + "basic_auth_users:\n  prometheus: " + hash +
            "\nhttp_server_config:\n  headers:\n    x-frame-options: DENY\n",
        "/etc/velkaro");
    ASSERT_TRUE(full.config) << full.why;
    // File names in the configuration are relative to the folder given as the second argument, so
    // "a.crt" becomes "/etc/velkaro/a.crt".
    EXPECT_EQ(full.config->tls->certFile, "/etc/velkaro/a.crt");
    // The header was written as "x-frame-options" with the value "DENY": names are matched without
    // regard to letter case and kept in their usual spelling.
    EXPECT_EQ(full.config->headers.at(0).first, "X-Frame-Options");
    EXPECT_TRUE(Exporter::PasswordMatches(full.config->users.at("prometheus"), "secret"));
    EXPECT_FALSE(Exporter::PasswordMatches(hash, "Secret"));
    EXPECT_FALSE(Exporter::PasswordMatches(hash, ""));
}

// Debian's Prometheus scrapes the exporter over TLS with basic
// authentication; a wrong password and none are refused with 401, plain HTTP
// gets nothing; a wrong new file keeps the configuration in use.
TEST(ExporterTls, PrometheusScrapesOverTlsWithALogin) {
    // Skipped, not failed, where a needed program is missing: the test depends on what is
    // installed on the machine.
    if (const std::string why = WhyNoPrometheus(); !why.empty()) GTEST_SKIP() << why;
    const std::string openssl = FindProgram("openssl");
    if (openssl.empty()) GTEST_SKIP() << "openssl is not installed";
    TempDir dir;
    Command make({openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt",
                  "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                  "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout",
                  dir / "exporter.key", "-out", dir / "exporter.crt"});
    ASSERT_EQ(make.Wait(60s), 0) << make.Stderr();
    const std::string hash = Bcrypt("s3cret pass");
    ASSERT_FALSE(hash.empty());
    // The hash stands in single quotes so that YAML takes its dollar signs and other characters
    // literally. The certificate and key are named relative to the folder of web.yml.
    WriteFile(dir / "web.yml", "tls_server_config:\n  cert_file: exporter.crt\n"
                               "  key_file: exporter.key\nbasic_auth_users:\n  prometheus: '" +
                                   hash + "'\n");
    const std::string name = UniqueName("vktls");
    Child child({.name = name});
    RunningExporter exporter({name}, {"--web.config.file", dir / "web.yml"});
    ASSERT_TRUE(exporter.ok()) << exporter.command().Stderr();
    ASSERT_NE(exporter.command().Stderr().find("serving https://"), std::string::npos);

    // Plain HTTP to the TLS port gets no answer of HTTP.
    const std::string plain =
        RawExchange(exporter.port(), "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", 30s);
    EXPECT_EQ(plain.find("HTTP/1.1"), std::string::npos) << plain;

    const std::string target = "127.0.0.1:" + std::to_string(exporter.port());
    // Builds one scrape job; rest adds the lines in which the four jobs differ. All go to the same
    // target, so what they report differs by login and scheme alone.
    const auto job = [&](const std::string& name, const std::string& rest) {
        return "  - job_name: " + name +
               "\n    scrape_interval: 1s\n    static_configs:\n"
               "      - targets: ['" +
               target + "']\n" + rest;
    };
    const std::string tlsConfig =
        "    scheme: https\n    tls_config:\n      ca_file: " + (dir / "exporter.crt") + "\n";
    RunningPrometheus prometheus(
        "global:\n  scrape_interval: 1s\nscrape_configs:\n" +
        job("good",
            tlsConfig +
                "    basic_auth:\n      username: prometheus\n      password: 's3cret pass'\n") +
        job("wrong",
            tlsConfig + "    basic_auth:\n      username: prometheus\n      password: 'guess'\n") +
        job("none", tlsConfig) + job("plain", ""));
    ASSERT_TRUE(prometheus.ok()) << prometheus.Log();

    std::map<std::string, std::string> errors; // job to its last error, once scraped
    std::map<std::string, std::string> health;
    // The result is not checked here: if the wait runs out, the expectations below fail job by job
    // and print the last error, which says more.
    WaitUntil(
        [&] {
            const HttpReply reply = HttpGet(prometheus.port(), "/api/v1/targets");
            // The false asks the parser for a discarded value instead of an exception, so an empty
            // or partial answer from a Prometheus that is still starting just leads to another
            // try.
            const auto json = nlohmann::json::parse(reply.body, nullptr, false);
            if (json.is_discarded()) return false;
            for (const auto& each : json["data"]["activeTargets"]) {
                const std::string job = each["labels"].value("job", "");
                // A target is "unknown" until its first scrape is over. Counting it earlier would
                // end the wait before there is a result to judge.
                if (each.value("health", "unknown") == "unknown") continue;
                health[job] = each.value("health", "");
                errors[job] = each.value("lastError", "");
            }
            return health.size() == 4;
        },
        120s);
    EXPECT_EQ(health["good"], "up") << errors["good"];
    EXPECT_EQ(health["wrong"], "down");
    // The 401 in the error shows that TLS worked and the login was refused. Being down alone could
    // also come from a certificate fault.
    EXPECT_NE(errors["wrong"].find("401"), std::string::npos) << errors["wrong"];
    EXPECT_EQ(health["none"], "down");
    EXPECT_NE(errors["none"].find("401"), std::string::npos) << errors["none"];
    EXPECT_EQ(health["plain"], "down") << errors["plain"];
    // A target that is up proves the login but not the content, so the helper's own series is also
    // looked for in what Prometheus stored.
    EXPECT_TRUE(WaitUntil(
        [&] {
            return prometheus.Query("velkaro_process_threads{name=\"" + name + "\"}")
                       .count("name=" + name + ",id=" + std::to_string(child.pid())) == 1;
        },
        120s))
        << prometheus.Log();

    // A wrong new file is said and the one in use goes on.
    WriteFile(dir / "web.yml", "tls_server_config:\n  cert_file: missing.crt\n");
    ::kill(exporter.command().pid(), SIGHUP);
    // The file names a certificate without a key, so reading it fails. The message has to be seen
    // before the file is written again below, or the next write could replace the faulty file
    // before it was read.
    EXPECT_TRUE(WaitUntil([&] {
        return exporter.command().Stderr().find("keeping the web configuration in use") !=
               std::string::npos;
    }));
    EXPECT_TRUE(exporter.command().Running());
    // A file changed is read again without a signal: now the password is
    // another one, and the scrapes with the old one are refused.
    WriteFile(dir / "web.yml", "tls_server_config:\n  cert_file: exporter.crt\n"
                               "  key_file: exporter.key\nbasic_auth_users:\n  prometheus: '" +
                                   Bcrypt("another") + "'\n");
    EXPECT_TRUE(WaitUntil([&] {
        return exporter.command().Stderr().find("web configuration read again") !=
               std::string::npos;
    })) << exporter.command().Stderr();
    // The running Prometheus still sends the old password, so its "good" job turning to 401 proves
    // that the new hash is in force and not merely that the file was read.
    EXPECT_TRUE(WaitUntil(
        [&] {
            const HttpReply reply = HttpGet(prometheus.port(), "/api/v1/targets");
            const auto json = nlohmann::json::parse(reply.body, nullptr, false);
            if (json.is_discarded()) return false;
            for (const auto& each : json["data"]["activeTargets"])
                if (each["labels"].value("job", "") == "good")
                    return each.value("lastError", "").find("401") != std::string::npos;
            return false;
        },
        120s));
}

// Client certificates as RequireAndVerifyClientCert asks: Prometheus with a
// certificate signed by the given authority scrapes; without one, or with
// one the authority did not sign, it is refused.
TEST(ExporterTls, ClientCertificatesAreVerified) {
    if (const std::string why = WhyNoPrometheus(); !why.empty()) GTEST_SKIP() << why;
    const std::string openssl = FindProgram("openssl");
    if (openssl.empty()) GTEST_SKIP() << "openssl is not installed";
    TempDir dir;
    // Takes the arguments by value so that the program can be put in front, and runs in the
    // temporary folder so that the file names stay short. Fatal checks cannot be used in a lambda
    // that returns a value, so it returns success for the caller to assert.
    const auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), openssl);
        Command command(args, dir.path());
        const auto status = command.Wait(60s);
        EXPECT_EQ(status, 0) << command.Stderr();
        return status == 0;
    };
    const std::vector<std::string> key{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                       "-nodes"};
    const auto selfSigned = [&](const std::string& name, const std::string& extension) {
        std::vector<std::string> args{"req", "-x509"};
        args.insert(args.end(), key.begin(), key.end());
        args.insert(args.end(), {"-days", "2", "-subj", "/CN=" + name, "-addext", extension,
                                 "-keyout", name + ".key", "-out", name + ".crt"});
        return run(args);
    };
    // The three certificates have different parts: server identifies the exporter, ca signs the
    // client that is let in, and stranger signs itself, so it is well formed but has no tie to ca.
    ASSERT_TRUE(selfSigned("server", "subjectAltName=IP:127.0.0.1"));
    ASSERT_TRUE(selfSigned("ca", "basicConstraints=critical,CA:TRUE"));
    ASSERT_TRUE(selfSigned("stranger", "basicConstraints=CA:FALSE"));
    std::vector<std::string> request{"req", "-new"};
    request.insert(request.end(), key.begin(), key.end());
    request.insert(request.end(),
                   {"-subj", "/CN=prometheus", "-keyout", "client.key", "-out", "client.csr"});
    ASSERT_TRUE(run(request));
    // This signature by ca is the one thing that sets client.crt apart from stranger.crt when the
    // exporter verifies them.
    ASSERT_TRUE(run({"x509", "-req", "-in", "client.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                     "-CAcreateserial", "-days", "2", "-out", "client.crt"}));
    WriteFile(dir / "web.yml", "tls_server_config:\n  cert_file: server.crt\n"
                               "  key_file: server.key\n  client_ca_file: ca.crt\n"
                               "  client_auth_type: RequireAndVerifyClientCert\n");
    RunningExporter exporter({"vkexp-none"}, {"--web.config.file", dir / "web.yml"});
    ASSERT_TRUE(exporter.ok()) << exporter.command().Stderr();

    const std::string target = "127.0.0.1:" + std::to_string(exporter.port());
    // client holds the certificate lines of the tls_config block and must keep their indentation;
    // an empty text gives a scraper that presents no certificate.
    const auto job = [&](const std::string& name, const std::string& client) {
        return "  - job_name: " + name +
               "\n    scrape_interval: 1s\n    scheme: https\n    tls_config:\n"
               "      ca_file: " +
               (dir / "server.crt") + "\n" + client + "    static_configs:\n      - targets: ['" +
               target + "']\n";
    };
    const auto client = [&](const std::string& name) {
        return "      cert_file: " + (dir / (name + ".crt")) +
               "\n      key_file: " + (dir / (name + ".key")) + "\n";
    };
    RunningPrometheus prometheus("scrape_configs:\n" + job("signed", client("client")) +
                                 job("none", "") + job("stranger", client("stranger")));
    ASSERT_TRUE(prometheus.ok()) << prometheus.Log();
    std::map<std::string, std::string> health, errors;
    WaitUntil(
        [&] {
            const HttpReply reply = HttpGet(prometheus.port(), "/api/v1/targets");
            const auto json = nlohmann::json::parse(reply.body, nullptr, false);
            if (json.is_discarded()) return false;
            for (const auto& each : json["data"]["activeTargets"]) {
                if (each.value("health", "unknown") == "unknown") continue;
                const std::string job = each["labels"].value("job", "");
                health[job] = each.value("health", "");
                errors[job] = each.value("lastError", "");
            }
            return health.size() == 3;
        },
        120s);
    EXPECT_EQ(health["signed"], "up") << errors["signed"];
    EXPECT_EQ(health["none"], "down");
    // A 403 is an HTTP answer, so the handshake is completed and the refusal comes afterwards; a
    // broken handshake would give an error without a status.
    EXPECT_NE(errors["none"].find("403"), std::string::npos) << errors["none"];
    EXPECT_EQ(health["stranger"], "down");
    EXPECT_NE(errors["stranger"].find("403"), std::string::npos) << errors["stranger"];
}

// The scheme of a login is taken in any letter case; another scheme, or the
// right password under another user, is refused.
TEST(ExporterLogin, TheSchemeIsTakenInAnyLetterCase) {
    TempDir dir;
    WriteFile(dir / "web.yml", "basic_auth_users:\n  prometheus: '" + Bcrypt("secret") + "'\n");
    RunningExporter exporter({"vkexp-none"}, {"--web.config.file", dir / "web.yml"});
    ASSERT_TRUE(exporter.ok()) << exporter.command().Stderr();
    for (const char* scheme : {"Basic", "basic", "BASIC", "bAsIc"})
        EXPECT_EQ(HttpGet(exporter.port(), "/metrics",
                          {{"Authorization", std::string(scheme) + " cHJvbWV0aGV1czpzZWNyZXQ="}})
                      .status,
                  200)
            << scheme;
    EXPECT_EQ(
        HttpGet(exporter.port(), "/metrics", {{"Authorization", "Bearer cHJvbWV0aGV1czpzZWNyZXQ="}})
            .status,
        401);
    EXPECT_EQ(HttpGet(exporter.port(), "/metrics",
                      {{"Authorization", "basic b3RoZXI6c2VjcmV0"}}) // other:secret
                  .status,
              401);
}

// A burst of wrong passwords is checked a few at a time and the rest told to
// come back, while the scraper whose password held before is answered.
TEST(ExporterLogin, AFloodOfGuessesIsBoundedAndTheScraperServed) {
    TempDir dir;
    WriteFile(dir / "web.yml", "basic_auth_users:\n  prometheus: '" + Bcrypt("secret") + "'\n");
    RunningExporter exporter({"vkexp-none"}, {"--web.config.file", dir / "web.yml"});
    ASSERT_TRUE(exporter.ok()) << exporter.command().Stderr();
    const std::pair<std::string, std::string> right{"Authorization",
                                                    "Basic cHJvbWV0aGV1czpzZWNyZXQ="};
    // The two requests go in this order before the flood: first that a login is asked for at all,
    // then that the right one is taken, so the later 429 cannot be blamed on a wrong header.
    EXPECT_EQ(HttpGet(exporter.port(), "/metrics").status, 401);
    ASSERT_EQ(HttpGet(exporter.port(), "/metrics", {right}).status, 200);

    // The connections are opened before any guess is sent, and the guesses are sent before any
    // reply is read. Done one at a time, each check would be over before the next guess came and
    // the limit would never be reached.
    std::vector<std::unique_ptr<Connection>> guesses;
    for (int i = 0; i < 40; ++i)
        guesses.push_back(std::make_unique<Connection>(exporter.port()));
    const std::string guess = "GET /metrics HTTP/1.1\r\nHost: x\r\nAuthorization: Basic "
                              "cHJvbWV0aGV1czp3cm9uZw==\r\nConnection: close\r\n\r\n";
    for (const auto& each : guesses)
        ASSERT_EQ(::send(each->fd, guess.data(), guess.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(guess.size()));
    std::map<std::string, int> statuses;
    for (const auto& each : guesses) {
        std::string reply;
        char buffer[512];
        pollfd ready{each->fd, POLLIN, 0};
        // Reads just far enough for the status line. A connection closed without an answer leaves
        // reply empty and is counted under the empty key, which none of the expectations below
        // looks at.
        while (reply.size() < 12 && ::poll(&ready, 1, 30000) > 0) {
            const ssize_t got = ::recv(each->fd, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            reply.append(buffer, static_cast<std::size_t>(got));
        }
        ++statuses[reply.substr(0, 12)];
    }
    // Both outcomes must occur: 401 shows that some guesses were really checked, 429 that others
    // were turned away unchecked. A status that never came reads as 0, as the map creates missing
    // entries with that value.
    EXPECT_GT(statuses["HTTP/1.1 429"], 0);
    EXPECT_GT(statuses["HTTP/1.1 401"], 0);
    EXPECT_EQ(statuses["HTTP/1.1 200"], 0);
    // The guessing address is shut out for a while whatever it sends, the
    // right password too, so a right guess tells nothing; then it is let in.
    EXPECT_EQ(HttpGet(exporter.port(), "/metrics", {right}).status, 429);
    EXPECT_TRUE(WaitUntil(
        [&] { return HttpGet(exporter.port(), "/metrics", {right}).status == 200; }, 60s));
}

} // namespace
} // namespace Velkaro::Test
