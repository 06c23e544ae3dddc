// What the tests share: a helper child process with known figures, a
// temporary folder, a fake /proc tree, polling with a deadline.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Velkaro::Test {

using namespace std::chrono_literals;

// Polls until done() holds or the deadline passes; true when it held.
// The deadline only bounds a failing test: a busy machine may take its time.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = 60s);

// The priority class's name for a process's nice value under the normal
// scheduling policy, as the table reports it: the tests may run under nice.
std::string PriorityTextOfNice(pid_t pid);

// A name no other test uses, short enough to be a whole comm.
std::string UniqueName(const std::string& stem);

struct ChildOptions {
    int threads = 0;
    int files = 0;
    int mib = 0;
    std::string name; // empty: keep the helper's own name
    double leakMibPerSecond = 0;
    double leakFdsPerSecond = 0;
    bool closeAll = false; // holds no descriptor once ready
    // Run by setpriv with these options (say, {"--reuid=65534"}); empty: as it is.
    std::vector<std::string> setpriv;
};

// The helper child, started ready; killed and reaped when it goes.
class Child {
public:
    explicit Child(const ChildOptions& options);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    void Kill();           // kills and reaps
    void KillKeepZombie(); // kills; waits until it is a zombie, not reaped

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// A process started from a command line; its standard output and error are
// captured into files. Killed and reaped when it goes.
class Command {
public:
    // env: the whole environment of the command; empty keeps this process's.
    explicit Command(std::vector<std::string> argv, const std::string& workDir = {},
                     std::vector<std::string> env = {});
    ~Command();
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    pid_t pid() const { return pid_; }
    // Waits for the exit; the exit status, or nullopt after the deadline.
    std::optional<int> Wait(std::chrono::milliseconds deadline = 20s);
    bool Running();
    void Kill();
    std::string Stdout() const;
    std::string Stderr() const;

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string outPath_, errPath_;
};

// A folder removed with everything in it when it goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A child forked from the test that names itself name and waits to be
// killed; the caller kills and reaps it.
pid_t ForkNamed(const std::string& name);

// Why a test that needs root and setpriv (to run a program as another user,
// or with other groups) cannot run here; empty when it can.
std::string WhyNoSetpriv();
constexpr const char* SetprivPath = "/usr/bin/setpriv";

// The options of setpriv that make a program run as nobody.
std::vector<std::string> AsNobody();

// A small tmpfs mounted for a test, unmounted when it goes. ok() is false,
// with the reason in why(), where mounting is not allowed (not root).
class TmpfsMount {
public:
    TmpfsMount(const std::string& path, const std::string& size);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    bool ok() const { return mounted_; }
    const std::string& why() const { return why_; }
    bool SetReadOnly(bool readOnly);

private:
    std::string path_, size_, why_;
    bool mounted_ = false;
};

// Figures of a running process, for the soak tests.
long PrivateMemoryKb(pid_t pid); // VmData + VmStk
long OpenDescriptors(pid_t pid);

bool IsValidUtf8(const std::string& text);

// Whether this is the build with AddressSanitizer.
constexpr bool SanitizerBuild() {
#ifdef __SANITIZE_ADDRESS__
    return true;
#else
    return false;
#endif
}

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
std::vector<std::string> Lines(const std::string& text);  // split on LF, last empty dropped
std::vector<std::string> Fields(const std::string& line); // split on commas

// Path of a built program: the helper child and the velkaro binary.
std::string ChildPath();
std::string VelkaroPath();

} // namespace Velkaro::Test
