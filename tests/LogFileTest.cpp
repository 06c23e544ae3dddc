// The log-file helper: whole lines or nothing.
#include "procinfo/LogFile.h"
#include "TestSupport.h"

#include <atomic>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <thread>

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

TEST(LogFile, OnAFullDiskNoReaderEverSeesPartOfALine) {
    TempDir dir;
    TmpfsMount disk(dir / "disk", "16k");
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    const std::string path = dir / "disk/log.csv";
    const std::string line = std::string(99, 'x') + "\n";
    while (!LogFile::AppendText(path, line)) {
    }
    // The disk is full: every further line is refused. A reader looking all
    // the while must only ever see whole lines.
    std::atomic<bool> writing{true};
    std::atomic<int> tornSeen{0};
    std::thread reader([&] {
        while (writing) {
            const std::string content = ReadFile(path);
            if (!content.empty() && content.back() != '\n') ++tornSeen;
        }
    });
    int refused = 0;
    for (int attempt = 0; attempt < 20000; ++attempt)
        refused += LogFile::AppendText(path, line) ? 1 : 0;
    writing = false;
    reader.join();
    EXPECT_EQ(refused, 20000);
    EXPECT_EQ(tornSeen, 0);
    EXPECT_EQ(ReadFile(path).size() % line.size(), 0u);
}

TEST(LogFile, JoinPutsOneSeparatorBetweenFolderAndName) {
    EXPECT_EQ(LogFile::JoinPath("/var/log", "a.csv"), "/var/log/a.csv");
    EXPECT_EQ(LogFile::JoinPath("/var/log/", "a.csv"), "/var/log/a.csv");
    EXPECT_EQ(LogFile::JoinPath("/", "a.csv"), "/a.csv");
    EXPECT_EQ(LogFile::JoinPath("", "a.csv"), "a.csv");
}

} // namespace
} // namespace Velkaro::Test
