#include "../LogFile.h"
#include "UniqueFd.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace Velkaro::LogFile {

namespace {

std::error_code Errno(int error) {
    return {error, std::generic_category()};
}

bool IsDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool IsDeviceFifoOrSocket(const struct stat& info) {
    return S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) || S_ISFIFO(info.st_mode) ||
           S_ISSOCK(info.st_mode);
}

// Whether the links from path lead through a descriptor link of /proc
// (PID/fd/N), as /dev/stdout and /dev/fd/N do: such a path names a descriptor
// the program was handed, whatever that descriptor is, and whether or not it
// is open.
bool LeadsThroughDescriptorLink(std::string path) {
    for (int hop = 0; hop < 40; ++hop) {
        const std::string_view name(path);
        const auto slash = name.rfind('/');
        if (slash != std::string_view::npos && IsDigits(name.substr(slash + 1)) && slash >= 3 &&
            name.substr(slash - 3, 3) == "/fd") {
            struct statfs folder {};
            if (::statfs(std::string(name.substr(0, slash)).c_str(), &folder) == 0 &&
                folder.f_type == PROC_SUPER_MAGIC)
                return true;
        }
        Linux::UniqueFd link(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (!link.valid() || ::fstat(link.get(), &info) != 0 || !S_ISLNK(info.st_mode))
            return false;
        char target[PATH_MAX];
        const ssize_t length = ::readlinkat(link.get(), "", target, sizeof target);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return false;
        std::string next(target, static_cast<std::size_t>(length));
        if (next.front() != '/' && slash != std::string_view::npos)
            next = std::string(name.substr(0, slash + 1)) + next;
        path = std::move(next);
    }
    return false;
}

// Whether path is a symbolic link that the log is written through and that
// the start keeps in place; link is then what lstat says of it. Such a link
// must have been made by this user or by root (another user's link in a folder
// that user can write is never followed), and lead to a device, FIFO or
// socket, or through a descriptor link (/dev/stdout). A link to a regular file
// is not followed: the program's own log is a regular file, and the start
// replaces a link to one by a file of its own, so such a link was put there
// after the program made its file.
bool IsKeptLink(const std::string& path, struct stat& link) {
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return false;
    if (link.st_uid != 0 && link.st_uid != ::geteuid()) return false;
    struct stat target {};
    if (::stat(path.c_str(), &target) == 0 && IsDeviceFifoOrSocket(target)) return true;
    return LeadsThroughDescriptorLink(path);
}

// The log file opened for appending. A symbolic link in the last component
// of the path is followed only when IsKeptLink allows, else the open fails
// with ELOOP.
Linux::UniqueFd OpenForAppend(const std::string& path) {
    constexpr int Flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY;
    Linux::UniqueFd fd(::open(path.c_str(), Flags | O_CREAT | O_NOFOLLOW, 0666));
    if (fd.valid() || errno != ELOOP) return fd;
    struct stat link {};
    if (!IsKeptLink(path, link)) {
        errno = ELOOP;
        return fd;
    }
    // Without O_CREAT: a kept link never makes a file. Then the path must
    // still be the link that was checked, leading to what was opened: a link
    // swapped in meanwhile, and out again, is caught.
    fd.reset(::open(path.c_str(), Flags));
    if (!fd.valid()) return fd;
    struct stat opened {
    }, linkNow{}, targetNow{};
    if (::fstat(fd.get(), &opened) != 0 || ::lstat(path.c_str(), &linkNow) != 0 ||
        linkNow.st_dev != link.st_dev || linkNow.st_ino != link.st_ino ||
        ::stat(path.c_str(), &targetNow) != 0 || targetNow.st_dev != opened.st_dev ||
        targetNow.st_ino != opened.st_ino) {
        fd.reset();
        errno = ELOOP;
    }
    return fd;
}

} // namespace

std::error_code AppendText(const std::string& path, std::string_view text) {
    Linux::UniqueFd fd = OpenForAppend(path);
    if (!fd.valid()) return Errno(errno);
    if (text.empty()) return {};
    // A line that reaches into a block the file does not have yet takes its
    // space first: on a full disk it is then refused whole, and no reader
    // ever sees part of it. A line within the file's last block needs no new
    // space. Where space cannot be set aside (or blocks are not 4 KiB, or the
    // file system copies on write), a short write is cut back below instead.
    constexpr off_t Block = 4096;
    const off_t end = ::lseek(fd.get(), 0, SEEK_END);
    const auto length = static_cast<off_t>(text.size());
    if (end >= 0 && (end == 0 || (end - 1) / Block != (end + length - 1) / Block) &&
        ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, end, length) != 0 &&
        (errno == ENOSPC || errno == EDQUOT)) {
        return Errno(errno);
    }
    ssize_t written;
    do {
        written = ::write(fd.get(), text.data(), text.size());
    } while (written < 0 && errno == EINTR);
    if (written == static_cast<ssize_t>(text.size())) return {};
    const int error = written < 0 ? errno : ENOSPC;
    if (written > 0) {
        // A short write leaves part of the line at the end of the file: cut it
        // off again, so the next line does not glue onto a fragment.
        const off_t end = ::lseek(fd.get(), 0, SEEK_CUR);
        if (end >= written) (void)::ftruncate(fd.get(), end - written);
    }
    return Errno(error);
}

std::error_code DeleteIfPresent(const std::string& path) {
    // A device, FIFO or socket is written to as it is, never deleted; nor is a
    // link that AppendText follows (/dev/stdout).
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && (IsDeviceFifoOrSocket(info) || IsKeptLink(path, info)))
        return {};
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) {
        // An empty path names no file to delete, but neither can it be created.
        if (path.empty()) return Errno(ENOENT);
        return {};
    }
    return Errno(errno);
}

std::string JoinPath(std::string_view folder, std::string_view file) {
    std::string path(folder);
    if (!path.empty() && path.back() != '/') path += '/';
    path += file;
    return path;
}

} // namespace Velkaro::LogFile
