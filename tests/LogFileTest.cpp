// The log-file helper: whole lines or nothing.
#include "procinfo/LogFile.h"
#include "TestSupport.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace Velkaro::Test {
namespace {

TEST(LogFile, AppendsAndCreatesWithoutChangingTheText) {
    TempDir dir;
    const std::string path = dir / "log.csv";
    EXPECT_FALSE(LogFile::AppendText(path, "first,\xe3\x82\xa8\n"));
    EXPECT_FALSE(LogFile::AppendText(path, "second\n"));
    EXPECT_EQ(ReadFile(path), "first,\xe3\x82\xa8\nsecond\n");
    EXPECT_FALSE(LogFile::DeleteIfPresent(path));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(LogFile::DeleteIfPresent(path)) << "a file that is not there is no failure";
}

TEST(LogFile, FailuresAreReportedNotHidden) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    EXPECT_EQ(LogFile::AppendText(dir / "missing/log.csv", "x\n"),
              std::errc::no_such_file_or_directory);
    EXPECT_EQ(LogFile::AppendText(dir / "folder", "x\n"), std::errc::is_a_directory);
    EXPECT_TRUE(LogFile::DeleteIfPresent(dir / "folder"));
    EXPECT_TRUE(LogFile::DeleteIfPresent(""));
    EXPECT_TRUE(LogFile::AppendText("", "x\n"));
}

TEST(LogFile, AShortWriteLeavesNoHalfLine) {
    TempDir dir;
    const std::string path = dir / "full.csv";
    ASSERT_FALSE(LogFile::AppendText(path, "header\n"));
    // A file-size limit makes the write come up short, as a full disk does.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::error_code error =
        LogFile::AppendText(path, "a line that does not fit in the space left\n");
    const std::error_code fits = LogFile::AppendText(path, "short\n");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_TRUE(error);
    EXPECT_FALSE(fits);
    EXPECT_EQ(ReadFile(path), "header\nshort\n");
}

TEST(LogFile, JoinPutsOneSeparatorBetweenFolderAndName) {
    EXPECT_EQ(LogFile::JoinPath("/var/log", "a.csv"), "/var/log/a.csv");
    EXPECT_EQ(LogFile::JoinPath("/var/log/", "a.csv"), "/var/log/a.csv");
    EXPECT_EQ(LogFile::JoinPath("/", "a.csv"), "/a.csv");
    EXPECT_EQ(LogFile::JoinPath("", "a.csv"), "a.csv");
}

} // namespace
} // namespace Velkaro::Test
