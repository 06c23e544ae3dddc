// The log-file helper: whole lines or nothing.
#include "procinfo/LogFile.h"
#include "TestSupport.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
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

// Every link of a chain is checked before it is followed, wherever it stands
// in the path: one link of another user's anywhere on the way refuses the
// line, and nothing is made where it leads.
TEST(LogFile, EveryLinkOfAChainIsChecked) {
    TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const auto drain = [reader] {
        std::string got;
        char buffer[256];
        ssize_t n;
        while ((n = ::read(reader, buffer, sizeof buffer)) > 0)
            got.append(buffer, static_cast<std::size_t>(n));
        return got;
    };
    const std::string secret = dir / "secret";
    WriteFile(secret, "secret\n");
    std::filesystem::create_directory(dir / "real");
    const std::string path = dir / "log.csv";

    // This user's chain of relative links to a FIFO is followed to its end;
    // to a regular file it is not.
    std::filesystem::create_symlink("pipe", path);
    std::filesystem::create_symlink("fifo", dir / "pipe");
    EXPECT_FALSE(LogFile::AppendText(path, "line\n"));
    EXPECT_EQ(drain(), "line\n");
    EXPECT_FALSE(LogFile::DeleteIfPresent(path));
    EXPECT_TRUE(std::filesystem::is_symlink(path)) << "the start keeps it";
    std::filesystem::remove(dir / "pipe");
    std::filesystem::create_symlink("secret", dir / "pipe");
    EXPECT_EQ(LogFile::AppendText(path, "line\n"), std::errc::too_many_symbolic_link_levels);
    EXPECT_EQ(ReadFile(secret), "secret\n");
    // This user's link in place of a folder (/var/run, a home folder moved
    // elsewhere) leads to a log of the program's own as the folder would.
    std::filesystem::create_symlink("real", dir / "via");
    EXPECT_FALSE(LogFile::DeleteIfPresent(dir / "via/../via/./log.csv"));
    EXPECT_FALSE(LogFile::AppendText(dir / "via/../via/./log.csv", "line\n"));
    EXPECT_FALSE(LogFile::AppendText(dir / "via/log.csv", "line\n"));
    EXPECT_EQ(ReadFile(dir / "real/log.csv"), "line\nline\n");
    EXPECT_FALSE(LogFile::DeleteIfPresent(dir / "via/log.csv"));
    EXPECT_FALSE(std::filesystem::exists(dir / "real/log.csv"));

    if (::geteuid() != 0) {
        ::close(reader);
        GTEST_SKIP() << "another user's link needs root to be made; this user's chains ran";
    }
    // The second link of the chain is another user's: refused, and the start
    // replaces the first link (the program's own) by a file of its own.
    std::filesystem::remove(dir / "pipe");
    std::filesystem::create_symlink("fifo", dir / "pipe");
    ASSERT_EQ(::lchown((dir / "pipe").c_str(), 65534, 65534), 0);
    EXPECT_EQ(LogFile::AppendText(path, "line\n"), std::errc::too_many_symbolic_link_levels);
    EXPECT_EQ(drain(), "");
    EXPECT_FALSE(LogFile::DeleteIfPresent(path));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "pipe")) << "only the log's own link goes";
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));

    // Another user's link in place of a folder on the way.
    std::filesystem::create_symlink(dir / "real", dir / "sub");
    ASSERT_EQ(::lchown((dir / "sub").c_str(), 65534, 65534), 0);
    EXPECT_EQ(LogFile::AppendText(dir / "sub/log.csv", "line\n"),
              std::errc::too_many_symbolic_link_levels);
    EXPECT_FALSE(std::filesystem::exists(dir / "real/log.csv"));
    ::close(reader);
}

