// velkaro-exporter's liveness and the state it keeps across restarts: the
// state file's form and its refusals, which processes go on with their
// histories, and the real program stopped and started again over a leaking
// helper.
#include "FakeProc.h"
#include "PromSupport.h"
#include "TestSupport.h"
#include "exporter/Exporter.h"
#include "exporter/State.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <unistd.h>

namespace Velkaro::Test {
namespace {

using Report::ExpositionFormat;

// The value of the series that starts with this text (family and labels) in
// an exposition, or NaN.
double SeriesValue(const std::string& text, const std::string& series) {
    const auto at = text.find("\n" + series + " ");
    if (at == std::string::npos) return std::nan("");
    return std::strtod(text.c_str() + at + series.size() + 2, nullptr);
}

double ProcessValue(const std::string& text, const std::string& family, const std::string& name,
                    int id) {
    return SeriesValue(text, family + "{name=\"" + name + "\",id=\"" + std::to_string(id) + "\"}");
}

std::string PrivateMemoryVerdict(const std::string& text, const std::string& name, int id) {
    for (const char* state : {"growing", "shrinking", "stopped", "inconclusive", "steady"}) {
        if (SeriesValue(text, "velkaro_process_verdict{name=\"" + name + "\",id=\"" +
                                  std::to_string(id) +
                                  "\",figure=\"private_memory\",velkaro_process_verdict=\"" +
                                  state + "\"}") == 1)
            return state;
    }
    return "none";
}

History SomeHistory(std::size_t capacity, int samples) {
    History history(capacity);
    for (int i = 0; i < samples; ++i) {
        HistoryPoint point;
        point.time = 1700000000 + 15.0 * i;
        point.priority = i % 7 == 0 ? PriorityClass::High : PriorityClass::Normal;
        point.gone = i % 11 == 5;
        point.figures = ProcessFigures{i * 4096, 3 + i % 2, 9, -1, std::int64_t{1} << 50, 7};
        history.Add(point);
    }
    return history;
}

void ExpectSame(const History& a, const Exporter::SavedHistory& b) {
    EXPECT_EQ(a.Stride(), b.stride);
    EXPECT_EQ(a.Samples(), b.samples);
    ASSERT_EQ(a.Points().size(), b.points.size());
    for (std::size_t i = 0; i < b.points.size(); ++i) {
        const HistoryPoint &x = a.Points()[i], &y = b.points[i];
        EXPECT_EQ(x.time, y.time);
        EXPECT_EQ(x.sequence, y.sequence);
        EXPECT_EQ(x.priority, y.priority);
        EXPECT_EQ(x.gone, y.gone);
        EXPECT_EQ(x.figures.PrivateMemorySize, y.figures.PrivateMemorySize);
        EXPECT_EQ(x.figures.Threads, y.figures.Threads);
        EXPECT_EQ(x.figures.WorkingSet, y.figures.WorkingSet);
        EXPECT_EQ(x.figures.VMemSize, y.figures.VMemSize);
        EXPECT_EQ(x.figures.PeakVMemSize, y.figures.PeakVMemSize);
    }
}

// A state file reads back as written, thinned histories and odd names too;
// bytes cut short, changed, or of another version are refused whole.
TEST(ExporterState, FileReadsBackAndRefusesDamage) {
    EXPECT_EQ(Exporter::Crc32("123456789"), 0xCBF43926u);
    const History thinned = SomeHistory(16, 100), young = SomeHistory(16, 3);
    ASSERT_GT(thinned.Stride(), 1u);
    Exporter::StateWriter writer;
    writer.Add("svc", 42, 1700000000.25, thinned);
    writer.Add(std::string("a\"b\n\xff\0c", 7), -1, 0, young);
    const std::string bytes = writer.Finish();
    const auto read = Exporter::ReadState(bytes);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[0].name, "svc");
    EXPECT_EQ((*read)[0].id, 42);
    EXPECT_EQ((*read)[0].start, 1700000000.25);
    ExpectSame(thinned, (*read)[0]);
    EXPECT_EQ((*read)[1].name, std::string("a\"b\n\xff\0c", 7));
    ExpectSame(young, (*read)[1]);
    EXPECT_TRUE(Exporter::ReadState(Exporter::StateWriter().Finish()));

