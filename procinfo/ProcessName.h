// Rules for process names shared by every backend.
#pragma once

#include <string>
#include <string_view>

namespace Velkaro {

constexpr char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Drops a final ".exe", whatever its letter case; any other extension stays.
std::string DropExeSuffix(std::string name);

// Makes a name safe to write in one CSV field of one line: control characters
// and bytes that are not valid UTF-8 become "?".
std::string SanitizeName(std::string_view name);

} // namespace Velkaro
