#include "../LogFile.h"
#include "UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/falloc.h>
#include <unistd.h>

namespace Velkaro::LogFile {

namespace {
std::error_code Errno(int error) {
    return {error, std::generic_category()};
}
} // namespace

std::error_code AppendText(const std::string& path, std::string_view text) {
    Linux::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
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
