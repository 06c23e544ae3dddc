// The log-file helper: whole lines or nothing.
#include "procinfo/LogFile.h"
#include "TestSupport.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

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

// What stands at the log's path when a line is appended, and whether the start
// (DeleteIfPresent) keeps it. A link is followed only when it is this user's or
// root's and leads to a device, FIFO or socket, or through a descriptor link
// (/dev/stdout); another link in place of the log is refused, and no file is
// ever written or made through it.
TEST(LogFile, ALinkAtThePathIsFollowedOnlyToADeviceOrADescriptor) {
    TempDir dir;
    const std::string path = dir / "log.csv";
    const std::string target = dir / "target";
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opened for reading first, so that writers never wait; what they write
    // stays in the pipe until it is read.
    const int fifoReader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifoReader, 0);
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC), 0);
    const std::string pipeLink = "/proc/self/fd/" + std::to_string(pipeFds[1]);
    const std::string sink = dir / "sink"; // what a standard output is redirected into
    const int fileFd = ::open(sink.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fileFd, 0);
    const std::string fileLink = "/proc/self/fd/" + std::to_string(fileFd);
    const auto drain = [](int fd) {
        std::string got;
        char buffer[256];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            got.append(buffer, static_cast<std::size_t>(n));
        return got;
    };

    struct Case {
        std::string what;
        std::function<void()> setUp;         // puts something at path
        bool followed;                       // the line goes where the link leads
        std::function<std::string()> landed; // what reached the far end
    };
    const bool root = ::geteuid() == 0;
    std::vector<Case> cases = {
        {"a link to a regular file",
         [&] {
             WriteFile(target, "kept\n");
             std::filesystem::create_symlink(target, path);
         },
         false, [&] { return ReadFile(target); }},
        {"a link to nothing",
         [&] {
             std::filesystem::remove(target);
             std::filesystem::create_symlink(target, path);
         },
         false, [&] { return std::filesystem::exists(target) ? "made" : ""; }},
        {"a link to a FIFO", [&] { std::filesystem::create_symlink(fifo, path); }, true,
         [&] { return drain(fifoReader); }},
        {"a descriptor link to a pipe", [&] { std::filesystem::create_symlink(pipeLink, path); },
         true, [&] { return drain(pipeFds[0]); }},
        {"a descriptor link to a regular file (/dev/stdout into a file)",
         [&] { std::filesystem::create_symlink(fileLink, path); }, true,
         [&] { return ReadFile(sink); }},
    };
    if (root) {
        cases.push_back({"another user's link to a FIFO",
                         [&] {
                             std::filesystem::create_symlink(fifo, path);
                             ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0);
                         },
                         false, [&] { return drain(fifoReader); }});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.setUp();
        const std::string before = c.landed();
        const std::error_code error = LogFile::AppendText(path, "line\n");
        if (c.followed) {
            EXPECT_FALSE(error) << error.message();
            EXPECT_EQ(c.landed(), before + "line\n");
            EXPECT_FALSE(LogFile::DeleteIfPresent(path));
            EXPECT_TRUE(std::filesystem::is_symlink(path)) << "the start keeps it";
        } else {
            EXPECT_EQ(error, std::errc::too_many_symbolic_link_levels);
            EXPECT_EQ(c.landed(), before);
            // The start replaces it by a regular file of the program's own.
            EXPECT_FALSE(LogFile::DeleteIfPresent(path));
            EXPECT_FALSE(LogFile::AppendText(path, "header\n"));
            EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
            EXPECT_EQ(ReadFile(path), "header\n");
            EXPECT_EQ(c.landed(), before);
        }
        std::filesystem::remove(path);
    }
    // A descriptor link to a descriptor that is not open (/dev/stdout of a
    // program started without one) is kept and not written.
    std::filesystem::create_symlink("/proc/self/fd/999", path);
    EXPECT_FALSE(LogFile::DeleteIfPresent(path));
    EXPECT_EQ(LogFile::AppendText(path, "line\n"), std::errc::no_such_file_or_directory);
    EXPECT_TRUE(std::filesystem::is_symlink(path));

    for (const int fd : {fifoReader, pipeFds[0], pipeFds[1], fileFd})
        ::close(fd);
    if (!root) GTEST_SKIP() << "another user's link needs root to be made; the rest ran";
}

// Devices, FIFOs and sockets are written as they are and never deleted.
TEST(LogFile, TheStartKeepsADeviceFifoOrSocket) {
    TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_FALSE(LogFile::DeleteIfPresent(fifo));
    EXPECT_FALSE(LogFile::AppendText(fifo, "header\n"));
    char buffer[16] = {};
    EXPECT_EQ(::read(reader, buffer, sizeof buffer), 7);
    EXPECT_EQ(std::string(buffer), "header\n");
    ::close(reader);
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));

    const std::string socketPath = dir / "socket";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_FALSE(LogFile::DeleteIfPresent(socketPath));
    EXPECT_TRUE(LogFile::AppendText(socketPath, "header\n")) << "a socket cannot be opened";
    EXPECT_TRUE(std::filesystem::is_socket(socketPath));
    ::close(listener);

    if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root; FIFO and socket ran";
    const std::string device = dir / "null";
    ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
    EXPECT_FALSE(LogFile::DeleteIfPresent(device));
    EXPECT_FALSE(LogFile::AppendText(device, "header\n"));
    EXPECT_TRUE(std::filesystem::is_character_file(device));
}

TEST(LogFile, JoinPutsOneSeparatorBetweenFolderAndName) {
    EXPECT_EQ(LogFile::JoinPath("/var/log", "a.csv"), "/var/log/a.csv");
    EXPECT_EQ(LogFile::JoinPath("/var/log/", "a.csv"), "/var/log/a.csv");
    EXPECT_EQ(LogFile::JoinPath("/", "a.csv"), "/a.csv");
    EXPECT_EQ(LogFile::JoinPath("", "a.csv"), "a.csv");
}

} // namespace
} // namespace Velkaro::Test
