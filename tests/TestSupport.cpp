/*
 * Starts, watches and ends real processes for tests, and gives those tests scratch folders, small
 * mounts, /proc readings and text splitting. A child or command is spawned in a constructor and
 * ended with SIGKILL in its destructor at the latest; both go through one reaping helper, whose
 * flag keeps a collected pid from being signalled or waited for again. A command's output goes to
 * temporary files rather than pipes, so it can be read at any time until the object is destroyed.
 * Timed waits on a condition share one polling loop.
 */
#include "TestSupport.h"

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace Velkaro::Test {

// The condition is tested before the clock, so it runs at least once even with a zero deadline,
// and a condition that comes true during the last sleep still counts. A slow condition can overrun
// the deadline, since nothing interrupts it.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(5ms);
    }
}

// The result has at most 14 characters, which fits the 15 Linux keeps of a process name. The front
// is cut, because the pid and counter at the end make the name unique: stem "vkwatch", pid 123456
// and count 12 give "vkwatch23456x12", 15 characters, shortened to "kwatch23456x12".
std::string UniqueName(const std::string& stem) {
    static int counter = 0;
    std::string name = stem + std::to_string(::getpid() % 100000) + "x" + std::to_string(++counter);
    if (name.size() > 14) name = name.substr(name.size() - 14);
    return name;
}

namespace {

// The pointers point into the strings of args, so args must outlive the result and stay unchanged
// while it is used. The closing null is the end mark that posix_spawn needs.
std::vector<char*> ArgvOf(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv;
}

// Kills and collects a process once. A pid of 0 or below must not reach kill, where it would mean
// a process group or every process, and a reaped pid may already belong to another process. The
// wait is repeated on EINTR so that a signal does not leave a zombie.
void Reap(pid_t pid, bool& reaped) {
    if (pid <= 0 || reaped) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    reaped = true;
}

} // namespace

Child::Child(const ChildOptions& options) {
    std::vector<std::string> args{ChildPath(),
                                  "--threads",
                                  std::to_string(options.threads),
                                  "--files",
                                  std::to_string(options.files),
                                  "--mib",
                                  std::to_string(options.mib)};
    if (!options.name.empty()) {
        args.push_back("--name");
        args.push_back(options.name);
    }
    // Either rate above zero passes both options, so the other one may be sent as zero.
    if (options.leakMibPerSecond > 0 || options.leakFdsPerSecond > 0) {
        args.insert(args.end(), {"--leak-mib-per-s", std::to_string(options.leakMibPerSecond),
                                 "--leak-fds-per-s", std::to_string(options.leakFdsPerSecond)});
    }
    if (options.closeAll) args.insert(args.end(), {"--close-all", "1"});
    if (!options.setpriv.empty()) {
        // Two inserts at the front, so the later one ends up first: the setpriv path, then its
        // options, then the child's path and the child's own arguments.
        args.insert(args.begin(), options.setpriv.begin(), options.setpriv.end());
        args.insert(args.begin(), SetprivPath);
    }
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the started program; the copy that dup2 makes on
    // its standard output does not carry the flag and stays open. The parent closes its own write
    // end after the spawn, otherwise a child that dies early would never show up as end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    auto argv = ArgvOf(args);
    const int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (error != 0) {
        ::close(fds[0]);
        throw std::runtime_error("cannot start " + args[0]);
    }
    // Wait for "ready", with a deadline.
    std::string said;
    pollfd poller{fds[0], POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
        // Waits in slices of 100 ms, so the 10 s deadline is looked at again even when the child
        // says nothing.
        if (::poll(&poller, 1, 100) <= 0) continue;
        char buffer[64];
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got <= 0) break;
        said.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    if (said.rfind("ready", 0) != 0) {
        // A constructor that throws gets no destructor call, so the child has to be ended here.
        Kill();
        throw std::runtime_error("helper child did not start");
    }
}

Child::~Child() {
    Kill();
}

void Child::Kill() {
    Reap(pid_, reaped_);
}

// WNOWAIT waits for the death without collecting it, so the process stays a zombie. The reaped
// flag stays false on purpose: a later Kill or the destructor collects it.
void Child::KillKeepZombie() {
    ::kill(pid_, SIGKILL);
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
}

Command::Command(std::vector<std::string> argv, const std::string& workDir,
                 std::vector<std::string> env) {
    // Pid and serial together keep the output files apart, both between commands of one test
    // program and between test programs running at once.
    const std::string stem =
        std::filesystem::temp_directory_path() / ("vkcmd-" + std::to_string(::getpid()) + "-");
    static int counter = 0;
    const int serial = ++counter;
    outPath_ = stem + std::to_string(serial) + ".out";
    errPath_ = stem + std::to_string(serial) + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added, so the output files are opened before the
    // folder changes. A relative argv[0] is then looked up from workDir.
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    auto args = ArgvOf(argv);
    auto envp = ArgvOf(env);
    // A given environment replaces the inherited one entirely. An empty list means "inherit",
    // since its array would hold just the closing null and start the program with no variables at
    // all.
    const int error = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(),
                                  env.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start " + argv[0]);
}

Command::~Command() {
    Kill();
    ::unlink(outPath_.c_str());
    ::unlink(errPath_.c_str());
}

