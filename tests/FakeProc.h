// A fake /proc tree for the process table's tests.
#pragma once

#include "TestSupport.h"

#include <string>

namespace Velkaro::Test {

struct FakeProcess {
    int pid = 0;
    int tgid = 0; // 0: the pid itself
    std::string comm;
    std::string cmdline; // raw, NUL-separated
    char state = 'S';
    int nice = 0;
    unsigned policy = 0;
    unsigned long long startTime = 1000; // clock ticks after boot
    int threads = 1;
    int fds = 3;
    bool vmLines = true;
    long vmPeakKb = 10000, vmSizeKb = 9000, vmRssKb = 3000, vmDataKb = 2000, vmStkKb = 132;
};

class FakeProc {
public:
    const std::string& root() const { return dir_.path(); }
    void Add(const FakeProcess& process);
    // Replaces one file of a process with this content.
    void Write(int pid, const std::string& file, const std::string& content);
    void Remove(int pid);
    std::string PathOf(int pid, const std::string& file = {}) const;

    static std::string StatText(const FakeProcess& process);
    static std::string StatusText(const FakeProcess& process);

private:
    TempDir dir_;
};

} // namespace Velkaro::Test
