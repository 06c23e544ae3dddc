#include "../LogFile.h"
#include "UniqueFd.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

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

// Whether a file was made by this user or by root.
bool IsOwn(const struct stat& info) {
    return info.st_uid == 0 || info.st_uid == ::geteuid();
}

// Whether a user other than this one (and root) may write the folder: its
// owner is another user, everyone may write it, or a group may that is neither
// this user's own (a private group per user, with umask 002) nor root's.
bool OthersMayWrite(const struct stat& info) {
    const bool foreignGroup = info.st_gid != 0 && info.st_gid != ::getegid();
    return !IsOwn(info) || (info.st_mode & S_IWOTH) != 0 ||
           ((info.st_mode & S_IWGRP) != 0 && foreignGroup);
}

// Whether a user other than this one (and root) may add, rename or delete
// entries in the folder.
bool OthersCanWrite(int folder) {
    struct stat info {};
    return ::fstat(folder, &info) != 0 || OthersMayWrite(info);
}

// Whether a user other than this one (and root) may rename entries of the
// folder, and so move a link of ours made elsewhere into it: others may write
// it and it is not sticky (or it is another user's, who may make it so).
bool OthersCanReplace(int folder) {
    struct stat info {};
    if (::fstat(folder, &info) != 0) return true;
    return !IsOwn(info) || (OthersMayWrite(info) && (info.st_mode & S_ISVTX) == 0);
}