// Another user who may write the log's folder keeps swinging a link on the
// way between a FIFO and a file the program must never write. Whatever moment
// the swing meets, the file gets no line: after following a link the program
// looks at what it opened.
TEST(LogFile, ALinkSwungToARegularFileNeverLeadsALineThere) {
    TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const std::string secret = dir / "secret";
    WriteFile(secret, "secret\n");
    const std::string path = dir / "log.csv";
    std::filesystem::create_symlink("pipe", path);
    std::filesystem::create_symlink("fifo", dir / "toFifo");
    std::filesystem::create_symlink("secret", dir / "toSecret");
    std::filesystem::create_symlink("fifo", dir / "pipe");
    std::atomic<bool> swinging{true};
    std::thread swinger([&] {
        const std::string pipe = dir / "pipe";
        const std::string toFifo = dir / "toFifo", toSecret = dir / "toSecret";
        while (swinging) {
            // Each rename swaps the two names atomically, as another user can.
            (void)::renameat2(AT_FDCWD, toFifo.c_str(), AT_FDCWD, pipe.c_str(), RENAME_EXCHANGE);
            (void)::renameat2(AT_FDCWD, toSecret.c_str(), AT_FDCWD, pipe.c_str(), RENAME_EXCHANGE);
            (void)::renameat2(AT_FDCWD, toSecret.c_str(), AT_FDCWD, pipe.c_str(), RENAME_EXCHANGE);
            (void)::renameat2(AT_FDCWD, toFifo.c_str(), AT_FDCWD, pipe.c_str(), RENAME_EXCHANGE);
        }
    });
    int written = 0;
    char buffer[4096];
    for (int attempt = 0; attempt < 20000; ++attempt) {
        written += LogFile::AppendText(path, "line\n") ? 0 : 1;
        while (::read(reader, buffer, sizeof buffer) > 0) {
        }
    }
    swinging = false;
    swinger.join();
    ::close(reader);
    EXPECT_EQ(ReadFile(secret), "secret\n");
    EXPECT_GT(written, 0) << "the FIFO got lines between the swings";
}

// Opening a log never waits: a FIFO without a reader is a failed line, and so
// is one whose reader stopped reading once its pipe is full. Should an append
// hang all the same, a reader opened after the deadline frees it.
TEST(LogFile, AFifoNeverStallsTheWriter) {
    TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto appendWithDeadline = [&](const std::string& text, std::error_code& error) {
        std::atomic<bool> done{false};
        std::thread writer([&] {
            error = LogFile::AppendText(fifo, text);
            done = true;
        });
        const bool inTime = WaitUntil([&] { return done.load(); }, 10s);
        int freer = -1;
        while (!done) {
            if (freer < 0) freer = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            char buffer[65536];
            if (freer >= 0) (void)::read(freer, buffer, sizeof buffer);
        }
        writer.join();
        if (freer >= 0) ::close(freer);
        return inTime;
    };
    std::error_code error;
    ASSERT_TRUE(appendWithDeadline("line\n", error)) << "the open waited for a reader";
    EXPECT_EQ(error, std::errc::no_such_device_or_address);

    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const std::string line = std::string(99, 'x') + "\n";
    int accepted = 0;
    for (; accepted < 10000; ++accepted) {
        ASSERT_TRUE(appendWithDeadline(line, error)) << "a write waited for the reader";
        if (error) break;
    }
    EXPECT_EQ(error, std::errc::resource_unavailable_try_again);
    EXPECT_LT(accepted, 10000);
    // What did go in is whole lines.
    std::string got;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(reader, buffer, sizeof buffer)) > 0)
        got.append(buffer, static_cast<std::size_t>(n));
    EXPECT_EQ(got.size(), static_cast<std::size_t>(accepted) * line.size());
    ::close(reader);
}

