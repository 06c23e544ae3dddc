// The console logger under pressure: processes that come and go by the
// hundred, a full disk, a log file attacked while it grows, hostile process
// names, bad command lines and a long run. Nothing may kill the logger, and no
// line may ever be torn.
#include "TestSupport.h"
#include "procinfo/ProcessSample.h"
#include <algorithm>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace Velkaro::Test {
namespace {

bool IsDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Every line of a console log after its header is whole: ten fields that parse.
void ExpectWholeConsoleLines(const std::string& content, const std::string& name,
                             bool header = true) {
    ASSERT_TRUE(content.empty() || content.back() == '\n') << "a torn last line";
    auto lines = Lines(content);
    if (header && !lines.empty()) {
        EXPECT_EQ(lines.front(),
                  "Time,ID,Priority,Name,MemorySize,Threads,Handles,PMemSize,VMemSize,MaxVMemSize");
        lines.erase(lines.begin());
    }
    const std::set<std::string> priorities{"Idle",        "BelowNormal", "Normal",
                                           "AboveNormal", "High",        "RealTime"};
    for (const auto& line : lines) {
        const auto fields = Fields(line);
        ASSERT_EQ(fields.size(), 10u) << line;
        EXPECT_FALSE(fields[0].empty()) << line;
        EXPECT_TRUE(IsDigits(fields[1])) << line;
        EXPECT_TRUE(priorities.count(fields[2])) << line;
        EXPECT_EQ(fields[3], name) << line;
        for (std::size_t i = 4; i < 10; ++i)
            EXPECT_TRUE(IsDigits(fields[i])) << line;
    }
}

// What a running logger has written so far, up to its last whole line. A
// reader may come upon a line while the kernel still copies it in (a line
// that crosses a page is copied in two steps): such a tail must be completed
// by a later read, with the same bytes, or it was torn.
std::string SettledRead(const std::string& path) {
    const std::string first = ReadFile(path);
    if (first.empty() || first.back() == '\n') return first;
    std::string later;
    EXPECT_TRUE(WaitUntil([&] {
        later = ReadFile(path);
        return later.size() < first.size() || later.find('\n', first.size()) != std::string::npos;
    })) << "a torn last line that was never completed";
    const std::size_t end = later.find('\n', first.size());
    if (later.compare(0, first.size(), first) != 0 || end == std::string::npos) return first;
    return later.substr(0, end + 1);
}

std::size_t LineCount(const std::string& path) {
    return Lines(ReadFile(path)).size();
}

TEST(Churn, TheLoggerOutlivesHundredsOfProcessesThatComeAndGo) {
    TempDir dir;
    const std::string name = UniqueName("vkch");
    Child steady({.name = name});
    const std::string log = dir / "churn.csv";
    Command velkaro({VelkaroPath(), log, name, "0"});
    ASSERT_TRUE(WaitUntil([&] { return LineCount(log) > 1; }));

    std::vector<pid_t> zombies, alive;
    int started = 0;
    for (int i = 0; i < 400; ++i) {
        const pid_t pid = ForkNamed(name);
        ASSERT_GT(pid, 0);
        ++started;
        if (i % 4 == 3) {
            alive.push_back(pid); // lives on for a while
            continue;
        }
        ::kill(pid, SIGKILL);
        if (i % 2 == 0) {
            ::waitpid(pid, nullptr, 0); // killed and reaped
        } else {
            zombies.push_back(pid); // a zombie for a while
        }
        if (zombies.size() > 20) {
            for (const pid_t zombie : zombies)
                ::waitpid(zombie, nullptr, 0);
            zombies.clear();
            for (const pid_t living : alive)
                ::kill(living, SIGKILL);
            zombies.swap(alive);
        }
    }
    for (const pid_t living : alive)
        ::kill(living, SIGKILL);
    for (const pid_t pid : zombies)
        ::waitpid(pid, nullptr, 0);
    for (const pid_t pid : alive)
        ::waitpid(pid, nullptr, 0);
    const std::size_t before = LineCount(log);
    ASSERT_TRUE(WaitUntil([&] { return LineCount(log) > before + 50; }))
        << "the logger stopped logging";
    EXPECT_TRUE(velkaro.Running());
    velkaro.Kill();
    ExpectWholeConsoleLines(ReadFile(log), name);
    std::printf("churn: %d processes started, %zu lines logged\n", started, LineCount(log));
}

TEST(FullDisk, NoHalfLineAndLoggingResumesWhenSpaceIsFreed) {
    TempDir dir;
    TmpfsMount disk(dir / "disk", "64k");
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    const std::string name = UniqueName("vkfd");
    Child child({.name = name});
    WriteFile(dir / "disk/ballast", std::string(20000, 'x'));
    const std::string log = dir / "disk/log.csv";
    const std::string witness = dir / "witness.csv";
    Command velkaro({VelkaroPath(), log, name, "0"});
    Command watcher({VelkaroPath(), witness, name, "0"});
    struct statvfs space {};
    ASSERT_TRUE(WaitUntil([&] {
        return ::statvfs(log.c_str(), &space) == 0 && space.f_bavail == 0;
    })) << "the disk never filled: "
        << velkaro.Stderr() << " " << ReadFile(log).size();
    // Many more passes against the full disk.
    const std::size_t seen = LineCount(witness);
    ASSERT_TRUE(WaitUntil([&] { return LineCount(witness) > seen + 200; }));
    EXPECT_TRUE(velkaro.Running());
    const std::string full = ReadFile(log);
    ExpectWholeConsoleLines(full, name);

    std::filesystem::remove(dir / "disk/ballast");
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(log).size() > full.size() + 1000; }))
        << "logging did not resume";
    EXPECT_TRUE(velkaro.Running());
    velkaro.Kill();
    const std::string after = ReadFile(log);
    EXPECT_EQ(after.substr(0, full.size()), full) << "lines written before were lost";
    ExpectWholeConsoleLines(after, name);
    std::printf("full disk: %zu bytes when full, %zu bytes after space was freed\n", full.size(),
                after.size());
}