// Returns nothing when the deadline passes, and leaves the process running. Once it has collected
// the status it marks the process reaped, so Kill will not touch that pid again.
std::optional<int> Command::Wait(std::chrono::milliseconds deadline) {
    std::optional<int> result;
    WaitUntil(
        [&] {
            int status = 0;
            const pid_t got = ::waitpid(pid_, &status, WNOHANG);
            if (got != pid_) return false;
            reaped_ = true;
            // Death by signal is reported the way shells do it: SIGKILL, signal 9, gives 137.
            result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        },
        deadline);
    return result;
}

bool Command::Running() {
    if (reaped_) return false;
    siginfo_t info{};
    info.si_pid = 0;
    // WNOWAIT leaves the status of an ended process for Wait to collect. With WNOHANG the call
    // also succeeds when nothing has ended, and then si_pid stays 0, which is what tells running
    // from ended.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return false;
    return info.si_pid == 0;
}

void Command::Kill() {
    Reap(pid_, reaped_);
}

std::string Command::Stdout() const {
    return ReadFile(outPath_);
}
std::string Command::Stderr() const {
    return ReadFile(errPath_);
}

TempDir::TempDir() {
    std::string pattern = std::filesystem::temp_directory_path() / "velkaro-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Folders a test made read-only must become writable again to go.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // The iterator enters a folder on the increment that follows, so a locked folder gets its
        // rights back just before it is read.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ignored);
}

// The child never returns from here; it sleeps until a signal ends it. The caller gets its pid and
// has to kill and collect it.
pid_t ForkNamed(const std::string& name) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
        for (;;)
            ::pause();
    }
    return pid;
}

// An empty answer means such tests can run; otherwise the text is the reason to skip them.
std::string WhyNoSetpriv() {
    if (::geteuid() != 0) return "running a program as another user needs root";
    if (::access(SetprivPath, X_OK) != 0) return "setpriv (util-linux) is not installed";
    // The built programs must be reachable for nobody.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Tried in a forked process because giving up root cannot be undone. Groups and gid go
        // before the uid, as after setuid the process may no longer change them.
        const bool ok = ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 &&
                        ::setuid(65534) == 0 && ::access(VelkaroPath().c_str(), X_OK) == 0 &&
                        ::access(ChildPath().c_str(), X_OK) == 0;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the built programs cannot be run by nobody from where they are";
    return {};
}

std::vector<std::string> AsNobody() {
    return {"--reuid=65534", "--regid=65534", "--clear-groups"};
}

TmpfsMount::TmpfsMount(const std::string& path, const std::string& size)
    : path_(path), size_(size) {
    if (::geteuid() != 0) {
        why_ = "mounting a small tmpfs needs root";
        return;
    }
    std::filesystem::create_directories(path);
    if (::mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
        why_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

TmpfsMount::~TmpfsMount() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

bool TmpfsMount::SetReadOnly(bool readOnly) {
    const unsigned long flags =
        readOnly ? MS_REMOUNT | MS_RDONLY : static_cast<unsigned long>(MS_REMOUNT);
    // The kernel refuses to make a file system read-only (EBUSY) while a file
    // on it is open for writing, and a logger holds its log open for a moment
    // at every line: the remount is tried until it meets a moment between two.
    bool refused = false;
    return WaitUntil([&] {
               if (::mount("tmpfs", path_.c_str(), "tmpfs", flags, ("size=" + size_).c_str()) == 0)
                   return true;
               // EBUSY keeps the wait going; any other error ends it at once. The wait then
               // reports true as well, hence the extra test of refused below.
               refused = errno != EBUSY;
               return refused;
           }) &&
           !refused;
}

long PrivateMemoryKb(pid_t pid) {
    long total = 0;
    for (const auto& line : Lines(ReadFile("/proc/" + std::to_string(pid) + "/status"))) {
        // Skipping 7 characters passes "VmData:" exactly, and "VmStk:" plus the tab after it. A
        // process that is gone yields no lines and a total of 0.
        if (line.rfind("VmData:", 0) == 0 || line.rfind("VmStk:", 0) == 0)
            total += std::atol(line.c_str() + 7);
    }
    return total;
}

long OpenDescriptors(pid_t pid) {
    std::error_code error;
    long count = 0;
    for (auto it =
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        ++count;
    }
    return count;
}

bool IsValidUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The top bits of the first byte give the length: 0xC3 shifted right by 5 is 6, so two
        // bytes. A continuation byte such as 0x80 in first place matches no case and gives 0,
        // which is rejected.
        std::size_t length = c < 0x80           ? 1
                             : (c >> 5) == 0x6  ? 2
                             : (c >> 4) == 0xE  ? 3
                             : (c >> 3) == 0x1E ? 4
                                                : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A final newline adds no empty line, but empty lines in between are kept: "a\n\nb\n" gives "a",
// "" and "b".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Unlike Lines, it keeps an empty last piece: "a,,b," gives four fields, and an empty line gives
// one empty field. Quotes have no special meaning.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const auto end = line.find(',', start);
        fields.push_back(
            line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return fields;
        start = end + 1;
    }
}

std::string ChildPath() {
    return VKCHILD_BINARY;
}
std::string VelkaroPath() {
    return VELKARO_BINARY;
}

} // namespace Velkaro::Test

namespace Velkaro::Test {

std::string PriorityTextOfNice(pid_t pid) {
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
    // The bounds are uneven: -10 is already "High", 9 is still "BelowNormal" and 10 is "Idle".
    if (nice <= -10) return "High";
    if (nice < 0) return "AboveNormal";
    if (nice == 0) return "Normal";
    return nice < 10 ? "BelowNormal" : "Idle";
}

} // namespace Velkaro::Test