bool OnProcfs(int folder) {
    struct statfs info {};
    return ::fstatfs(folder, &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
}

// Where a path leads, found one component at a time so that every symbolic
// link on the way is seen and checked before it is followed.
struct Resolved {
    Linux::UniqueFd fd;            // what the last component opened, when it could be
    Linux::UniqueFd folder;        // the folder holding the last component reached
    bool followedLink = false;     // a link in the last place was followed
    bool descriptor = false;       // the last step went through a descriptor link
    bool descriptorIsPipe = false; // to a pipe, when it could not be opened
    bool shared = false;           // fd shares a descriptor the program was handed
    // The folder holding the path's own last component, and that component,
    // before any link in its place was followed: what the start deletes.
    Linux::UniqueFd ownFolder;
    std::string ownName;
    bool ownIsLink = false;
};

// Whether name in folder is a descriptor link of /proc (PID/fd/N), as
// /dev/stdout and /dev/fd/N lead to: it names a descriptor the program was
// handed, whatever that is. The kernel follows such a link itself.
bool IsDescriptorLink(int folder, std::string_view folderName, std::string_view name) {
    return folderName == "fd" && IsDigits(name) && OnProcfs(folder);
}

// The program's own descriptor that a descriptor link names (/dev/stdout is
// /proc/self/fd/1), when it is open and leads where the link leads. It is
// written as it was handed: opening it anew would check this user's rights on
// what the shell opened (a file or pipe of the user who started a logger
// under another name), could not reach a socket at all, and would make a
// descriptor handed for reading only writable. -1 when the link names no
// descriptor of the program's.
int OwnDescriptor(int folder, const std::string& name) {
    if (name.size() > 9) return -1;
    int number = 0;
    for (const char digit : name)
        number = number * 10 + (digit - '0');
    struct stat linked {
    }, own{};
    if (::fstatat(folder, name.c_str(), &linked, 0) != 0 || ::fstat(number, &own) != 0 ||
        own.st_dev != linked.st_dev || own.st_ino != linked.st_ino)
        return -1;
    return number;
}

// Pushes the components of path onto pending, the first on top.
void PushComponents(std::vector<std::string>& pending, std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        if (slash > start) parts.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    pending.insert(pending.end(), parts.rbegin(), parts.rend());
}

// Follows path component by component. A symbolic link anywhere on the way
// is followed only when this user or root made it; its target is then read
// and walked the same way, so no link further down the chain escapes the
// check. The last component is opened with lastFlags (never following a link
// there by itself); O_CREAT in lastFlags applies to the path's own last
// component only, never to where a link leads. On failure errno tells why;
// what was learnt on the way stays in the result.
bool Resolve(const std::string& path, int lastFlags, Resolved& result) {
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    // As the kernel has it: a path that long names nothing, and one that ends
    // in a slash names a folder, never a log.
    if (path.size() >= PATH_MAX || path.back() == '/') {
        errno = path.size() >= PATH_MAX ? ENAMETOOLONG : EISDIR;
        return false;
    }
    constexpr int Step = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    Linux::UniqueFd folder(
        ::open(path.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return false;
    std::string folderName;
    std::vector<std::string> pending;
    PushComponents(pending, path);
    if (pending.empty()) {
        errno = EISDIR;
        return false;
    }
    // Links only push their components on top, so the path's own last
    // component is the first one met with nothing left below it.
    bool ownLastSeen = false;
    for (int hops = 0;;) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        const bool last = pending.empty();
        if (name == "." && !last) continue;
        const bool ownLast = last && !ownLastSeen;
        ownLastSeen = ownLastSeen || last;
        const int flags =
            last ? (lastFlags & ~(result.followedLink ? O_CREAT : 0)) | O_NOFOLLOW | O_CLOEXEC
                 : Step;
        Linux::UniqueFd next(::openat(folder.get(), name.c_str(), flags, 0666));
        if (ownLast) {
            result.ownFolder.reset(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
            result.ownName = name;
        }
        struct stat info {};
        if (next.valid()) {
            if (::fstat(next.get(), &info) != 0) return false;
            if (!S_ISLNK(info.st_mode)) {
                if (last) {
                    result.fd = std::move(next);
                    result.folder = std::move(folder);
                    return true;
                }
                folder = std::move(next);
                folderName = name;
                continue;
            }
        } else {
            // O_NOFOLLOW refuses a link in the last place with ELOOP; look at
            // the link itself.
            if (!last || errno != ELOOP) {
                // A descriptor link to a descriptor that is not open (the
                // standard output of a program started without one) is still one.
                const int error = errno;
                result.descriptor = last && IsDescriptorLink(folder.get(), folderName, name);
                errno = error;
                return false;
            }
            next.reset(::openat(folder.get(), name.c_str(), Step));
            if (!next.valid() || ::fstat(next.get(), &info) != 0) return false;
            if (!S_ISLNK(info.st_mode)) {
                errno = ELOOP;
                return false;
            }
        }
        // A symbolic link. Only this user's or root's is followed, and none
        // in a folder where another user could have moved it in from
        // elsewhere.
        if (ownLast) result.ownIsLink = true;
        if (!IsOwn(info) || ++hops > 40 || OthersCanReplace(folder.get())) {
            errno = ELOOP;
            return false;
        }
        // A link in place of a folder on the way leads on to the path's last
        // component as any folder does; a link in the last place decides what
        // the log is.
        if (last) result.followedLink = true;
        // The links of /proc (a process's descriptors, its current and root
        // folders) lead where their text cannot say: to a pipe, to a folder
        // renamed or deleted since, into another mount namespace. The kernel
        // follows them itself. A descriptor link in the last place names a
        // descriptor the program was handed, whatever that is.
        if (OnProcfs(folder.get())) {
            const bool descriptor = last && IsDescriptorLink(folder.get(), folderName, name);
            result.descriptor = descriptor;
            const int own =
                descriptor && (lastFlags & O_ACCMODE) != O_RDONLY && (lastFlags & O_PATH) == 0
                    ? OwnDescriptor(folder.get(), name)
                    : -1;
            Linux::UniqueFd target;
            if (own >= 0) {
                const int mode = ::fcntl(own, F_GETFL) & O_ACCMODE;
                if (mode != O_WRONLY && mode != O_RDWR) {
                    errno = EBADF;
                    return false;
                }
                target.reset(::fcntl(own, F_DUPFD_CLOEXEC, 0));
                result.shared = true;
            } else {
                target.reset(::openat(folder.get(), name.c_str(),
                                      last ? (lastFlags & ~(O_CREAT | O_NOFOLLOW)) | O_CLOEXEC
                                           : O_PATH | O_CLOEXEC));
            }
            if (!target.valid()) {
                // Which kind of descriptor could not be opened: a pipe whose
                // reader is gone, or a socket, which no open reaches.
                const int error = errno;
                struct stat kind {};
                result.descriptorIsPipe = descriptor &&
                                          ::fstatat(folder.get(), name.c_str(), &kind, 0) == 0 &&
                                          S_ISFIFO(kind.st_mode);
                errno = error;
                return false;
            }
            if (last) {
                result.fd = std::move(target);
                result.folder = std::move(folder);
                return true;
            }
            folder = std::move(target);
            folderName = name;
            continue;
        }
        char target[PATH_MAX];
        const ssize_t length = ::readlinkat(next.get(), "", target, sizeof target);
        if (length < 0) return false;
        if (length == 0 || static_cast<std::size_t>(length) >= sizeof target) {
            errno = length == 0 ? ENOENT : ENAMETOOLONG;
            return false;
        }
        if (target[0] == '/') {
            folder.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!folder.valid()) return false;
            folderName.clear();
        }
        // A target that ends in a slash must be a folder.
        if (target[length - 1] == '/') pending.emplace_back(".");
        PushComponents(pending, std::string_view(target, static_cast<std::size_t>(length)));
        if (pending.empty()) {
            errno = EISDIR;
            return false;
        }
    }
}

// Whether what a resolved path opened may take the log's lines. A link is
// followed only to a device, FIFO or socket, or to a descriptor the program
// was handed (a regular file there is one the link swung to after the start
// made the program's own file). In a folder other users can write, a file of
// another user's (a FIFO planted to read the lines or to stall the logger)
// is refused, and so is a regular file with a second name (another file
// linked in place of the log).
std::error_code CheckOpened(const Resolved& resolved) {
    if (resolved.descriptor) return {};
    struct stat info {};
    if (::fstat(resolved.fd.get(), &info) != 0) return Errno(errno);
    if (resolved.followedLink && !IsDeviceFifoOrSocket(info)) return Errno(ELOOP);
    const bool suspect = !IsOwn(info) || (S_ISREG(info.st_mode) && info.st_nlink > 1);
    if (suspect && OthersCanWrite(resolved.folder.get())) return Errno(EPERM);
    return {};
}

// The common case in one call: a path without a symbolic link anywhere,
// leading to a file of this user's or root's with no second name. The kernel
// refuses any link on the way; that, any other refusal (a FIFO without a
// reader, a missing folder, a kernel without openat2) and a file that needs a
// look at its folder are left to the walk, which checks each link and says
// why. Walking every line's path costs an open, a look and a close per
// component, which a logger of a hundred processes would pay every pass.
bool OpenWithoutLinks(const std::string& path, int flags, Resolved& result) {
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.mode = 0666;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd < 0) return false;
    Linux::UniqueFd opened(static_cast<int>(fd));
    struct stat info {};
    if (::fstat(opened.get(), &info) != 0 || !IsOwn(info) ||
        (S_ISREG(info.st_mode) && info.st_nlink > 1))
        return false;
    result.fd = std::move(opened);
    return true;
}

} // namespace