TEST(Attack, TheLoggerSurvivesWhatIsDoneToItsLogAndResumes) {
    TempDir dir;
    TmpfsMount disk(dir / "disk", "8m");
    const std::string root = disk.ok() ? dir / "disk" : dir.path();
    const std::string folder = root + "/logs";
    std::filesystem::create_directory(folder);
    const std::string log = folder + "/log.csv";
    const std::string moved = root + "/moved.csv";
    const std::string name = UniqueName("vkat");
    Child child({.name = name});
    Command velkaro({VelkaroPath(), log, name, "0"});
    Command watcher({VelkaroPath(), dir / "witness.csv", name, "0"});
    const auto letPassesGo = [&] {
        const std::size_t seen = LineCount(dir / "witness.csv");
        ASSERT_TRUE(WaitUntil([&] { return LineCount(dir / "witness.csv") > seen + 100; }));
    };

    struct Scenario {
        const char* what;
        std::function<void()> harm;
        std::function<void()> mend;
        bool keepsContent; // the log's earlier content is still at its path after mending
    };
    const std::vector<Scenario> scenarios = {
        {"removed", [&] { std::filesystem::remove(log); }, [] {}, false},
        {"replaced by a folder",
         [&] {
             // The folder and the log change places in one step, so that the
             // logger, writing without pause, finds one or the other.
             std::filesystem::create_directory(moved);
             if (::renameat2(AT_FDCWD, moved.c_str(), AT_FDCWD, log.c_str(), RENAME_EXCHANGE) == 0)
                 return;
             ASSERT_EQ(errno, EINVAL) << std::strerror(errno);
             // A file system that cannot exchange: the log is moved away and
             // the logger may start a new log in the moment between; that one
             // goes, until the folder takes the place.
             std::filesystem::remove(moved);
             std::filesystem::rename(log, moved);
             ASSERT_TRUE(WaitUntil([&] {
                 std::error_code ignored;
                 if (std::filesystem::create_directory(log, ignored)) return true;
                 std::filesystem::remove(log, ignored);
                 return false;
             }));
         },
         [&] {
             std::filesystem::remove(log);
             std::filesystem::rename(moved, log);
         },
         true},
        {"made read-only",
         [&] {
             if (disk.ok())
                 ASSERT_TRUE(disk.SetReadOnly(true));
             else
                 std::filesystem::permissions(log, std::filesystem::perms::owner_read);
         },
         [&] {
             if (disk.ok())
                 ASSERT_TRUE(disk.SetReadOnly(false));
             else
                 std::filesystem::permissions(log, std::filesystem::perms::owner_read |
                                                       std::filesystem::perms::owner_write);
         },
         true},
        {"its folder removed",
         [&] {
             // Gone at once: a logger may create files in it while it is emptied.
             std::filesystem::rename(folder, root + "/gone");
             std::filesystem::remove_all(root + "/gone");
         },
         [&] { std::filesystem::create_directory(folder); }, false},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.what);
        ASSERT_TRUE(WaitUntil([&] { return LineCount(log) > 3; }));
        scenario.harm();
        const std::string written = ReadFile(std::filesystem::is_regular_file(log) ? log : moved);
        letPassesGo();
        ASSERT_TRUE(velkaro.Running()) << "the logger died";
        scenario.mend();
        ASSERT_TRUE(WaitUntil([&] { return ReadFile(log).size() > written.size() + 500; }))
            << "logging did not resume";
        const std::string after = SettledRead(log);
        if (scenario.keepsContent) {
            EXPECT_EQ(after.substr(0, written.size()), written);
        }
        ExpectWholeConsoleLines(after, name, after.rfind("Time,", 0) == 0);
    }
    EXPECT_TRUE(velkaro.Running());
}