// In a folder other users can write, a FIFO, device or file of another user's
// at the log's path is refused (it was planted to read or stall the lines),
// and so is a regular file with a second name. The start keeps a FIFO in
// place (it deletes no device, FIFO or socket), so such a log cannot start.
TEST(LogFile, AnotherUsersFileInAFolderOthersCanWriteIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "files of another user need root to be made";
    TempDir dir;
    const std::string shared = dir / "shared", own = dir / "own";
    std::filesystem::create_directory(shared);
    std::filesystem::create_directory(own);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(own.c_str(), 0755), 0);
    for (const std::string& folder : {shared, own}) {
        SCOPED_TRACE(folder);
        const bool refused = folder == shared;
        const std::string fifo = folder + "/NAME_1.csv";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
        ASSERT_EQ(::chown(fifo.c_str(), 65534, 65534), 0);
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        EXPECT_FALSE(LogFile::DeleteIfPresent(fifo));
        EXPECT_TRUE(std::filesystem::is_fifo(fifo));
        const std::error_code error = LogFile::AppendText(fifo, "header\n");
        char buffer[16] = {};
        if (refused) {
            EXPECT_EQ(error, std::errc::operation_not_permitted);
            EXPECT_LE(::read(reader, buffer, sizeof buffer), 0) << "nothing to read";
        } else {
            EXPECT_FALSE(error) << error.message();
            EXPECT_EQ(::read(reader, buffer, sizeof buffer), 7);
        }
        ::close(reader);

        const std::string file = folder + "/other.csv";
        WriteFile(file, "theirs\n");
        ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
        EXPECT_EQ(LogFile::AppendText(file, "line\n") == std::errc::operation_not_permitted,
                  refused);

        const std::string secret = dir / "secret";
        WriteFile(secret, "secret\n");
        ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
        const std::string linked = folder + "/linked.csv";
        ASSERT_EQ(::link(secret.c_str(), linked.c_str()), 0);
        EXPECT_EQ(LogFile::AppendText(linked, "line\n") == std::errc::operation_not_permitted,
                  refused);
        EXPECT_EQ(ReadFile(secret) == "secret\n", refused);
        std::filesystem::remove(secret);
    }
}

// Through /dev/stdout: a pipe whose reader is gone can never be written again
// (EPIPE, which ends the console logger). A socket no open reaches: the
// program's own descriptor is written as it is, and another process's
// socket is a failed line (ENXIO).
TEST(LogFile, ADescriptorLinkToAPipeWithoutReaderIsBrokenForGood) {
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    ::close(pipeFds[0]);
    int sockets[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    // As the program does: a write into a pipe without reader fails, no signal.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(LogFile::AppendText("/proc/self/fd/" + std::to_string(pipeFds[1]), "line\n"),
              std::errc::broken_pipe);
    std::signal(SIGPIPE, previous);
    EXPECT_FALSE(LogFile::AppendText("/dev/fd/" + std::to_string(sockets[0]), "line\n"));
    char buffer[16] = {};
    EXPECT_EQ(::recv(sockets[1], buffer, sizeof buffer, MSG_DONTWAIT), 5);
    EXPECT_EQ(std::string(buffer), "line\n");
    EXPECT_FALSE(LogFile::DeleteIfPresent("/dev/fd/" + std::to_string(sockets[0])));
    // A socket held by another process only.
    int others[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, others), 0);
    const pid_t holder = ForkNamed("vksockholder");
    ASSERT_GT(holder, 0);
    ::close(others[0]);
    ::close(others[1]);
    EXPECT_EQ(LogFile::AppendText(
                  "/proc/" + std::to_string(holder) + "/fd/" + std::to_string(others[0]), "line\n"),
              std::errc::no_such_device_or_address);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    for (const int fd : {pipeFds[1], sockets[0], sockets[1]})
        ::close(fd);
}

// A descriptor the program was handed is written as it was handed: one open
// for reading only is never written (opening it anew would make it writable
// to root), and a link of ours to a folder is no log and stays.
TEST(LogFile, ADescriptorHandedForReadingOnlyIsNeverWritten) {
    TempDir dir;
    WriteFile(dir / "read-only.txt", "kept\n");
    const int handed = ::open((dir / "read-only.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(handed, 0);
    const std::string link = "/proc/self/fd/" + std::to_string(handed);
    EXPECT_EQ(LogFile::AppendText(link, "line\n"), std::errc::bad_file_descriptor);
    EXPECT_FALSE(LogFile::DeleteIfPresent(link));
    EXPECT_EQ(ReadFile(dir / "read-only.txt"), "kept\n");
    ::close(handed);

    std::filesystem::create_directory(dir / "real");
    std::filesystem::create_directory_symlink("real", dir / "logs");
    EXPECT_EQ(LogFile::DeleteIfPresent(dir / "logs"), std::errc::is_a_directory);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "logs"));
}