    for (std::size_t size = 0; size < bytes.size(); size += 1 + size / 3)
        EXPECT_FALSE(Exporter::ReadState(bytes.substr(0, size))) << "cut at " << size;
    for (std::size_t at = 0; at < bytes.size(); at += 7) {
        std::string changed = bytes;
        changed[at] = static_cast<char>(changed[at] ^ 0x10);
        EXPECT_FALSE(Exporter::ReadState(changed)) << "byte " << at;
    }
    // Well summed, but not this version, or with more processes or points
    // than the bytes hold.
    const auto resummed = [](std::string body) {
        const std::uint32_t crc = Exporter::Crc32(body);
        for (int i = 0; i < 4; ++i)
            body += static_cast<char>((crc >> (8 * i)) & 0xFF);
        return body;
    };
    const std::string body = bytes.substr(0, bytes.size() - 4);
    std::string version = body, count = body, points = body;
    version[8] = 2;
    count[12] = 3;
    // The first process's point count: past the head (16 bytes), its name
    // ("svc"), id, start, stride and samples.
    points[16 + 4 + 3 + 4 + 8 + 8 + 4 + 1] = static_cast<char>(0xFF);
    for (const std::string& forged : {version, count, points})
        EXPECT_FALSE(Exporter::ReadState(resummed(forged)));
    EXPECT_TRUE(Exporter::ReadState(resummed(body)));

    // A history that cannot be one History's is not resumed.
    const auto& p = thinned.Points();
    EXPECT_TRUE(History::Resume(16, thinned.Stride(), thinned.Samples(), p));
    EXPECT_FALSE(History::Resume(8, thinned.Stride(), thinned.Samples(), p)) << "over capacity";
    EXPECT_FALSE(History::Resume(16, 3, thinned.Samples(), p)) << "stride";
    EXPECT_FALSE(History::Resume(16, thinned.Stride(), p.back().sequence, p)) << "samples";
    EXPECT_FALSE(History::Resume(16, 0, thinned.Samples(), p)) << "no stride";
    EXPECT_FALSE(History::Resume(16, 1, 0, {})) << "empty";
    std::vector<HistoryPoint> disordered = p;
    std::swap(disordered[1], disordered[2]);
    EXPECT_FALSE(History::Resume(16, thinned.Stride(), thinned.Samples(), disordered));
    // Resumed, it goes on as the original does.
    auto resumed = History::Resume(16, thinned.Stride(), thinned.Samples(), p);
    ASSERT_TRUE(resumed);
    History original = thinned;
    for (int i = 0; i < 40; ++i) {
        HistoryPoint point;
        point.time = 1800000000.0 + i;
        resumed->Add(point);
        original.Add(point);
    }
    ASSERT_EQ(resumed->Points().size(), original.Points().size());
    EXPECT_EQ(resumed->Points().back().sequence, original.Points().back().sequence);
    EXPECT_EQ(resumed->Stride(), original.Stride());
}

// After a restart, a process still running under the same identifier and
// start time goes on with its history and verdict at the first scrape; one
// that ended meanwhile, or whose identifier another process took, gets
// nothing of the old history.
TEST(ExporterState, OnlyTheSameProcessesGoOn) {
    FakeProc proc;
    WriteFile(proc.root() + "/stat", "cpu 1 2 3\nbtime 1700000000\n");
    FakeProcess leaking{.pid = 100, .comm = "svc", .startTime = 500};
    FakeProcess ended{.pid = 200, .comm = "svc", .startTime = 600};
    FakeProcess reused{.pid = 300, .comm = "svc", .startTime = 700};
    for (const FakeProcess& p : {leaking, ended, reused})
        proc.Add(p);
    Exporter::Options options;
    options.names = {"svc"};
    options.procRoot = proc.root();
    Exporter::Collector before(options);
    std::string last;
    for (int minute = 0; minute < 30; ++minute) {
        leaking.vmDataKb += 1024;
        proc.Write(100, "status", FakeProc::StatusText(leaking));
        last = before.Scrape(ExpositionFormat::Text, 1700000100 + 60.0 * minute);
    }
    ASSERT_EQ(PrivateMemoryVerdict(last, "svc", 100), "growing");
    ASSERT_EQ(ProcessValue(last, "velkaro_process_history_samples", "svc", 300), 30);
    const auto bytes = before.EncodeState();
    ASSERT_TRUE(bytes);
    EXPECT_FALSE(before.EncodeState()) << "nothing scraped since";
    auto saved = Exporter::ReadState(*bytes);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->size(), 3u);