TEST(HostileNames, EveryNameIsFoundAsListedAndWrittenOnOneLine) {
    const std::string tag = std::to_string(::getpid() % 10000);
    struct Case {
        std::string name;   // what the process calls itself
        std::string listed; // what the look-ups call it
    };
    const std::vector<Case> cases = {
        {"n\n" + tag, "n?" + tag},
        {"r\r" + tag, "r?" + tag},
        {"c," + tag, "c," + tag},
        {"s/" + tag, "s/" + tag},
        {"../" + tag, "../" + tag},
        {"b\xff\xfe" + tag, "b??" + tag},
        {"t\t\x1b" + tag, "t??" + tag},
        {std::string("f15") + tag + std::string(12 - tag.size(), 'x'), ""},
    };
    const ProcessTable table;
    for (const Case& c : cases) {
        const std::string listed = c.listed.empty() ? c.name : c.listed;
        SCOPED_TRACE(listed);
        Child child({.name = c.name});
        const auto found = table.GetProcessesByName(listed);
        ASSERT_TRUE(found);
        ASSERT_EQ(found->size(), 1u);
        EXPECT_EQ(found->front().Name, listed);
        EXPECT_TRUE(IsValidUtf8(listed));
        const auto all = table.GetProcesses();
        EXPECT_TRUE(std::any_of(all->begin(), all->end(), [&](const Process& p) {
            return p.Id == child.pid() && p.Name == listed;
        }));
        // The console logger writes the name as typed: typed as listed, it
        // finds the process and every line stays one line.
        TempDir dir;
        Command velkaro({VelkaroPath(), dir / "log.csv", listed, "-1"});
        EXPECT_EQ(velkaro.Wait(), 0);
        const auto lines = Lines(ReadFile(dir / "log.csv"));
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(IsValidUtf8(ReadFile(dir / "log.csv")));
        EXPECT_EQ(Fields(lines[1])[1], std::to_string(child.pid()));
    }
}

