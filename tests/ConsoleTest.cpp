// The console logger: its rules, then the real velkaro binary end to end.
#include "TestSupport.h"
#include "app/ConsoleLogger.h"
#include "procinfo/LogFormat.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <locale.h>
#include <map>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Velkaro::Test {
namespace {

// Both the rules and the end-to-end tests compare against this text byte for byte, so the closing
// newline is part of it. It names ten columns, which is why the tests below expect ten fields from
// a data line.
const std::string Header =
    "Time,ID,Priority,Name,MemorySize,Threads,Handles,PMemSize,VMemSize,MaxVMemSize\n";

TEST(ConsoleRules, IntervalIsADecimalInt32OrTheDefault) {
    struct Case {
        std::string text;
        std::int32_t expected;
    };
    // White space around the number, one sign and leading zeros are accepted, but the whole text
    // has to be a number: "2 50" and "1.5" give 1000, not 2 or 1. A value just past either end of
    // the 32-bit range also falls back to 1000 and is not clamped, so 2147483647 stays while
    // 2147483648 becomes 1000. The lowest value is spelled as a subtraction so that each literal
    // fits an int.
    const Case cases[] = {
        {"250", 250},
        {" 250 ", 250},
        {"\t250\n", 250},
        {"+250", 250},
        {"-5", -5},
        {"0", 0},
        {"00042", 42},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", 1000},
        {"-2147483649", 1000},
        {"99999999999999999999", 1000},
        {"abc", 1000},
        {"", 1000},
        {" ", 1000},
        {"+", 1000},
        {"1,000", 1000},
        {"1.5", 1000},
        {"1e3", 1000},
        {"+-1", 1000},
        {"2 50", 1000},
        {"0x10", 1000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseInterval(c.text), c.expected) << '"' << c.text << '"';
}

TEST(ConsoleRules, BannerHeaderAndLine) {
    // The banner ends in CR LF while the header and the data lines end in a bare LF. The
    // end-to-end tests rely on the same difference when they look for a carriage return in the
    // log.
    EXPECT_EQ(Banner("/tmp/x.csv", "Notepad", 250),
              "File:/tmp/x.csv Process:Notepad Interval:250\r\n");
    EXPECT_EQ(ConsoleHeader(), Header);
    // The six numbers in braces come out in the same order as the last six columns, from 1048576
    // under MemorySize to 8388608 under MaxVMemSize. The name is no part of the sample here: it is
    // handed to ConsoleLine separately, so the line can carry the spelling the user typed.
    const ProcessSample sample =
        MakeSample(812, PriorityClass::High, {1048576, 4, 33, 2097152, 4194304, 8388608}, 0);
    EXPECT_EQ(ConsoleLine("12/13/26 19:00:00", sample, "NOTEPAD"),
              "12/13/26 19:00:00,812,High,NOTEPAD,1048576,4,33,2097152,4194304,8388608\n");
}

TEST(ConsoleRules, RefusedLinesAreToldOnceWhenTheyStartAndOnceWhenTheyStop) {
    // One notice lives through all the steps, so each row depends on the rows before it. They
    // cannot be reordered or run alone.
    LossNotice notice;
    const auto full = std::make_error_code(std::errc::no_space_on_device);
    struct Step {
        std::error_code error;
        std::size_t written;
        const char* told; // the start of the message, or empty
    };
    // The first recovery says 3 passes because three steps before it carry an error, including the
    // one that still wrote 1. The step without an error that wrote 0 neither ends the loss nor
    // adds to the count. The second loss starts again from zero, so its recovery says 1 pass.
    for (const Step& step : std::vector<Step>{
             {{}, 2, ""},
             {{}, 0, ""},
             {full, 0,
              "velkaro: cannot write log file a\\x1b.csv: No space left on device; lines "
              "are lost until it can be written again\n"},
             {full, 1, ""}, // a pass cut short loses lines too
             {{}, 0, ""},   // nothing to write tells nothing
             {full, 0, ""},
             {{}, 3, "velkaro: log file a\\x1b.csv is written again; 3 passes lost lines\n"},
             {{}, 3, ""},
             {full, 0, "velkaro: cannot write log file a\\x1b.csv: No space left on device; "},
             {{}, 1, "velkaro: log file a\\x1b.csv is written again; 1 pass lost lines\n"},
         }) {
        const std::string told = notice.Pass("a\x1b.csv", step.error, step.written);
        // Only the start is compared, as one row gives just the first half of its message. An
        // empty expectation would match any text this way, so the next check is needed to prove
        // that silence was really silence.
        EXPECT_EQ(told.substr(0, std::string_view(step.told).size()), step.told);
        EXPECT_EQ(told.empty(), *step.told == 0) << told;
    }
}

// The real binary.
class ConsoleEndToEnd : public ::testing::Test {
protected:
    TempDir dir;
    // This must stay below dir: members are initialised in the order they are declared, and the
    // path is built from the folder.
    std::string log = dir / "log.csv";

    // Drops the first line whatever it holds, as it is taken to be the header. For a log that came
    // back without a header this would lose a data line, so such a test has to use Lines directly.
    // The check for an empty list matters because callers poll before the file has content, and
    // erasing from an empty vector is undefined.
    static std::vector<std::string> DataLines(const std::string& path) {
        auto lines = Lines(ReadFile(path));
        if (!lines.empty()) lines.erase(lines.begin());
        return lines;
    }
    bool HasDataLines(const std::string& path, std::size_t count) const {
        return DataLines(path).size() >= count;
    }
};

TEST_F(ConsoleEndToEnd, LogsEveryProcessOfTheNameAsTyped) {
    const std::string name = UniqueName("vkc");
    Child first({.threads = 2, .files = 10, .name = name});
    Child second({.name = name});
    // Content from before the start has to vanish: the check below that the file begins with the
    // header fails if the logger appends instead.
    WriteFile(log, "old content that must go\n");
    // Changes the case of the first three letters, so "vkc..." is typed as "VKC...". Finding the
    // children then shows that names match without regard to case, and the Name column must repeat
    // the typed form and not the real one.
    const std::string typed = name.substr(0, 3) == "vkc" ? "VKC" + name.substr(3) : name;
    Command velkaro({VelkaroPath(), log, typed, "50"});
    // Two children give two lines a pass, so six lines stand for about three passes. The counts at
    // the end ask for only two lines each, which leaves room for a pass that came before a child
    // was ready.
    ASSERT_TRUE(WaitUntil([&] { return HasDataLines(log, 6); }));
    velkaro.Kill();

    EXPECT_EQ(velkaro.Stdout(), "File:" + log + " Process:" + typed + " Interval:50\r\n");
    const std::string content = ReadFile(log);
    // Searching backwards from position 0 can only match at the very start, so this is a test for
    // a prefix.
    EXPECT_EQ(content.rfind(Header, 0), 0u)
        << "the file starts with the header, no byte-order mark";
    EXPECT_EQ(content.find('\r'), std::string::npos);
    EXPECT_EQ(content.back(), '\n');
    int seenFirst = 0, seenSecond = 0;
    for (const auto& line : DataLines(log)) {
        const auto fields = Fields(line);
        ASSERT_EQ(fields.size(), 10u) << line;
        EXPECT_FALSE(fields[0].empty());
        // The expected priority is worked out from the live process with the ID in the line, so
        // both children have to be running still. They are, as they last until the end of the
        // test.
        EXPECT_EQ(fields[2], PriorityTextOfNice(std::stoi(fields[1])));
        EXPECT_EQ(fields[3], typed);
        if (fields[1] == std::to_string(first.pid())) {
            ++seenFirst;
            // The child was started with 2 extra threads and 10 files. With its main thread that
            // makes 3 threads, and with the three standard descriptors at least 13 handles; more
            // are allowed, as a process may inherit others.
            EXPECT_EQ(fields[5], "3");
            EXPECT_GE(std::stoi(fields[6]), 13);
        } else {
            EXPECT_EQ(fields[1], std::to_string(second.pid()));
            ++seenSecond;
            EXPECT_EQ(fields[5], "1");
        }
        // The last column is the peak of the one before it, so it can never be the smaller of the
        // two.
        EXPECT_GE(std::stoll(fields[9]), std::stoll(fields[8]));
    }
    EXPECT_GE(seenFirst, 2);
    EXPECT_GE(seenSecond, 2);
}

TEST_F(ConsoleEndToEnd, IntervalArgument) {
    struct Case {
        std::vector<std::string> interval;
        std::string shown;
    };
    // An empty list means that no interval argument is passed at all. The texts are a few of those
    // from the rules test, here to show that the value shown is the parsed one: " 250 " comes out
    // as 250.
    const std::vector<Case> cases = {{{}, "1000"},       {{"250"}, "250"},
                                     {{" 250 "}, "250"}, {{"+250"}, "250"},
                                     {{"abc"}, "1000"},  {{"2147483648"}, "1000"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        std::vector<std::string> argv{VelkaroPath(), log, "vk-nothing"};
        argv.insert(argv.end(), c.interval.begin(), c.interval.end());
        Command velkaro(argv);
        // No process has this name, so the finished log is the header and nothing more. The banner
        // is then read without any further wait, which works only while the logger prints it
        // before it writes the header.
        ASSERT_TRUE(WaitUntil([&] { return ReadFile(log) == Header; }));
        EXPECT_EQ(velkaro.Stdout(),
                  "File:" + log + " Process:vk-nothing Interval:" + c.shown + "\r\n");
        EXPECT_TRUE(velkaro.Running());
        velkaro.Kill();
        // The next round waits for exactly this content, so a log left over from this one would
        // end that wait before the new logger had done anything.
        std::filesystem::remove(log);
    }
}

TEST_F(ConsoleEndToEnd, ANegativeIntervalGivesOnePassAndExitsWithZero) {
    const std::string name = UniqueName("vkn");
    Child child({.name = name});
    Command velkaro({VelkaroPath(), log, name, "-5"});
    // A negative interval ends the logger by itself, so there is no Kill here, and the single
    // child gives exactly one line. Other tests use -1 in the same way to get one pass and a clean
    // end.
    EXPECT_EQ(velkaro.Wait(), 0);
    EXPECT_EQ(DataLines(log).size(), 1u);
    EXPECT_EQ(velkaro.Stdout(), "File:" + log + " Process:" + name + " Interval:-5\r\n");
}

TEST_F(ConsoleEndToEnd, AnExeNameMatchesNothingAndLoggingGoesOn) {
    const std::string name = UniqueName("vkx");
    Child child({.name = name});
    const std::string witnessLog = dir / "witness.csv";
    // The suffix is not stripped, so the name with ".exe" differs from the child's. An interval of
    // 0 keeps the logger going, unlike a negative one, which is why it must still be running at
    // the end.
    Command velkaro({VelkaroPath(), log, name + ".exe", "0"});
    Command witness({VelkaroPath(), witnessLog, name, "0"});
    // While the witness logs many passes, the other has as many and finds nothing.
    ASSERT_TRUE(WaitUntil([&] { return HasDataLines(witnessLog, 20); }));
    EXPECT_EQ(ReadFile(log), Header);
    EXPECT_TRUE(velkaro.Running());
}

TEST_F(ConsoleEndToEnd, ALogRemovedWhileLoggingComesBackWithoutHeader) {
    const std::string name = UniqueName("vkr");
    Child child({.name = name});
    Command velkaro({VelkaroPath(), log, name, "20"});
    ASSERT_TRUE(WaitUntil([&] { return HasDataLines(log, 1); }));
    std::filesystem::remove(log);
    // Lines is used here and not HasDataLines, since the new file has no header to drop and its
    // first line already counts as data.
    ASSERT_TRUE(WaitUntil([&] { return Lines(ReadFile(log)).size() >= 2; }));
    for (const auto& line : Lines(ReadFile(log)))
        EXPECT_EQ(Fields(line).size(), 10u) << line;
    EXPECT_NE(ReadFile(log).rfind("Time,", 0), 0u);
}

// A file system that fills up while logging: the lines it refuses are told
// on standard error once, and so is the moment they are written again.
TEST_F(ConsoleEndToEnd, AFullDiskIsToldWhenItStartsAndStopsRefusingLines) {
    const std::string mount = dir / "small";
    std::filesystem::create_directory(mount);
    // Skipping leaves the test at once, so nothing below runs without the mount. The mount call is
    // checked as well, because root inside a container may still be refused.
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    if (::mount("velkaro-test", mount.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
        GTEST_SKIP() << "a small tmpfs cannot be mounted here: " << std::strerror(errno);
    // A failed ASSERT returns from the middle of the test, so the unmount sits in a destructor
    // that runs on each way out. It also runs before the fixture removes its folder. The lazy
    // detach works even if something still holds a file there open.
    struct Unmount {
        std::string path;
        ~Unmount() { (void)::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mount};
    const std::string smallLog = mount + "/log.csv";
    const std::string filler = mount + "/filler";

    const std::string name = UniqueName("vkf");
    Child child({.name = name});
    Command velkaro({VelkaroPath(), smallLog, name, "20"});
    ASSERT_TRUE(WaitUntil([&] { return HasDataLines(smallLog, 2); }));
    // Fill what is left, a page at a time, until the file system refuses.
    {
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        const std::string page(4096, 'x');
        // The limit of 64 pages is four times what the 64k file system can hold, so the loop ends
        // by refusal and the limit is only a stop for the unexpected. The second loop goes byte by
        // byte to use up what a whole page no longer fits into.
        for (int i = 0; i < 64 && ::write(fd, page.data(), page.size()) > 0; ++i) {
        }
        std::string byte = "x";
        for (int i = 0; i < 4096 && ::write(fd, byte.data(), 1) == 1; ++i) {
        }
        ::close(fd);
    }
    // The error does not come at once: the log's own last page may still have room for some lines
    // after the filler has taken all the others.
    ASSERT_TRUE(WaitUntil([&] {
        return velkaro.Stderr().find("No space left on device") != std::string::npos;
    })) << velkaro.Stderr();
    const std::size_t linesWhenFull = DataLines(smallLog).size();
    std::filesystem::remove(filler);
    ASSERT_TRUE(WaitUntil([&] {
        return velkaro.Stderr().find("is written again") != std::string::npos;
    })) << velkaro.Stderr();
    // The message alone is not taken as proof. More lines than at the time of the refusal have to
    // be in the file as well.
    ASSERT_TRUE(WaitUntil([&] { return DataLines(smallLog).size() > linesWhenFull; }));
    velkaro.Kill();

    // Besides a note on how processes are followed, the two messages only.
    std::vector<std::string> told;
    for (const auto& line : Lines(velkaro.Stderr())) {
        if (line.find("log file") != std::string::npos) told.push_back(line);
    }
    ASSERT_EQ(told.size(), 2u) << velkaro.Stderr();
    // Lines splits at the newline, so the expected text ends without one, unlike the message in
    // the rules test.
    EXPECT_EQ(told[0], "velkaro: cannot write log file " + smallLog +
                           ": No space left on device; lines are lost until it can be written "
                           "again");
    // How many passes were lost depends on timing, so only the two ends are compared. The closing
    // words are the same for "1 pass" and for several passes.
    EXPECT_TRUE(told[1].starts_with("velkaro: log file " + smallLog + " is written again; "))
        << told[1];
    EXPECT_TRUE(told[1].ends_with(" lost lines")) << told[1];
    const std::string content = ReadFile(smallLog);
    EXPECT_EQ(content.back(), '\n');
    // Counting fields on each line also covers those written around the moment the disk filled up:
    // a line that was cut short there must not stay in the log.
    for (const auto& line : DataLines(smallLog))
        EXPECT_EQ(Fields(line).size(), 10u) << line;
}

TEST_F(ConsoleEndToEnd, ALogFileThatCannotBeMadeIsReportedWithStatusOne) {
    std::filesystem::create_directory(dir / "folder");
    for (const std::string& path : {dir / "missing/x.csv", dir / "folder", std::string()}) {
        SCOPED_TRACE(path);
        Command velkaro({VelkaroPath(), path, "vk-nothing"});
        EXPECT_EQ(velkaro.Wait(), 1);
        // The banner is expected even though the start fails, and it shows the default interval
        // because none was given. The failure itself appears only on standard error and in the
        // status.
        EXPECT_EQ(velkaro.Stdout(), "File:" + path + " Process:vk-nothing Interval:1000\r\n");
        EXPECT_EQ(velkaro.Stderr().rfind("velkaro: cannot create log file " + path + ": ", 0), 0u)
            << velkaro.Stderr();
    }
    // A path's control characters and reordering marks reach no terminal.
    Command odd({VelkaroPath(), dir / "missing/\x1b]0;owned\x07\u202e.csv", "vk-nothing"});
    EXPECT_EQ(odd.Wait(), 1);
    EXPECT_NE(odd.Stderr().find("missing/\\x1b]0;owned\\x07\\u202e.csv: "), std::string::npos)
        << odd.Stderr();
}

// Standard output and error into one file, and the log into standard output:
// what the logger says on standard error never lands over the header.
TEST_F(ConsoleEndToEnd, ALogIntoStandardOutputSharedWithStandardErrorKeepsItsHeader) {
    const std::string name = UniqueName("vkh");
    Child child({.name = name});
    const std::string file = dir / "both.txt";
    // Bash hands the arguments after the script to $0 and $1, so the paths need no quoting inside
    // it. The redirection 2>&1 makes both streams share one open file and thus one write position,
    // which is what keeps their texts from overwriting each other.
    Command shell({"/bin/bash", "-c", "\"$0\" /dev/stdout " + name + " -1 >\"$1\" 2>&1",
                   VelkaroPath(), file});
    ASSERT_EQ(shell.Wait(), 0);
    const auto lines = Lines(ReadFile(file));
    ASSERT_GE(lines.size(), 3u) << ReadFile(file);
    // The carriage return is still there because the text is split at line feeds only.
    EXPECT_EQ(lines[0], "File:/dev/stdout Process:" + name + " Interval:-1\r");
    EXPECT_EQ(lines[1], std::string(LogFormat::ConsoleHeader));
    // Standard error may add lines of its own to this file, so the total is only bounded from
    // below. Looking for the ID between commas finds the data line, and -1 allows exactly one.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) {
                                return line.find("," + std::to_string(child.pid()) + ",") !=
                                       std::string::npos;
                            }),
              1);
}

// A logger run as another user (sudo -u, runuser, a service's User=) is handed
// its standard output by whoever started it: a file or a pipe that user may
// not open by name. The log goes into the descriptor it was handed, as any
// command's output does.
TEST_F(ConsoleEndToEnd, ALogIntoStandardOutputOpenedByAnotherUserIsWritten) {
    if (const std::string why = WhyNoSetpriv(); !why.empty()) GTEST_SKIP() << why;
    const std::string name = UniqueName("vku");
    Child child({.name = name});
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    // In the script $0 is setpriv, $1 the logger and $2 the output file. The shell opens the
    // redirection under its own user before setpriv changes to the other one, so the logger
    // receives a descriptor it did not open.
    std::string asNobody = "\"$0\"";
    for (const auto& option : AsNobody())
        asNobody += " " + option;
    struct Case {
        const char* what;
        std::string redirect; // where the shell sends the logger's standard output
    };
    const Case cases[] = {{"a file", ">\"$2\""}, {"a pipe", "| cat >\"$2\""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = dir / "out.txt";
        std::filesystem::remove(out);
        // After a pipe the plain exit status would be that of cat. The first entry of PIPESTATUS
        // is the logger's in both cases, as a command without a pipe fills that entry too.
        Command shell({"/bin/bash", "-c",
                       asNobody + " \"$1\" /dev/stdout " + name + " -1 " + c.redirect +
                           "; exit \"${PIPESTATUS[0]}\"",
                       SetprivPath, VelkaroPath(), out});
        EXPECT_EQ(shell.Wait(), 0) << shell.Stderr();
        const auto lines = Lines(ReadFile(out));
        EXPECT_TRUE(lines.size() >= 2 && lines[1] == LogFormat::ConsoleHeader)
            << ReadFile(out) << shell.Stderr();
    }
}

// Logging into standard output piped to a reader that leaves: the pipe can
// never be written again, so the logger ends with status 1 and says why.
TEST_F(ConsoleEndToEnd, ALogIntoAPipeWhoseReaderLeftEndsWithStatusOne) {
    const std::string name = UniqueName("vkh");
    Child child({.name = name});
    // head leaves after three lines, and the next write then meets a pipe without a reader. The
    // script prints the logger's status first and its standard error after that, so the output
    // begins with "1". The shell itself ends with the status of cat, hence the 0 expected from it.
    Command shell({"/bin/bash", "-c",
                   "\"$0\" /dev/stdout " + name + " 20 2>\"$1\" | head -3 >/dev/null; " +
                       "echo \"${PIPESTATUS[0]}\"; cat \"$1\"",
                   VelkaroPath(), dir / "stderr.txt"});
    ASSERT_EQ(shell.Wait(), 0);
    // Standard error may first say how the passes find their processes.
    const std::string out = shell.Stdout();
    const std::string said = "velkaro: cannot write log file /dev/stdout: Broken pipe\n";
    EXPECT_EQ(out.rfind("1\n", 0), 0u) << out;
    // The length is compared first because the subtraction is unsigned and would wrap around for a
    // shorter output.
    EXPECT_TRUE(out.size() > said.size() &&
                out.compare(out.size() - said.size(), said.size(), said) == 0)
        << out;
}

// A FIFO without a reader at the log's path never holds up the start.
TEST_F(ConsoleEndToEnd, AFifoWithoutAReaderFailsTheStartAtOnce) {
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Command velkaro({VelkaroPath(), fifo, "vk-nothing"});
    EXPECT_EQ(velkaro.Wait(), 1);
    // This is the text for ENXIO, which a non-blocking open for writing gives on a FIFO that
    // nobody reads. A blocking open would wait for a reader, and the logger would never end.
    EXPECT_EQ(velkaro.Stderr(),
              "velkaro: cannot create log file " + fifo + ": No such device or address\n");
}

TEST_F(ConsoleEndToEnd, AClosedStandardOutputDoesNotStopTheLogger) {
    const std::string name = UniqueName("vkp");
    Child child({.name = name});
    // A pipe whose reader is gone: writing the banner would raise SIGPIPE.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    // The test swaps its own standard output for the broken pipe so that the child inherits it,
    // and puts it back right after the fork. Anything the test printed in between would go into
    // that pipe.
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[1]);
    // The child leaves through _exit if exec fails, so that it does not go on as a second copy of
    // the test and clean up what the parent still uses.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(VelkaroPath().c_str(), "velkaro", log.c_str(), name.c_str(), "20",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    // An EXPECT and not an ASSERT, because the process still has to be killed and waited for when
    // this fails.
    EXPECT_TRUE(WaitUntil([&] { return HasDataLines(log, 2); }));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "killed by us, not by SIGPIPE";
}

// Started without standard descriptors, the logger keeps what it opens (the
// process-event socket, its log) off their numbers, so nothing said on
// standard error reaches either.
TEST_F(ConsoleEndToEnd, WithoutStandardDescriptorsNothingLandsOnTheirNumbers) {
    const std::string name = UniqueName("vkz");
    Child child({.name = name});
    // exec puts the logger in place of the shell under the same process ID, so the ID used below
    // to look into /proc is the logger's. The three redirections close descriptors 0, 1 and 2
    // before it starts.
    Command velkaro(
        {"/bin/sh", "-c", "exec \"$0\" \"$1\" \"$2\" 20 <&- >&- 2>&-", VelkaroPath(), log, name});
    ASSERT_TRUE(WaitUntil([&] { return HasDataLines(log, 3); }));
    for (int fd = 0; fd <= 2; ++fd) {
        // With the error argument a closed descriptor does not throw: the target stays empty, the
        // comparison fails and the message gives the cause.
        std::error_code error;
        const auto target = std::filesystem::read_symlink(
            "/proc/" + std::to_string(velkaro.pid()) + "/fd/" + std::to_string(fd), error);
        EXPECT_EQ(target, "/dev/null") << fd << ": " << error.message();
    }
    velkaro.Kill();
    for (const auto& line : DataLines(log))
        EXPECT_EQ(Fields(line).size(), 10u) << line;
}

// What stands at the path given on the command line, and what one pass
// leaves there: a regular file and a link to one are replaced by a fresh log; a
// device, FIFO, socket or a link to a device or descriptor stays what it is and
// is written to as it is.
TEST_F(ConsoleEndToEnd, TheStartKeepsDevicesFifosSocketsAndDescriptorLinks) {
    const std::string name = UniqueName("vkk");
    Child child({.name = name});
    const std::string path = dir / "path";
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Non-blocking, so that the open returns although no one writes yet. Holding this end open
    // lets the logger open the FIFO and keeps what it wrote readable after it has ended.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    int pathReader = -1;
    // Stops at the end of the data or when a read would block, as both make the result zero or
    // negative. It is called after the logger has ended, so nothing more can arrive.
    const auto drain = [](int fd) {
        std::string got;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            got.append(buffer, static_cast<std::size_t>(n));
        return got;
    };
    int listener = -1;
    const std::string target = dir / "target";
    namespace fs = std::filesystem;

    // Each case prepares the path, then gives the exit status, the kind of file that must be there
    // afterwards and a way to fetch the log. A null function means that there is no text to look
    // at. The setup functions return nothing because ASSERT needs that, and a failed one leaves
    // only the function it stands in.
    struct Case {
        std::string what;
        std::function<void()> setUp;
        int status;
        fs::file_type after;
        // Where the log went: header and one line expected there.
        std::function<std::string(const Command&)> log;
    };
    std::vector<Case> cases = {
        {"a link to a regular file",
         [&] {
             WriteFile(target, "not ours\n");
             fs::create_symlink(target, path);
         },
         0, fs::file_type::regular, [&](const Command&) { return ReadFile(path); }},
        {"a FIFO with a reader",
         [&] {
             ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
             pathReader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         },
         0, fs::file_type::fifo, [&](const Command&) { return drain(pathReader); }},
        {"a link to a FIFO with a reader", [&] { fs::create_symlink(fifo, path); }, 0,
         fs::file_type::symlink, [&](const Command&) { return drain(reader); }},
        {"a socket, which cannot be written",
         [&] {
             listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // The copy stops one byte short of the array, and the address was zeroed before, so
             // the path always has its terminating zero.
             path.copy(address.sun_path, sizeof address.sun_path - 1);
             ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         },
         1, fs::file_type::socket, nullptr},
        {"a link to standard output, which goes into a file",
         [&] { fs::create_symlink("/proc/self/fd/1", path); }, 0, fs::file_type::symlink,
         [&](const Command& velkaro) { return velkaro.Stdout(); }},
    };
    if (::geteuid() == 0) {
        cases.push_back(
            {"a device node",
             [&] { ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0); }, 0,
             fs::file_type::character, nullptr});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.setUp();
        Command velkaro({VelkaroPath(), path, name, "-1"});
        EXPECT_EQ(velkaro.Wait(), c.status) << velkaro.Stderr();
        EXPECT_EQ(fs::symlink_status(path).type(), c.after);
        if (c.log) {
            const auto lines = Lines(c.log(velkaro));
            // The header is searched for and not expected first, since in the case of standard
            // output the banner comes before it. The comparison drops the header's last character
            // because split lines carry no newline.
            const auto header =
                std::find(lines.begin(), lines.end(), Header.substr(0, Header.size() - 1));
            ASSERT_NE(header, lines.end());
            // One pass over one child leaves the header and one line. This has to stand before
            // header[1] is read, as it proves that such a line exists.
            ASSERT_EQ(lines.end() - header, 2) << "the header and one line";
            EXPECT_EQ(Fields(header[1])[1], std::to_string(child.pid()));
        }
        // Only the link to a regular file ends up as a regular file. Its old target must be
        // unchanged, which shows that the link was replaced and not followed.
        if (c.after == fs::file_type::regular) {
            EXPECT_EQ(ReadFile(target), "not ours\n");
        }
        // Clears the path for the next setup, which could not create its own file there otherwise.
        // For a link only the link goes, so the FIFO and the target stay.
        fs::remove(path);
    }
    for (const int fd : {reader, pathReader, listener})
        ::close(fd);
    // Reported last, so the other cases have run and the result still shows that one was left out.
    if (::geteuid() != 0) GTEST_SKIP() << "a device node needs root to be made; the rest ran";
}

// Root logs into a folder that another user may write too. That user puts a
// link to a root-only file in place of the log: no line reaches that file, and
// logging goes on.
TEST_F(ConsoleEndToEnd, ALinkPutInPlaceOfTheLogIsNeverWrittenThrough) {
    if (const std::string why = WhyNoSetpriv(); !why.empty()) GTEST_SKIP() << why;
    const std::string shared = dir / "shared";
    std::filesystem::create_directory(shared);
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    // Anyone who may write to a folder without the sticky bit may also replace files owned by
    // others in it. With that bit the rename below would be refused.
    std::filesystem::permissions(shared, std::filesystem::perms(0777)); // not sticky
    const std::string victim = dir / "victim";
    WriteFile(victim, "root only\n");
    std::filesystem::permissions(victim, std::filesystem::perms(0600));
    const std::string sharedLog = shared + "/log.csv";
    const std::string witnessLog = dir / "witness.csv";

    const std::string name = UniqueName("vks");
    Child child({.name = name});
    Command velkaro({VelkaroPath(), sharedLog, name, "10"});
    ASSERT_TRUE(WaitUntil([&] { return HasDataLines(sharedLog, 1); }));
    // Giving up root cannot be undone, so it is done in a child process and the test keeps its
    // rights.
    const pid_t other = ::fork();
    if (other == 0) {
        // In one step, as the logger may make the file again at any moment.
        const std::string link = shared + "/link";
        // The group has to change first, since after setuid the process may no longer change it.
        // The link is made under another name and renamed over the log, because symlink fails
        // where a file already exists.
        const bool ok = ::setgid(65534) == 0 && ::setuid(65534) == 0 &&
                        ::symlink(victim.c_str(), link.c_str()) == 0 &&
                        ::rename(link.c_str(), sharedLog.c_str()) == 0;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user's link";

    // A witness at the same interval shows that passes have gone by.
    Command witness({VelkaroPath(), witnessLog, name, "10"});
    // The victim is looked at only after ten lines of the witness, so the logger has had passes in
    // which it could have written through the link.
    ASSERT_TRUE(WaitUntil([&] { return HasDataLines(witnessLog, 10); }));
    EXPECT_EQ(ReadFile(victim), "root only\n");
    EXPECT_TRUE(velkaro.Running());
    // Without the link the log comes back, made by the logger.
    std::filesystem::remove(sharedLog);
    ASSERT_TRUE(WaitUntil([&] { return !ReadFile(sharedLog).empty(); }));
    EXPECT_FALSE(std::filesystem::is_symlink(sharedLog));
    EXPECT_EQ(ReadFile(victim), "root only\n");
}

// Run as an ordinary user, the logger meets a root process of the name that
// holds no descriptor (its descriptor folder cannot be listed): that process
// has 0 handles, and the user's own process of the name is logged too.
TEST_F(ConsoleEndToEnd, ARootProcessWithoutDescriptorsDoesNotDropThePass) {
    if (const std::string why = WhyNoSetpriv(); !why.empty()) GTEST_SKIP() << why;
    const std::string name = UniqueName("vkz");
    Child rootsOwn({.name = name, .closeAll = true});
    Child usersOwn({.name = name, .setpriv = AsNobody()});
    // The child closes its descriptors some time after it starts, so the logger may run only once
    // none are left. Otherwise the handle count could be more than 0.
    ASSERT_TRUE(WaitUntil([&] { return OpenDescriptors(rootsOwn.pid()) == 0; }));
    const std::string folder = dir / "nobody";
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    // The log's folder is given to the user the logger runs as, who could not create a file there
    // otherwise.
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    const std::string userLog = folder + "/log.csv";

    std::vector<std::string> argv{SetprivPath};
    for (const auto& option : AsNobody())
        argv.push_back(option);
    argv.insert(argv.end(), {VelkaroPath(), userLog, name, "-1"});
    Command velkaro(argv);
    ASSERT_EQ(velkaro.Wait(), 0) << velkaro.Stderr();
    std::map<std::string, std::string> handles; // by ID
    for (const auto& line : DataLines(userLog))
        handles[Fields(line).at(1)] = Fields(line).at(6);
    // The number of entries is checked before the lookup below, because the square brackets add an
    // empty entry for an ID that is not in the map.
    EXPECT_EQ(handles.size(), 2u) << ReadFile(userLog);
    EXPECT_EQ(handles[std::to_string(rootsOwn.pid())], "0");
    EXPECT_TRUE(handles.count(std::to_string(usersOwn.pid())));
}

// Time stamps in a locale whose short date holds commas (en_PH), one whose
// texts are too long (shn_MM), and two that are safe (C, de_DE): every line
// has ten fields, and its stamp reads back, in the locale's form where safe.
TEST_F(ConsoleEndToEnd, TimeStampsAreOneFieldThatReadsBackInAnyLocale) {
    struct Case {
        std::string locale;
        const char* format;
    };
    // The format is the one the stamp is read back with: the locale's own date and time where they
    // fit into one field, and a fixed numeric form for the two locales where they do not.
    const Case cases[] = {{"C", "%x %X"},
                          {"de_DE.UTF-8", "%x %X"},
                          {"en_PH.UTF-8", "%Y-%m-%d %H:%M:%S"},
                          {"shn_MM.UTF-8", "%Y-%m-%d %H:%M:%S"}};
    // All locales are tried before the first run, so the test is skipped as a whole and never
    // after half of the cases.
    for (const Case& c : cases) {
        const locale_t locale = ::newlocale(LC_ALL_MASK, c.locale.c_str(), nullptr);
        if (locale == nullptr) GTEST_SKIP() << c.locale << " is not installed (locales-all)";
        ::freelocale(locale);
    }
    const std::string name = UniqueName("vkm");
    Child child({.name = name});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        const locale_t locale = ::newlocale(LC_ALL_MASK, c.locale.c_str(), nullptr);
        Command velkaro({VelkaroPath(), log, name, "-1"}, {}, {"LC_ALL=" + c.locale});
        ASSERT_EQ(velkaro.Wait(), 0);
        const auto lines = DataLines(log);
        ASSERT_EQ(lines.size(), 1u);
        const auto fields = Fields(lines[0]);
        EXPECT_EQ(fields.size(), 10u) << lines[0];
        // %x and %X follow the locale of the calling thread, so it is switched just for this one
        // call and put back before the results are checked.
        const locale_t saved = ::uselocale(locale);
        std::tm read{};
        const char* end = ::strptime(fields[0].c_str(), c.format, &read);
        ::uselocale(saved);
        ::freelocale(locale);
        // The reader must stop at the end of the field, so a stamp with something left over fails.
        // The day starts at 0 and is never 0 in a real date, which makes the next check prove that
        // a date was read.
        EXPECT_TRUE(end != nullptr && *end == '\0') << fields[0];
        EXPECT_GT(read.tm_mday, 0) << fields[0];
    }
}

TEST(WindowModeEndToEnd, WithoutADisplayTheWindowModeSaysSoAndExitsWithOne) {
    // None, one and four arguments: neither of the console forms, which take a log file and a name
    // with or without an interval. Each therefore counts as window mode, and the message also has
    // to show the console usage.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"one"}, {"a", "b", "c", "d"}}) {
        std::vector<std::string> argv{VelkaroPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        Command velkaro(argv, {}, {"PATH=/usr/bin:/bin", "HOME=/tmp"});
        EXPECT_EQ(velkaro.Wait(), 1);
        EXPECT_NE(velkaro.Stderr().find("velkaro: cannot open the window: no display"),
                  std::string::npos)
            << velkaro.Stderr();
        EXPECT_NE(velkaro.Stderr().find("velkaro LOGFILE NAME"), std::string::npos);
    }
}

// A display that is named but cannot be opened: the toolkit would abort.
TEST(WindowModeEndToEnd, AnUnreachableDisplayIsNamedAndTheExitStatusIsOne) {
    const std::string module =
        std::filesystem::path(VelkaroPath()).parent_path() / "libvelkaro-ui.so";
    // Without the module the logger would fail for another reason and with another message, which
    // has a test of its own below.
    if (::access(module.c_str(), R_OK) != 0) GTEST_SKIP() << "the window is not built";
    // Each entry pairs the variables that are set with the one the message must name. In the last
    // case two are set and only WAYLAND_DISPLAY is named, and in the third the control byte and
    // the reordering mark must come out escaped.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"DISPLAY=:64999"}, "(DISPLAY=:64999)"},
        {{"DISPLAY=garbage"}, "(DISPLAY=garbage)"},
        {{"DISPLAY=:9\x1b[31m\u202e"}, "(DISPLAY=:9\\x1b[31m\\u202e)"},
        {{"QT_QPA_PLATFORM=bogus"}, "(QT_QPA_PLATFORM=bogus)"},
        {{"QT_QPA_PLATFORM=linuxfb:fb=/nonexistent/fb0"},
         "(QT_QPA_PLATFORM=linuxfb:fb=/nonexistent/fb0)"},
        {{"WAYLAND_DISPLAY=bogus", "XDG_SESSION_TYPE=wayland"}, "(WAYLAND_DISPLAY=bogus)"},
    };
    for (const auto& [variables, named] : cases) {
        SCOPED_TRACE(variables.front());
        std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=/tmp"};
        env.insert(env.end(), variables.begin(), variables.end());
        Command velkaro({VelkaroPath()}, {}, env);
        EXPECT_EQ(velkaro.Wait(), 1) << velkaro.Stderr();
        EXPECT_NE(velkaro.Stderr().find("velkaro: cannot open the window: the display cannot be "
                                        "opened " +
                                        named),
                  std::string::npos)
            << velkaro.Stderr();
        // Qt's own text for a platform it cannot start speaks of reinstalling the application. Its
        // absence shows that the logger answered before the toolkit gave up.
        EXPECT_EQ(velkaro.Stderr().find("Reinstalling"), std::string::npos) << velkaro.Stderr();
    }
}

} // namespace
} // namespace Velkaro::Test

