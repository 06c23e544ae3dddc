// Look-ups that follow the process events, on real processes: under churn
// they give what a scan gives at every pass, an overflow of the events falls
// back to a scan, and a user without the right to subscribe scans.
#include "TestSupport.h"
#include "app/ConsoleLogger.h"
#include "procinfo/ProcessSample.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <memory>
#include <poll.h>
#include <random>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Velkaro::Test {
namespace {

std::vector<int> Ids(const ProcessTable& table, const std::string& name) {
    const auto found = table.GetProcessesByName(name);
    EXPECT_TRUE(found) << found.failure().message;
    std::vector<int> ids;
    if (found) {
        for (const Process& process : *found)
            ids.push_back(process.Id);
    }
    return ids;
}

std::string Text(const std::vector<int>& ids) {
    std::string text;
    for (const int id : ids)
        text += (text.empty() ? "" : " ") + std::to_string(id);
    return "[" + text + "]";
}

void Reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// A child forked from the test that renames itself or execs on command and
// answers each command with one line once it is done, so that the event of
// what it did has been sent when the answer comes.
class Puppet {
public:
    Puppet() {
        int command[2], answer[2];
        if (::pipe2(command, O_CLOEXEC) != 0 || ::pipe2(answer, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(answer[1], STDOUT_FILENO); // an exec'd helper says "ready" there
            char line[512];
            std::size_t length = 0;
            while (::read(command[0], line + length, 1) == 1) {
                if (line[length] != '\n' && ++length < sizeof line - 1) continue;
                line[length] = '\0';
                length = 0;
                if (line[0] == 'n') {
                    ::prctl(PR_SET_NAME, line + 2, 0, 0, 0);
                    (void)!::write(STDOUT_FILENO, "ok\n", 3);
                } else if (line[0] == 'x') {
                    char* const argv[] = {line + 2, nullptr};
                    ::execv(line + 2, argv);
                    ::_exit(127);
                }
            }
            ::_exit(0);
        }
        ::close(command[0]);
        ::close(answer[1]);
        command_ = command[1];
        answer_ = answer[0];
    }
    ~Puppet() {
        End();
        ::close(command_);
        ::close(answer_);
    }
    Puppet(const Puppet&) = delete;
    Puppet& operator=(const Puppet&) = delete;

    pid_t pid() const { return pid_; }
    bool Rename(const std::string& name) { return Say("n " + name); }
    // Execs a program that says "ready" when it has started.
    // It then takes no more commands.
    bool Exec(const std::string& path) {
        exec_ = true;
        return Say("x " + path);
    }
    bool TakesCommands() const { return !ended_ && !exec_; }
    void End() {
        if (!ended_) Reap(pid_);
        ended_ = true;
    }
    bool ended() const { return ended_; }

private:
    bool Say(const std::string& what) {
        const std::string line = what + "\n";
        if (::write(command_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return false;
        char c = 0;
        pollfd poller{answer_, POLLIN, 0};
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end) {
            if (::poll(&poller, 1, 100) <= 0) continue;
            if (::read(answer_, &c, 1) != 1) return false;
            if (c == '\n') return true;
        }
        return false;
    }

    pid_t pid_ = -1;
    int command_ = -1, answer_ = -1;
    bool ended_ = false, exec_ = false;
};

// Forks count children that end at once, a share of them after naming
// themselves name, and reaps them all.
void ShortLived(int count, const std::string& name) {
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (i % 4 == 0) ::prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
            ::_exit(0);
        }
        if (pid > 0) pids.push_back(pid);
    }
    for (const pid_t pid : pids) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

class ProcessEventsLive : public ::testing::Test {
protected:
    void SetUp() override {
        const auto mode = events.FollowProcessEvents();
        if (!mode.events) GTEST_SKIP() << "no process events here: " << mode.note;
    }
    ProcessTable events;
    const ProcessTable scan;
    TempDir dir;
};

// Processes started, renamed to the name and away, exec'd into it (with a
// name of 15 bytes and more, which the comm cuts), ended, and a hundred
// short-lived ones at a time, in a fixed random order: after each step the
// events' look-up and a scan find the same processes, and the console
// logger's pass writes the same lines with either.
TEST_F(ProcessEventsLive, ChurnGivesWhatAScanGivesAtEveryPass) {
    const std::string watched = UniqueName("vkev");
    const std::string longName = watched + "-with-a-long-name";
    for (const std::string& name : {watched, longName}) {
        std::filesystem::copy_file(ChildPath(), dir / name);
        std::filesystem::permissions(dir / name, std::filesystem::perms(0755));
    }
    std::vector<std::unique_ptr<Child>> helpers;
    std::vector<std::unique_ptr<Puppet>> puppets;
    std::mt19937 random(30);
    const std::string eventsLog = dir / "events.csv", scanLog = dir / "scan.csv";
    std::vector<std::string> disagreements;
    const char* actions[] = {"start", "puppet",    "rename to", "rename away",
                             "exec",  "exec long", "end",       "short-lived"};
    for (int step = 0; step < 60; ++step) {
        const int action = step < 4 ? step : static_cast<int>(random() % 8);
        Puppet* puppet = nullptr;
        if (!puppets.empty()) puppet = puppets[random() % puppets.size()].get();
        if (puppet != nullptr && !puppet->TakesCommands() && action != 6) puppet = nullptr;
        switch (action) {
        case 0:
            helpers.push_back(std::make_unique<Child>(
                ChildOptions{.threads = static_cast<int>(step % 3), .name = watched}));
            break;
        case 1:
            puppets.push_back(std::make_unique<Puppet>());
            break;
        case 2:
            if (puppet) {
                ASSERT_TRUE(puppet->Rename(watched));
            }
            break;
        case 3:
            if (puppet) {
                ASSERT_TRUE(puppet->Rename("vkother"));
            }
            break;
        case 4:
            if (puppet) {
                ASSERT_TRUE(puppet->Exec(dir / watched));
            }
            break;
        case 5:
            if (puppet) {
                ASSERT_TRUE(puppet->Exec(dir / longName));
            }
            break;
        case 6:
            if (!helpers.empty()) helpers.erase(helpers.begin() + random() % helpers.size());
            if (puppet) puppet->End();
            break;
        case 7:
            ShortLived(100, watched);
            break;
        }
        for (const std::string& name : {watched, longName}) {
            const auto withEvents = Ids(events, name), scanned = Ids(scan, name);
            if (withEvents != scanned)
                disagreements.push_back("step " + std::to_string(step) + " (" + actions[action] +
                                        ") " + name + ": events " + Text(withEvents) + ", scan " +
                                        Text(scanned));
        }
        LogPass(events, eventsLog, watched);
        LogPass(scan, scanLog, watched);
    }
    EXPECT_TRUE(disagreements.empty()) << ::testing::PrintToString(disagreements);
    // The lines of a pass are the same either way but for the time and the
    // byte counts, which a live process may change between two reads (a
    // helper just started still grows its working set).
    const auto withoutTime = [](const std::string& path) {
        std::vector<std::string> lines;
        for (const std::string& line : Lines(ReadFile(path))) {
            const auto fields = Fields(line);
            lines.push_back(fields.at(1) + "," + fields.at(2) + "," + fields.at(3) + "," +
                            fields.at(5) + "," + fields.at(6));
        }
        return lines;
    };
    EXPECT_FALSE(withoutTime(eventsLog).empty());
    EXPECT_EQ(withoutTime(eventsLog), withoutTime(scanLog));
    EXPECT_EQ(events.Mode().scans, 1u) << "an overflow made it scan again";
}

// With a receive buffer too small for a burst of events, the events are lost:
// the next look-up scans again and misses no process.
TEST(ProcessEventsOverflow, FallsBackToAScanAndLosesNoProcess) {
    ProcessTable events;
    const auto mode = events.FollowProcessEvents(1);
    if (!mode.events) GTEST_SKIP() << "no process events here: " << mode.note;
    const ProcessTable scan;
    const std::string watched = UniqueName("vkov");
    Child first({.name = watched});
    ASSERT_EQ(Ids(events, watched), std::vector<int>{first.pid()});
    const auto scansBefore = events.Mode().scans;
    ShortLived(300, watched);
    Child second({.name = watched});
    ShortLived(300, watched);
    EXPECT_EQ(Ids(events, watched), Ids(scan, watched));
    EXPECT_EQ(Ids(events, watched).size(), 2u);
    EXPECT_GT(events.Mode().scans, scansBefore);
    EXPECT_TRUE(events.Mode().events);
}

// The netlink port of this process's process-events socket, from the
// kernel's table of netlink sockets matched to our own descriptors; 0 when
// none is found.
unsigned ConnectorPortOfThisProcess() {
    std::vector<unsigned long> inodes;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        struct stat status {};
        if (::stat(entry.path().c_str(), &status) == 0 && S_ISSOCK(status.st_mode))
            inodes.push_back(status.st_ino);
    }
    std::ifstream table("/proc/net/netlink");
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        // sk Eth Pid Groups Rmem Wmem Dump Locks Drops Inode
        std::istringstream fields(line);
        std::string sk;
        int family = 0;
        unsigned port = 0;
        std::string skip;
        unsigned long inode = 0;
        fields >> sk >> family >> port;
        for (int i = 0; i < 6; ++i)
            fields >> skip;
        fields >> inode;
        if (family == NETLINK_CONNECTOR &&
            std::find(inodes.begin(), inodes.end(), inode) != inodes.end())
            return port;
    }
    return 0;
}