TEST(BadCommandLines, EachGivesItsBehaviourAndNeverACrash) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    const std::string tooLong = dir / std::string(300, 'x');
    const std::string deep = dir.path() + std::string(5000, '/') + "x.csv";
    struct Case {
        std::vector<std::string> args;
        int status;        // -1: keeps running
        std::string error; // the start of standard error
    };
    const std::vector<Case> cases = {
        {{"", "x"}, 1, "velkaro: cannot create log file : No such file or directory"},
        {{dir / "folder", "x"},
         1,
         "velkaro: cannot create log file " + dir / "folder" + ": Is a directory"},
        {{dir / "missing/x.csv", "x"},
         1,
         "velkaro: cannot create log file " + dir / "missing/x.csv" + ": No such file"},
        {{dir / "trailing.csv/", "x"},
         1,
         "velkaro: cannot create log file " + dir / "trailing.csv/" + ": Is a directory"},
        {{tooLong, "x"}, 1, "velkaro: cannot create log file " + tooLong + ": File name too long"},
        {{deep, "x"}, 1, "velkaro: cannot create log file " + deep + ": File name too long"},
        {{dir / "empty-name.csv", ""}, -1, ""},
        {{dir / "min.csv", "x", "-2147483648"}, 0, ""},
        {{dir / "max.csv", "x", "2147483647"}, -1, ""},
        {{dir / "over.csv", "x", "99999999999999999999999"}, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0].substr(0, 80) + " " + c.args[1]);
        std::vector<std::string> argv{VelkaroPath()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Command velkaro(argv);
        if (c.status >= 0) {
            EXPECT_EQ(velkaro.Wait(), c.status) << velkaro.Stderr();
            EXPECT_EQ(velkaro.Stderr().substr(0, c.error.size()), c.error);
            continue;
        }
        ASSERT_TRUE(WaitUntil([&] { return !ReadFile(c.args[0]).empty(); }));
        EXPECT_TRUE(velkaro.Running());
        // No complaint: standard error says at most how the passes find
        // their processes, once the log is made.
        const std::string said = velkaro.Stderr();
        EXPECT_TRUE(said.empty() || said.rfind("velkaro: following the process events", 0) == 0 ||
                    said.rfind("velkaro: scanning the process table", 0) == 0)
            << said;
        EXPECT_LE(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
}

// Descriptors a process holds from pass to pass: the least of many looks, a
// few milliseconds apart. A logger opens one file at a time for a moment,
// which is no leak; a leak raises the least.
long HeldDescriptors(pid_t pid) {
    long least = OpenDescriptors(pid);
    for (int look = 0; look < 40; ++look) {
        std::this_thread::sleep_for(1ms);
        least = std::min(least, OpenDescriptors(pid));
    }
    return least;
}

TEST(Soak, ConsoleLoggerHoldsItsDescriptorsAndMemoryOver100000Passes) {
    if (SanitizerBuild())
        GTEST_SKIP() << "under AddressSanitizer private memory is its shadow and quarantine; the "
                        "soak runs on the plain build";
    TempDir dir;
    const std::string name = UniqueName("vkso");
    Child a({.name = name}), b({.name = name}), c({.name = name});
    const std::string log = dir / "soak.csv";
    Command velkaro({VelkaroPath(), log, name, "0"});
    const auto size = [&] {
        struct stat info {};
        return ::stat(log.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : 0L;
    };
    ASSERT_TRUE(WaitUntil([&] { return LineCount(log) > 3 * 1000; }, 60s));
    const long fdsAtStart = HeldDescriptors(velkaro.pid());
    const long memoryAtStart = PrivateMemoryKb(velkaro.pid());
    long memoryMax = memoryAtStart;
    // Lines are of nearly the same length: the file's size tells the passes
    // without counting lines all the time.
    const double bytesPerPass =
        static_cast<double>(size()) / static_cast<double>(LineCount(log) / 3);
    ASSERT_TRUE(WaitUntil(
        [&] {
            memoryMax = std::max(memoryMax, PrivateMemoryKb(velkaro.pid()));
            return static_cast<double>(size()) > 102000 * bytesPerPass;
        },
        900s));
    const long fdsAtEnd = HeldDescriptors(velkaro.pid());
    EXPECT_TRUE(velkaro.Running());
    velkaro.Kill();
    const long done = static_cast<long>(LineCount(log) / 3);
    std::printf("soak: %ld passes; descriptors held %ld at pass 1000, %ld at the end; private "
                "memory %ld KiB at pass 1000, at most %ld KiB\n",
                done, fdsAtStart, fdsAtEnd, memoryAtStart, memoryMax);
    EXPECT_GE(done, 100000);
    EXPECT_EQ(fdsAtEnd, fdsAtStart);
    EXPECT_LE(memoryMax - memoryAtStart, 1024);
}

} // namespace
} // namespace Velkaro::Test
