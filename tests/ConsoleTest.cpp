// The console logger: its rules, then the real velkaro binary end to end.
#include "TestSupport.h"
#include "app/ConsoleLogger.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Velkaro::Test {
namespace {

const std::string Header =
    "Time,ID,Priority,Name,MemorySize,Threads,Handles,PMemSize,VMemSize,MaxVMemSize\n";

TEST(ConsoleRules, IntervalIsADecimalInt32OrTheDefault) {
    struct Case {
        std::string text;
        std::int32_t expected;
    };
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
    EXPECT_EQ(Banner("/tmp/x.csv", "Notepad", 250),
              "File:/tmp/x.csv Process:Notepad Interval:250\r\n");
    EXPECT_EQ(ConsoleHeader(), Header);
    const ProcessSample sample{812, PriorityClass::High, 1048576, 4, 33, 2097152, 4194304, 8388608};
    EXPECT_EQ(ConsoleLine("12/13/26 19:00:00", sample, "NOTEPAD"),
              "12/13/26 19:00:00,812,High,NOTEPAD,1048576,4,33,2097152,4194304,8388608\n");
}

// The real binary.
class ConsoleEndToEnd : public ::testing::Test {
protected:
    TempDir dir;
    std::string log = dir / "log.csv";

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
    WriteFile(log, "old content that must go\n");
    const std::string typed = name.substr(0, 3) == "vkc" ? "VKC" + name.substr(3) : name;
    Command velkaro({VelkaroPath(), log, typed, "50"});
    ASSERT_TRUE(WaitUntil([&] { return HasDataLines(log, 6); }));
    velkaro.Kill();

    EXPECT_EQ(velkaro.Stdout(), "File:" + log + " Process:" + typed + " Interval:50\r\n");
    const std::string content = ReadFile(log);
    EXPECT_EQ(content.rfind(Header, 0), 0u)
        << "the file starts with the header, no byte-order mark";
    EXPECT_EQ(content.find('\r'), std::string::npos);
    EXPECT_EQ(content.back(), '\n');
    int seenFirst = 0, seenSecond = 0;
    for (const auto& line : DataLines(log)) {
        const auto fields = Fields(line);
        ASSERT_EQ(fields.size(), 10u) << line;
        EXPECT_FALSE(fields[0].empty());
        EXPECT_EQ(fields[2], PriorityTextOfNice(std::stoi(fields[1])));
        EXPECT_EQ(fields[3], typed);
        if (fields[1] == std::to_string(first.pid())) {
            ++seenFirst;
            EXPECT_EQ(fields[5], "3");
            EXPECT_GE(std::stoi(fields[6]), 13);
        } else {
            EXPECT_EQ(fields[1], std::to_string(second.pid()));
            ++seenSecond;
            EXPECT_EQ(fields[5], "1");
        }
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
    const std::vector<Case> cases = {{{}, "1000"},       {{"250"}, "250"},
                                     {{" 250 "}, "250"}, {{"+250"}, "250"},
                                     {{"abc"}, "1000"},  {{"2147483648"}, "1000"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        std::vector<std::string> argv{VelkaroPath(), log, "vk-nothing"};
        argv.insert(argv.end(), c.interval.begin(), c.interval.end());
        Command velkaro(argv);
        ASSERT_TRUE(WaitUntil([&] { return ReadFile(log) == Header; }));
        EXPECT_EQ(velkaro.Stdout(),
                  "File:" + log + " Process:vk-nothing Interval:" + c.shown + "\r\n");
        EXPECT_TRUE(velkaro.Running());
        velkaro.Kill();
        std::filesystem::remove(log);
    }
}

TEST_F(ConsoleEndToEnd, ANegativeIntervalGivesOnePassAndExitsWithZero) {
    const std::string name = UniqueName("vkn");
    Child child({.name = name});
    Command velkaro({VelkaroPath(), log, name, "-5"});
    EXPECT_EQ(velkaro.Wait(), 0);
    EXPECT_EQ(DataLines(log).size(), 1u);
    EXPECT_EQ(velkaro.Stdout(), "File:" + log + " Process:" + name + " Interval:-5\r\n");
}

TEST_F(ConsoleEndToEnd, AnExeNameMatchesNothingAndLoggingGoesOn) {
    const std::string name = UniqueName("vkx");
    Child child({.name = name});
    const std::string witnessLog = dir / "witness.csv";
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
    ASSERT_TRUE(WaitUntil([&] { return Lines(ReadFile(log)).size() >= 2; }));
    for (const auto& line : Lines(ReadFile(log)))
        EXPECT_EQ(Fields(line).size(), 10u) << line;
    EXPECT_NE(ReadFile(log).rfind("Time,", 0), 0u);
}

TEST_F(ConsoleEndToEnd, ALogFileThatCannotBeMadeIsReportedWithStatusOne) {
    std::filesystem::create_directory(dir / "folder");
    for (const std::string& path : {dir / "missing/x.csv", dir / "folder", std::string()}) {
        SCOPED_TRACE(path);
        Command velkaro({VelkaroPath(), path, "vk-nothing"});
        EXPECT_EQ(velkaro.Wait(), 1);
        EXPECT_EQ(velkaro.Stdout(), "File:" + path + " Process:vk-nothing Interval:1000\r\n");
        EXPECT_EQ(velkaro.Stderr().rfind("velkaro: cannot create log file " + path + ": ", 0), 0u)
            << velkaro.Stderr();
    }
}

TEST_F(ConsoleEndToEnd, AClosedStandardOutputDoesNotStopTheLogger) {
    const std::string name = UniqueName("vkp");
    Child child({.name = name});
    // A pipe whose reader is gone: writing the banner would raise SIGPIPE.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[1]);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(VelkaroPath().c_str(), "velkaro", log.c_str(), name.c_str(), "20",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    EXPECT_TRUE(WaitUntil([&] { return HasDataLines(log, 2); }));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "killed by us, not by SIGPIPE";
}

TEST(WindowModeEndToEnd, WithoutADisplayTheWindowModeSaysSoAndExitsWithOne) {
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

} // namespace
} // namespace Velkaro::Test

namespace Velkaro::Test {
namespace {

TEST(WindowModeEndToEnd, WithoutTheWindowModuleTheWindowModeSaysSoAndExitsWithOne) {
    TempDir dir;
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
    Command ldd({"/usr/bin/ldd", VelkaroPath()});
    ASSERT_EQ(ldd.Wait(), 0);
    EXPECT_EQ(ldd.Stdout().find("Qt"), std::string::npos) << ldd.Stdout();
    EXPECT_EQ(ldd.Stdout().find("libGL"), std::string::npos) << ldd.Stdout();
}

} // namespace
} // namespace Velkaro::Test