namespace Velkaro::Test {
namespace {

TEST(WindowModeEndToEnd, WithoutTheWindowModuleTheWindowModeSaysSoAndExitsWithOne) {
    TempDir dir;
    // The window module is expected beside the executable, so a copy alone in a fresh folder has
    // none. A display is named below so that a missing one cannot be the reason given.
    const std::string lonely = dir / "velkaro";
    std::filesystem::copy_file(VelkaroPath(), lonely);
    std::filesystem::permissions(lonely, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    Command velkaro({lonely}, {}, {"PATH=/usr/bin:/bin", "DISPLAY=:999"});
    EXPECT_EQ(velkaro.Wait(), 1);
    EXPECT_NE(velkaro.Stderr().find("velkaro: cannot open the window: "), std::string::npos)
        << velkaro.Stderr();
    EXPECT_NE(velkaro.Stderr().find("libvelkaro-ui.so"), std::string::npos) << velkaro.Stderr();
}

TEST(ConsoleExecutable, LinksNoGuiLibrary) {
    if (::access("/usr/bin/ldd", X_OK) != 0) GTEST_SKIP() << "ldd is not installed";
    // ldd also lists libraries that are pulled in by others, so an indirect link to the GUI would
    // show up as well. The window code is in a module of its own, and the console has to run where
    // no such library is installed.
    Command ldd({"/usr/bin/ldd", VelkaroPath()});
    ASSERT_EQ(ldd.Wait(), 0);
    EXPECT_EQ(ldd.Stdout().find("Qt"), std::string::npos) << ldd.Stdout();
    EXPECT_EQ(ldd.Stdout().find("libGL"), std::string::npos) << ldd.Stdout();
}

} // namespace
} // namespace Velkaro::Test
