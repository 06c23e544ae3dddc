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
// A device, FIFO or socket at path is written to as it is. A symbolic link in
// the last component of path is not followed (the append fails with ELOOP, as
// for any file that cannot be written), unless it is a link made by this user
// or by root that leads to a device, FIFO or socket, or through a descriptor
// link such as /dev/stdout. So a log that another user replaced by a link to a
// file of their choice is never written through.
std::error_code AppendText(const std::string& path, std::string_view text);

// Deletes the regular file or symbolic link at path, so that the next append
// makes a regular file there; a file that is not there is no failure. A device,
// FIFO or socket, and a link that AppendText follows, are kept as they are and
// are no failure either.
std::error_code DeleteIfPresent(const std::string& path);

// folder and file joined by the directory separator, unless folder is empty or
// already ends with one.
std::string JoinPath(std::string_view folder, std::string_view file);

} // namespace Velkaro::LogFile