// A process with CAP_NET_ADMIN but not root forges an exit of a live process,
// sent to the table's socket and to the process events' group: the table
// still finds the process.
TEST(ProcessEventsForged, AMessageNotFromTheKernelIsNotAnEvent) {
    if (::geteuid() != 0) GTEST_SKIP() << "granting CAP_NET_ADMIN to another user needs root";
    ProcessTable events;
    const auto mode = events.FollowProcessEvents();
    if (!mode.events) GTEST_SKIP() << "no process events here: " << mode.note;
    const std::string watched = UniqueName("vkfg");
    Child live({.name = watched});
    ASSERT_EQ(Ids(events, watched), std::vector<int>{live.pid()});
    const unsigned port = ConnectorPortOfThisProcess();
    ASSERT_NE(port, 0u) << "the table's socket was not found in /proc/net/netlink";

    const pid_t forger = ::fork();
    if (forger == 0) {
        // Another user, keeping CAP_NET_ADMIN alone.
        if (::prctl(PR_SET_KEEPCAPS, 1) != 0 || ::setgroups(0, nullptr) != 0 ||
            ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2]{};
        caps[0].effective = caps[0].permitted = 1U << CAP_NET_ADMIN;
        if (::syscall(SYS_capset, &header, caps) != 0 || ::getuid() == 0) ::_exit(3);
        const int socket = ::socket(AF_NETLINK, SOCK_DGRAM, NETLINK_CONNECTOR);
        if (socket < 0) ::_exit(4);
        proc_event event{};
        event.what = proc_event::PROC_EVENT_EXIT;
        event.event_data.exit.process_pid = live.pid();
        event.event_data.exit.process_tgid = live.pid();
        cn_msg connector{};
        connector.id = {CN_IDX_PROC, CN_VAL_PROC};
        connector.len = sizeof event;
        nlmsghdr head{};
        head.nlmsg_len = NLMSG_LENGTH(sizeof connector + sizeof event);
        head.nlmsg_type = NLMSG_DONE;
        alignas(nlmsghdr) char forged[NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_event))]{};
        std::memcpy(forged, &head, sizeof head);
        std::memcpy(forged + NLMSG_HDRLEN, &connector, sizeof connector);
        std::memcpy(forged + NLMSG_HDRLEN + sizeof connector, &event, sizeof event);
        sockaddr_nl to{};
        to.nl_family = AF_NETLINK;
        to.nl_pid = port;
        const bool direct =
            ::sendto(socket, &forged, sizeof forged, 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to) == static_cast<ssize_t>(sizeof forged);
        to.nl_pid = 0;
        to.nl_groups = 1U << (CN_IDX_PROC - 1);
        (void)!::sendto(socket, &forged, sizeof forged, 0, reinterpret_cast<const sockaddr*>(&to),
                        sizeof to);
        ::_exit(direct ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(forger, &status, 0), forger);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "CAP_NET_ADMIN could not be kept for another user";
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the forged message was not sent";
    EXPECT_EQ(Ids(events, watched), std::vector<int>{live.pid()});
    EXPECT_TRUE(events.Mode().events);
}