std::error_code AppendText(const std::string& path, std::string_view text) {
    // Opening never waits: a FIFO without a reader fails with ENXIO at once.
    constexpr int Flags = O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CREAT;
    Resolved resolved;
    if (OpenWithoutLinks(path, Flags, resolved)) {
        // Nothing to check: no link was followed, and the file is our own.
    } else if (!Resolve(path, Flags, resolved)) {
        // A pipe handed to the program (through /dev/stdout) whose reader is
        // gone never gets one again.
        if (errno == ENXIO && resolved.descriptorIsPipe) return Errno(EPIPE);
        // A link that leads nowhere makes no file there.
        if (errno == ENOENT && resolved.followedLink && !resolved.descriptor) return Errno(ELOOP);
        return Errno(errno);
    } else if (const std::error_code refused = CheckOpened(resolved)) {
        return refused;
    }
    const int fd = resolved.fd.get();
    // Into a descriptor it was handed, the program writes as any command does,
    // waiting for a slow reader. A FIFO or device of the folder keeps to
    // writes that never wait: a reader that stops reading costs its lines (a
    // line of up to PIPE_BUF bytes goes into a pipe whole or not at all), never
    // the logger or the window.
    if (resolved.descriptor && !resolved.shared) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    if (text.empty()) return {};
    // A line that reaches into a block the file does not have yet takes its
    // space first: on a full disk it is then refused whole, and no reader
    // ever sees part of it. A line within the file's last block needs no new
    // space. Where space cannot be set aside (or blocks are not 4 KiB, or the
    // file system copies on write), a short write is cut back below instead.
    constexpr off_t Block = 4096;
    const off_t end = ::lseek(fd, 0, SEEK_END);
    const auto length = static_cast<off_t>(text.size());
    if (end >= 0 && (end == 0 || (end - 1) / Block != (end + length - 1) / Block) &&
        ::fallocate(fd, FALLOC_FL_KEEP_SIZE, end, length) != 0 &&
        (errno == ENOSPC || errno == EDQUOT)) {
        return Errno(errno);
    }
    ssize_t written;
    do {
        written = ::write(fd, text.data(), text.size());
    } while (written < 0 && errno == EINTR);
    if (written == static_cast<ssize_t>(text.size())) return {};
    int error = written < 0 ? errno : ENOSPC;
    // A FIFO of the folder whose reader left may get one again; only a pipe
    // handed to the program is broken for good.
    if (error == EPIPE && !resolved.descriptor) error = ENXIO;
    if (written > 0) {
        // A short write leaves part of the line at the end of the file: cut it
        // off again, so the next line does not glue onto a fragment.
        // Where the cut fails too, the fragment stays and the report skips it
        // as a torn line; the caller is told the write's error either way.
        const off_t end = ::lseek(fd, 0, SEEK_CUR);
        [[maybe_unused]] const bool cut = end >= written && ::ftruncate(fd, end - written) == 0;
    }
    return Errno(error);
}

