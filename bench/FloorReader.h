// The floor: the least a logger of these figures must do on Linux. Match on
// comm, then read stat and status and take the descriptor count from the size
// of the fd folder, and append one line per process by open, write, close.
// Nothing else: no name rules, no error kinds. Velkaro is measured against it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Floor {

inline long ReadAll(int dir, const char* path, char* buffer, std::size_t size) {
    const int fd = ::openat(dir, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const long got = ::read(fd, buffer, size - 1);
    ::close(fd);
    if (got >= 0) buffer[got] = '\0';
    return got;
}

inline long Field(const char* status, const char* key) {
    const char* at = std::strstr(status, key);
    return at != nullptr ? std::strtol(at + std::strlen(key), nullptr, 10) : 0;
}

// One sample of pid, relative to the open /proc; appended as a line to log.
// False when the process could not be read.
inline bool SampleAndLog(int proc, int pid, const char* log) {
    char path[64], stat[1024], status[8192], line[256];
    std::snprintf(path, sizeof path, "%d/stat", pid);
    if (ReadAll(proc, path, stat, sizeof stat) <= 0) return false;
    const char* after = std::strrchr(stat, ')');
    if (after == nullptr) return false;
    // (19) nice and (41) policy: fields 17 and 39 after the state.
    long nice = 0, policy = 0;
    const char* p = after + 2;
    for (int field = 3; field <= 41 && *p; ++field) {
        if (field == 19) nice = std::strtol(p, nullptr, 10);
        if (field == 41) policy = std::strtol(p, nullptr, 10);
        p = std::strchr(p, ' ');
        if (p == nullptr) break;
        ++p;
    }
    std::snprintf(path, sizeof path, "%d/status", pid);
    if (ReadAll(proc, path, status, sizeof status) <= 0) return false;
    std::snprintf(path, sizeof path, "%d/fd", pid);
    struct stat fds {};
    if (::fstatat(proc, path, &fds, 0) != 0) return false;
    const int length = std::snprintf(
        line, sizeof line, "%ld,%d,%ld,%ld,%ld,%ld,%ld,%ld,%ld,%ld\n",
        static_cast<long>(std::time(nullptr)), pid, nice + policy * 100,
        (Field(status, "VmData:") + Field(status, "VmStk:")) * 1024, Field(status, "Threads:"),
        static_cast<long>(fds.st_size), Field(status, "VmRSS:") * 1024,
        Field(status, "VmSize:") * 1024, Field(status, "VmPeak:") * 1024, 0L);
    const int out = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (out < 0) return false;
    const bool whole = ::write(out, line, static_cast<std::size_t>(length)) == length;
    ::close(out);
    return whole;
}

// One pass of the floor logger: every process whose comm is name.
inline int Pass(const char* name, const char* log) {
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return 0;
    const int proc = ::dirfd(dir);
    int found = 0;
    char path[300], comm[64];
    const std::size_t nameLength = std::strlen(name);
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        std::snprintf(path, sizeof path, "%s/comm", entry->d_name);
        const long got = ReadAll(proc, path, comm, sizeof comm);
        if (got != static_cast<long>(nameLength) + 1 || std::strncmp(comm, name, nameLength) != 0)
            continue;
        found += SampleAndLog(proc, std::atoi(entry->d_name), log) ? 1 : 0;
    }
    ::closedir(dir);
    return found;
}

} // namespace Floor
