#include "FakeProc.h"

#include <filesystem>

namespace Velkaro::Test {

std::string FakeProc::PathOf(int pid, const std::string& file) const {
    return dir_.path() + "/" + std::to_string(pid) + (file.empty() ? "" : "/" + file);
}

std::string FakeProc::StatText(const FakeProcess& p) {
    // (1) pid (2) comm (3) state, then (4) to (52), with (19) nice, (20)
    // num_threads, (22) starttime and (41) policy filled in.
    std::string text = std::to_string(p.pid) + " (" + p.comm + ") " + p.state;
    for (int field = 4; field <= 52; ++field) {
        text += ' ';
        if (field == 19)
            text += std::to_string(p.nice);
        else if (field == 20)
            text += std::to_string(p.threads);
        else if (field == 22)
            text += std::to_string(p.startTime);
        else if (field == 41)
            text += std::to_string(p.policy);
        else
            text += "0";
    }
    return text + "\n";
}

std::string FakeProc::StatusText(const FakeProcess& p) {
    std::string text =
        "Name:\t" + p.comm + "\nUmask:\t0022\nState:\t" + p.state + " (sleeping)\nTgid:\t" +
        std::to_string(p.tgid != 0 ? p.tgid : p.pid) + "\nNgid:\t0\nPid:\t" +
        std::to_string(p.pid) +
        "\nPPid:\t1\nTracerPid:\t0\nUid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\nFDSize:\t64\n";
    if (p.vmLines) {
        text += "VmPeak:\t" + std::to_string(p.vmPeakKb) + " kB\nVmSize:\t" +
                std::to_string(p.vmSizeKb) +
                " kB\nVmLck:\t       0 kB\nVmHWM:\t    4000 kB\nVmRSS:\t" +
                std::to_string(p.vmRssKb) + " kB\nVmData:\t" + std::to_string(p.vmDataKb) +
                " kB\nVmStk:\t" + std::to_string(p.vmStkKb) + " kB\nVmExe:\t     100 kB\n";
    }
    text += "Threads:\t" + std::to_string(p.threads) + "\nSigQ:\t0/63441\n";
    return text;
}

void FakeProc::Add(const FakeProcess& p) {
    std::filesystem::create_directories(PathOf(p.pid, "fd"));
    WriteFile(PathOf(p.pid, "comm"), p.comm + "\n");
    WriteFile(PathOf(p.pid, "cmdline"), p.cmdline);
    WriteFile(PathOf(p.pid, "stat"), StatText(p));
    WriteFile(PathOf(p.pid, "status"), StatusText(p));
    for (int fd = 0; fd < p.fds; ++fd)
        WriteFile(PathOf(p.pid, "fd/" + std::to_string(fd)), "");
}

void FakeProc::Write(int pid, const std::string& file, const std::string& content) {
    WriteFile(PathOf(pid, file), content);
}

void FakeProc::Remove(int pid) {
    std::filesystem::remove_all(PathOf(pid));
}

} // namespace Velkaro::Test