std::error_code DeleteIfPresent(const std::string& path) {
    // A device, FIFO or socket is written to as it is, never deleted; nor is a
    // link that AppendText follows (/dev/stdout), even to a descriptor that is
    // not open. Any other link in the log's place is deleted (the link, not
    // what it leads to), and so is a regular file.
    // An empty path names no file to delete, but neither can it be created.
    if (path.empty()) return Errno(ENOENT);
    Resolved resolved;
    const bool reached = Resolve(path, O_PATH, resolved);
    const int error = errno;
    if (!resolved.ownFolder.valid()) {
        if (reached) return Errno(EISDIR);
        return error == ENOENT ? std::error_code{} : Errno(error);
    }
    if (resolved.descriptor) return {};
    if (reached) {
        struct stat info {};
        if (::fstat(resolved.fd.get(), &info) != 0) return Errno(errno);
        // A folder is never a log, nor a link of ours that leads to one.
        if (S_ISDIR(info.st_mode)) return Errno(EISDIR);
        if (IsDeviceFifoOrSocket(info) && (!resolved.followedLink || !CheckOpened(resolved)))
            return {};
    } else if (!resolved.ownIsLink) {
        return error == ENOENT ? std::error_code{} : Errno(error);
    }
    if (::unlinkat(resolved.ownFolder.get(), resolved.ownName.c_str(), 0) == 0 || errno == ENOENT)
        return {};
    return Errno(errno);
}

std::string JoinPath(std::string_view folder, std::string_view file) {
    std::string path(folder);
    if (!path.empty() && path.back() != '/') path += '/';
    path += file;
    return path;
}

} // namespace Velkaro::LogFile