    proc.Remove(200);
    proc.Remove(300);
    reused.startTime = 900;
    proc.Add(reused);
    Exporter::Collector after(options);
    after.Resume(std::move(*saved));
    const std::string first = after.Scrape(ExpositionFormat::Text, 1700000100 + 60.0 * 40);
    EXPECT_EQ(ProcessValue(first, "velkaro_process_history_samples", "svc", 100), 31);
    EXPECT_EQ(ProcessValue(first, "velkaro_process_history_seconds", "svc", 100), 60.0 * 40);
    EXPECT_EQ(PrivateMemoryVerdict(first, "svc", 100), "growing") << first;
    EXPECT_EQ(ProcessValue(first, "velkaro_process_history_samples", "svc", 300), 1);
    EXPECT_EQ(PrivateMemoryVerdict(first, "svc", 300), "inconclusive");
    EXPECT_EQ(first.find("id=\"200\""), std::string::npos);
    EXPECT_EQ(after.Tracked(), 2u);
    // The old process of a reused identifier does not come back later either.
    const auto again = Exporter::ReadState(*after.EncodeState());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size(), 2u);
}

// The bound on a state's size is what the exporter writes at most: a full
// history under the longest name takes it to the byte; past it, a file is
// not one of its own and is refused before it is read.
TEST(ExporterState, TheBoundIsTheLongestStateWritten) {
    History full(History::DefaultCapacity);
    for (std::size_t i = 0; i < History::DefaultCapacity; ++i) {
        HistoryPoint point;
        point.time = 1700000000 + 15.0 * static_cast<double>(i);
        full.Add(point);
    }
    ASSERT_EQ(full.Points().size(), History::DefaultCapacity);
    Exporter::StateWriter writer;
    writer.Add(std::string(Exporter::MaxStateNameBytes, 'n'), 1, 2, full);
    const std::string bytes = writer.Finish();
    EXPECT_EQ(bytes.size(), Exporter::MaxStateBytes(1));
    EXPECT_TRUE(Exporter::ReadState(bytes));

    // One byte more, or a size past what any count of histories takes: not
    // read beyond the head, whatever the bytes.
    struct Case {
        std::uint64_t size;
        const char* why;
    };
    const std::uint64_t most = Exporter::MaxStateBytes(Exporter::MaxStateProcesses);
    for (const Case& c :
         {Case{bytes.size() + 1, "93429 bytes, while 1 history takes 93428 bytes at most"},
          Case{most + 1, "histories take"}}) {
        std::uint64_t past = 0; // the furthest byte read
        const auto read = Exporter::ReadStateFile(
            c.size, [&](std::uint64_t offset, char* out, std::size_t size) -> std::int64_t {
                past = std::max(past, offset + size);
                std::memset(out, 0, size);
                const std::string_view head = std::string_view(bytes).substr(0, 16);
                if (offset < head.size())
                    std::memcpy(out, head.data() + offset,
                                std::min<std::size_t>(size, head.size() - offset));
                return static_cast<std::int64_t>(size);
            });
        EXPECT_EQ(read.fault, Exporter::StateRead::Fault::TooLarge) << c.size;
        EXPECT_NE(read.why.find(c.why), std::string::npos) << read.why;
        EXPECT_LE(past, 16u) << c.size;
    }
}