// An ordinary user has no right to subscribe: the table scans, says so, and
// finds what it found before. The console logger says so on standard error.
TEST(ProcessEventsAsUser, AnOrdinaryUserScansAndSaysSo) {
    if (const std::string why = WhyNoSetpriv(); !why.empty()) GTEST_SKIP() << why;
    const std::string watched = UniqueName("vkus");
    Child child({.name = watched});
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(answer[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        ProcessTable table;
        const auto mode = table.FollowProcessEvents();
        std::string said = (mode.events ? "events: " : "") + mode.note + "\n";
        const auto found = table.GetProcessesByName(watched);
        said += found && found->size() == 1 ? std::to_string(found->front().Id) : "none";
        (void)!::write(answer[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(answer[1]);
    std::string said;
    char buffer[512];
    for (ssize_t got; (got = ::read(answer[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(got));
    ::close(answer[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(said.rfind("scanning the process table at every look-up, without process events: "
                         "no right to subscribe (CAP_NET_ADMIN)\n",
                         0),
              0u)
        << said;
    EXPECT_EQ(said.substr(said.find('\n') + 1), std::to_string(child.pid()));

    TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0777));
    std::vector<std::string> argv{SetprivPath};
    for (const auto& option : AsNobody())
        argv.push_back(option);
    argv.insert(argv.end(), {VelkaroPath(), dir / "log.csv", watched, "-1"});
    Command velkaro(argv);
    ASSERT_EQ(velkaro.Wait(), 0) << velkaro.Stderr();
    EXPECT_EQ(velkaro.Stderr(), "velkaro: scanning the process table at every look-up, without "
                                "process events: no right to subscribe (CAP_NET_ADMIN)\n");
    EXPECT_EQ(Lines(ReadFile(dir / "log.csv")).size(), 2u);

    Command asRoot({VelkaroPath(), dir / "root.csv", watched, "-1"});
    ASSERT_EQ(asRoot.Wait(), 0) << asRoot.Stderr();
    EXPECT_EQ(asRoot.Stderr().rfind("velkaro: following the process events", 0), 0u)
        << asRoot.Stderr();
    EXPECT_EQ(Lines(ReadFile(dir / "root.csv")).size(), 2u);
}

} // namespace
} // namespace Velkaro::Test
