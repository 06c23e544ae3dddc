// The one way the program writes its log files: every line is appended by
// opening the file, writing at its end and closing it again, so no file stays
// open and other programs can read a log while it grows.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace Velkaro::LogFile {

// Appends text (UTF-8, lines ending in LF) to the file at path, creating it if
// missing. The text lands whole or not at all: a write that comes up short
// (a full disk) is cut back off, so no half line is left behind.
//
// A device, FIFO or socket at path is written to as it is, without ever
// waiting for it to open: a FIFO without a reader fails with ENXIO, and one
// whose reader does not keep up with EAGAIN. Symbolic links are followed only
// when this user or root made them, every link of a chain and on the way to
// the folder alike (else ELOOP), and only to a device, FIFO or socket, or
// through a descriptor link such as /dev/stdout; a link that leads to a
// regular file, or to nothing, fails with ELOOP and makes no file. A pipe
// reached through a descriptor link whose reader is gone fails with EPIPE: it
// can never be written again. In a folder other users can write, a file of
// another user's (a planted FIFO) and a regular file with a second name are
// refused with EPERM. So a log that another user replaced by a link or a file
// of their choice is never written through.
std::error_code AppendText(const std::string& path, std::string_view text);

// Deletes the regular file or symbolic link at path, so that the next append
// makes a regular file there; a file that is not there is no failure. A device,
// FIFO or socket, and a link that AppendText follows (or a descriptor link to a
// descriptor that is not open), are kept as they are and are no failure either.
// A link is deleted itself, never what it leads to.
std::error_code DeleteIfPresent(const std::string& path);

// folder and file joined by the directory separator, unless folder is empty or
// already ends with one.
std::string JoinPath(std::string_view folder, std::string_view file);

} // namespace Velkaro::LogFile