// The links of /proc lead where the kernel says, not where their text reads:
// a process's current folder that was deleted reads "FOLDER (deleted)", and a
// folder of that name made since must get no log.
TEST(LogFile, LinksOfProcAreFollowedByTheKernel) {
    TempDir dir;
    std::filesystem::create_directory(dir / "work");
    Command inWork({"/bin/sleep", "600"}, dir / "work");
    const std::string cwd = "/proc/" + std::to_string(inWork.pid()) + "/cwd";
    ASSERT_TRUE(WaitUntil([&] {
        std::error_code error;
        return std::filesystem::read_symlink(cwd, error) == dir / "work";
    })) << "the helper never stood in its folder";
    EXPECT_FALSE(LogFile::AppendText(cwd + "/log.csv", "line\n"));
    EXPECT_EQ(ReadFile(dir / "work/log.csv"), "line\n");
    EXPECT_FALSE(LogFile::DeleteIfPresent(cwd + "/log.csv"));
    EXPECT_FALSE(std::filesystem::exists(dir / "work/log.csv"));

    std::filesystem::remove(dir / "work");
    std::filesystem::create_directory(dir / "work (deleted)");
    WriteFile(dir / "work (deleted)/log.csv", "theirs\n");
    EXPECT_TRUE(LogFile::AppendText(cwd + "/log.csv", "line\n"));
    EXPECT_TRUE(LogFile::DeleteIfPresent(cwd + "/log.csv") ||
                std::filesystem::exists(dir / "work (deleted)/log.csv"));
    EXPECT_EQ(ReadFile(dir / "work (deleted)/log.csv"), "theirs\n");
}

// In a folder where another user may rename entries (others may write it and
// it is not sticky), a link of ours could have been moved in from elsewhere,
// to a device or a folder of root's: no link there is followed, wherever it
// stands in the path. In a sticky or private folder it is.
TEST(LogFile, NoLinkIsFollowedWhereOthersCouldHaveMovedItIn) {
    TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::filesystem::create_directory(dir / "real");
    // The folder's mode, and whether its group is another than this user's own.
    std::vector<std::pair<mode_t, bool>> folders = {
        {0777, false}, {01777, false}, {0755, false}, {0775, false}};
    if (::geteuid() == 0) folders.emplace_back(0770, true);
    for (const auto& [mode, foreignGroup] : folders) {
        SCOPED_TRACE(mode);
        const bool refused =
            (mode & S_ISVTX) == 0 && ((mode & S_IWOTH) != 0 || ((mode & S_IWGRP) && foreignGroup));
        const std::string shared = dir / "shared";
        std::filesystem::create_directory(shared);
        ASSERT_EQ(::chmod(shared.c_str(), mode), 0);
        if (foreignGroup) {
            ASSERT_EQ(::chown(shared.c_str(), 0, 65534), 0);
        }
        std::filesystem::create_symlink(fifo, shared + "/log.csv");
        std::filesystem::create_symlink(dir / "real", shared + "/sub");
        const std::error_code toFifo = LogFile::AppendText(shared + "/log.csv", "line\n");
        const std::error_code viaFolder = LogFile::AppendText(shared + "/sub/log.csv", "line\n");
        char buffer[16] = {};
        if (refused) {
            EXPECT_EQ(toFifo, std::errc::too_many_symbolic_link_levels);
            EXPECT_EQ(viaFolder, std::errc::too_many_symbolic_link_levels);
            EXPECT_LE(::read(reader, buffer, sizeof buffer), 0);
            EXPECT_FALSE(std::filesystem::exists(dir / "real/log.csv"));
            // The start deletes the link itself, never what it leads to.
            EXPECT_FALSE(LogFile::DeleteIfPresent(shared + "/log.csv"));
            EXPECT_FALSE(
                std::filesystem::exists(std::filesystem::symlink_status(shared + "/log.csv")));
            EXPECT_TRUE(std::filesystem::is_fifo(fifo));
        } else {
            EXPECT_FALSE(toFifo) << toFifo.message();
            EXPECT_FALSE(viaFolder) << viaFolder.message();
            EXPECT_EQ(::read(reader, buffer, sizeof buffer), 5);
            EXPECT_EQ(ReadFile(dir / "real/log.csv"), "line\n");
        }
        std::filesystem::remove_all(shared);
        std::filesystem::remove(dir / "real/log.csv");
    }
    ::close(reader);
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