// The folder keeps the last state written; a damaged file is set aside, not
// read and not deleted.
TEST(ExporterState, FolderWritesWholeAndSetsDamageAside) {
    TempDir dir;
    const std::string folder = dir / "state";
    Exporter::StateDir state(folder);
    ASSERT_EQ(state.error(), "");
    EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all);
    std::string warning;
    EXPECT_TRUE(state.Load(&warning).empty());
    EXPECT_EQ(warning, "") << "no file yet is no damage";

    Exporter::StateWriter writer;
    writer.Add("svc", 1, 2, SomeHistory(64, 10));
    const std::string bytes = writer.Finish();
    ASSERT_EQ(state.Write(bytes), "");
    ASSERT_EQ(state.Write(bytes), "") << "replaced";
    EXPECT_EQ(ReadFile(folder + "/histories.state"), bytes);
    EXPECT_FALSE(std::filesystem::exists(folder + "/histories.state.new"));
    EXPECT_EQ(state.Load(&warning).size(), 1u);
    EXPECT_EQ(warning, "");

    for (int round = 0; round < 2; ++round) {
        WriteFile(folder + "/histories.state", bytes.substr(0, bytes.size() / 2));
        EXPECT_TRUE(state.Load(&warning).empty());
        EXPECT_NE(warning.find("is damaged and was not read; set aside as"), std::string::npos)
            << warning;
        EXPECT_FALSE(std::filesystem::exists(folder + "/histories.state"));
    }
    int aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        aside += entry.path().filename().string().starts_with("histories.state.damaged-");
    EXPECT_EQ(aside, 2) << "each damaged file kept under a name of its own";

    // A FIFO in the file's place neither blocks the start nor is trusted,
    // and one at the name written aside is replaced.
    ASSERT_EQ(::mkfifo((folder + "/histories.state").c_str(), 0600), 0);
    EXPECT_TRUE(state.Load(&warning).empty());
    EXPECT_NE(warning.find("set aside as"), std::string::npos) << warning;
    ASSERT_EQ(::mkfifo((folder + "/histories.state.new").c_str(), 0600), 0);
    EXPECT_EQ(state.Write(bytes), "");
    EXPECT_EQ(ReadFile(folder + "/histories.state"), bytes);

    WriteFile(dir / "plain", "");
    EXPECT_NE(Exporter::StateDir(dir / "plain").error(), "");
}

// A state file not read that cannot be set aside is kept as it is and never
// replaced; one far larger than its histories could be is refused by its
// size, named in the message, and set aside whole.
TEST(ExporterState, AFileLargerThanAnyStateIsRefusedAndKept) {
    TempDir dir;
    const std::string folder = dir / "state";
    Exporter::StateDir state(folder);
    ASSERT_EQ(state.error(), "");
    Exporter::StateWriter writer;
    writer.Add("svc", 1, 2, SomeHistory(64, 10));
    const std::string bytes = writer.Finish();
    const std::string file = folder + "/histories.state";

    // Every name it could be set aside under is taken: it stays, and the
    // state is never written over it.
    const std::string notOurs = "not a state\n";
    WriteFile(file, notOurs);
    const auto now = std::time(nullptr);
    for (auto second = now; second <= now + 2; ++second) {
        const std::string aside = file + ".damaged-" + std::to_string(second);
        WriteFile(aside, "");
        for (int n = 1; n <= 100; ++n)
            WriteFile(aside + "-" + std::to_string(n), "");
    }
    {
        std::string warning;
        EXPECT_TRUE(state.Load(&warning).empty());
        // Unless the clock passed the names taken meanwhile.
        if (std::time(nullptr) <= now + 2) {
            EXPECT_NE(warning.find("it cannot be set aside"), std::string::npos) << warning;
            EXPECT_NE(state.Write(bytes), "");
            EXPECT_EQ(ReadFile(file), notOurs);
        }
    }
    std::filesystem::remove_all(folder);
    Exporter::StateDir fresh(folder);
    ASSERT_EQ(fresh.error(), "");

    // Sparse, they cost the disk nothing: past the bound for the one history
    // their head says they hold, and past the bound for any count.
    for (const std::uint64_t size : {std::uint64_t{3} << 30, std::uint64_t{512} << 30}) {
        WriteFile(file, bytes);
        if (::truncate(file.c_str(), static_cast<off_t>(size)) != 0)
            GTEST_SKIP() << "this file system takes no sparse file of " << size << " bytes";
        std::string warning;
        EXPECT_TRUE(fresh.Load(&warning).empty());
        EXPECT_EQ(warning.rfind(file + " is not a state this exporter wrote (" +
                                    std::to_string(size) + " bytes, while ",
                                0),
                  0u)
            << warning;
        const auto at = warning.find("set aside as " + folder + "/histories.state.damaged-");
        ASSERT_NE(at, std::string::npos) << warning;
        const std::string aside = warning.substr(at + 13);
        EXPECT_EQ(std::filesystem::file_size(aside), size) << "kept whole";
        std::filesystem::remove(aside);
    }
}

// The real exporter, started with its own arguments on a free loopback port.
class StartedExporter {
public:
    explicit StartedExporter(std::vector<std::string> args) {
        std::vector<std::string> argv{VELKARO_EXPORTER_BINARY, "--listen", "127.0.0.1:0"};
        argv.insert(argv.end(), args.begin(), args.end());
        command_ = std::make_unique<Command>(argv);
        const std::string marker = "serving http://127.0.0.1:";
        WaitUntil([&] {
            const std::string err = command_->Stderr();
            const auto at = err.find(marker);
            if (at == std::string::npos) return !command_->Running();
            port_ = std::atoi(err.c_str() + at + marker.size());
            return true;
        });
    }
    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    std::string Metrics() {
        const HttpReply reply = HttpGet(port_, "/metrics");
        return reply.status == 200 ? reply.body : std::string();
    }
    // Ends it as its service manager does; its exit status.
    std::optional<int> Stop() {
        ::kill(command_->pid(), SIGTERM);
        return command_->Wait(60s);
    }
    Command& command() { return *command_; }

private:
    std::unique_ptr<Command> command_;
    int port_ = 0;
};

// The processes of a watched name go 1, 0, 1 as its helper ends and another
// starts; the build and the scrape's time are always there.
TEST(ExporterLiveness, NameProcessesFollowTheHelper) {
    const std::string name = UniqueName("vklive");
    auto child = std::make_unique<Child>(ChildOptions{.name = name});
    StartedExporter exporter({name, "vklive-none"});
    ASSERT_TRUE(exporter.ok()) << exporter.command().Stderr();
    const std::string series = "velkaro_name_processes{name=\"" + name + "\"}";
    const std::string text = exporter.Metrics();
    EXPECT_EQ(SeriesValue(text, series), 1) << text;
    EXPECT_EQ(SeriesValue(text, "velkaro_name_processes{name=\"vklive-none\"}"), 0);
    EXPECT_NE(text.find("\nvelkaro_build_info{version=\""), std::string::npos);
    EXPECT_NE(text.find("\",platform=\"linux\"} 1\n"), std::string::npos);
    EXPECT_GT(SeriesValue(text, "velkaro_scrape_duration_seconds"), 0);
    child->Kill();
    EXPECT_TRUE(WaitUntil([&] { return SeriesValue(exporter.Metrics(), series) == 0; }, 30s));
    child = std::make_unique<Child>(ChildOptions{.name = name});
    EXPECT_TRUE(WaitUntil([&] { return SeriesValue(exporter.Metrics(), series) == 1; }, 30s));

    // OpenMetrics has a type of its own for the build.
    const HttpReply open =
        HttpGet(exporter.port(), "/metrics", {{"Accept", "application/openmetrics-text"}});
    EXPECT_NE(open.body.find("# TYPE velkaro_build info\nvelkaro_build_info{"), std::string::npos)
        << open.body;
    EXPECT_EQ(SeriesValue(open.body, series), 1);
}

// Stopped and started again with the same state folder, the exporter's first
// scrape gives a leaking helper the history and the verdict it had, plus the
// new sample; a helper that ended meanwhile has nothing; a state file cut
// short is set aside and said on standard error.
TEST(ExporterRestart, GoesOnWithTheHistory) {
    TempDir dir;
    const std::string folder = dir / "state";
    const std::string name = UniqueName("vkrest");
    Child leaking(ChildOptions{.mib = 1, .name = name, .leakMibPerSecond = 8});
    auto ending = std::make_unique<Child>(ChildOptions{.name = name});
    const int endingId = ending->pid();
    double samples = 0, seconds = 0;
    std::string verdict;
    {
        StartedExporter exporter({"--state-dir", folder, name});
        ASSERT_TRUE(exporter.ok()) << exporter.command().Stderr();
        // Scraped until the leak is judged growing: a bounded number of times.
        ASSERT_TRUE(WaitUntil(
            [&] {
                const std::string text = exporter.Metrics();
                samples =
                    ProcessValue(text, "velkaro_process_history_samples", name, leaking.pid());
                seconds =
                    ProcessValue(text, "velkaro_process_history_seconds", name, leaking.pid());
                verdict = PrivateMemoryVerdict(text, name, leaking.pid());
                return verdict == "growing" && samples >= 12;
            },
            60s));
        EXPECT_EQ(exporter.Stop(), 0);
    }
    ASSERT_TRUE(std::filesystem::exists(folder + "/histories.state"));
    ending->Kill();
    {
        StartedExporter exporter({"--state-dir", folder, name});
        ASSERT_TRUE(exporter.ok()) << exporter.command().Stderr();
        const std::string text = exporter.Metrics();
        // One more sample: a point more, or, once the history thins itself,
        // the last point (standing in for the samples since the last kept
        // one) replaced by it, or the history thinned to half when full; it
        // spans at least what it spanned.
        const double resumed =
            ProcessValue(text, "velkaro_process_history_samples", name, leaking.pid());
        EXPECT_LE(resumed, samples + 1) << text;
        EXPECT_GE(resumed, std::floor(samples / 2)) << text;
        EXPECT_GT(resumed, 1) << text;
        EXPECT_GE(ProcessValue(text, "velkaro_process_history_seconds", name, leaking.pid()),
                  seconds)
            << text;
        EXPECT_EQ(PrivateMemoryVerdict(text, name, leaking.pid()), "growing");
        EXPECT_EQ(text.find("id=\"" + std::to_string(endingId) + "\""), std::string::npos);
        EXPECT_EQ(exporter.Stop(), 0);
        EXPECT_EQ(exporter.command().Stderr().find("damaged"), std::string::npos);
    }
    const std::string bytes = ReadFile(folder + "/histories.state");
    WriteFile(folder + "/histories.state", bytes.substr(0, bytes.size() - 100));
    StartedExporter exporter({"--state-dir", folder, name});
    ASSERT_TRUE(exporter.ok()) << exporter.command().Stderr();
    EXPECT_NE(exporter.command().Stderr().find("histories.state is damaged and was not read; set "
                                               "aside as " +
                                               folder + "/histories.state.damaged-"),
              std::string::npos)
        << exporter.command().Stderr();
    const std::string text = exporter.Metrics();
    EXPECT_EQ(ProcessValue(text, "velkaro_process_history_samples", name, leaking.pid()), 1);
}

// A state file of nearly 1 GiB whose head says it holds one history, under
// a bound on the exporter's memory smaller than the file: it is refused by
// its size, never read whole, and the exporter serves.
TEST(ExporterRestart, AHugeStateFileIsRefusedNotRead) {
    if (SanitizerBuild()) GTEST_SKIP() << "a sanitizer's memory is not bounded this way";
    const std::string prlimit = FindProgram("prlimit");
    if (prlimit.empty()) GTEST_SKIP() << "prlimit (util-linux) is not installed";
    TempDir dir;
    const std::string folder = dir / "state";
    std::filesystem::create_directory(folder);
    Exporter::StateWriter writer;
    writer.Add("svc", 1, 2, SomeHistory(64, 10));
    const std::string file = folder + "/histories.state";
    WriteFile(file, writer.Finish());
    const std::uint64_t size = (std::uint64_t{1} << 30) - 1024;
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(size)), 0);
    // 768 MiB of address space: what the exporter takes, and far less than
    // the file.
    Command exporter({prlimit, "--as=805306368", VELKARO_EXPORTER_BINARY, "--listen", "127.0.0.1:0",
                      "--state-dir", folder, "vkstate-none"});
    std::string err;
    EXPECT_TRUE(WaitUntil([&] {
        err = exporter.Stderr();
        return err.find("serving http://") != std::string::npos || !exporter.Running();
    }));
    EXPECT_NE(err.find(file + " is not a state this exporter wrote"), std::string::npos) << err;
    EXPECT_TRUE(exporter.Running()) << err;
}

TEST(ExporterRestart, AStateFolderThatCannotBeUsedStopsTheStart) {
    TempDir dir;
    WriteFile(dir / "file", "");
    Command command({VELKARO_EXPORTER_BINARY, "--state-dir", dir / "file", "x"});
    EXPECT_EQ(command.Wait(), 2);
    EXPECT_NE(command.Stderr().find("--state-dir: cannot open the folder"), std::string::npos)
        << command.Stderr();
}

} // namespace
} // namespace Velkaro::Test
