// The log formats: every text that a log file holds besides the figures
// themselves. The console logger, the watch list and velkaro-report's reader
// all take them from here, so a writer and the reader never disagree.
//
// Both logs are UTF-8 without byte-order mark; lines end in LF; fields are
// separated by commas and never quoted.
#pragma once

#include "Figures.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace Velkaro::LogFormat {

constexpr char Separator = ',';
constexpr char LineEnd = '\n';

// The first word of every header.
constexpr std::string_view TimeCaption = Velkaro::TimeCaption;

namespace Detail {

template <std::size_t N>
constexpr std::size_t JoinedLength(const std::array<std::string_view, N>& parts) {
    std::size_t length = N - 1;
    for (const std::string_view part : parts)
        length += part.size();
    return length;
}

template <std::size_t Length, std::size_t N>
constexpr std::array<char, Length> Joined(const std::array<std::string_view, N>& parts) {
    std::array<char, Length> text{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) text[at++] = Separator;
        for (const char c : parts[i])
            text[at++] = c;
    }
    return text;
}

inline constexpr auto ConsoleHeaderText = Joined<JoinedLength(ConsoleCaptions)>(ConsoleCaptions);

} // namespace Detail

// The console log's header, without its LF: "Time", the identifier and the
// priority class, "Name" (the name as typed), then the other figures, under
// the console's captions (procinfo/Figures.h).
constexpr std::string_view ConsoleHeader{Detail::ConsoleHeaderText.data(),
                                         Detail::ConsoleHeaderText.size()};

// The watch list's columns in order; the per-process log's header is "Time"
// and these captions. Its data lines hold the time, the name and the figures:
// every column but the Status.
constexpr std::size_t WatchColumnCount = WatchColumns.size();
constexpr std::size_t StatusColumn = WatchColumnCount - 1;
constexpr std::array<std::string_view, WatchColumnCount> WatchCaptions = [] {
    std::array<std::string_view, WatchColumnCount> captions{};
    for (std::size_t i = 0; i < WatchColumnCount; ++i)
        captions[i] = WatchColumns[i].caption;
    return captions;
}();

// What the figures of a process that has gone show, in cells and in lines.
constexpr std::string_view GoneText = "---";

// The priority classes' names, from the lowest class to the highest.
constexpr std::array<std::string_view, 6> PriorityNames{"Idle",        "BelowNormal", "Normal",
                                                        "AboveNormal", "High",        "RealTime"};

// "Time", then a comma and each caption of the watch list; no LF.
inline std::string WatchHeader() {
    std::string header(TimeCaption);
    for (const std::string_view caption : WatchCaptions) {
        header += Separator;
        header += caption;
    }
    return header;
}

// How a file system counts the length of a file name: in bytes (Linux), or
// in UTF-16 units (Windows: a character beyond U+FFFF counts two, any other
// one; a byte that is no UTF-8 is taken as one character).
enum class NameUnits { Bytes, Utf16 };

// The longest file name either system's file systems take, in their units.
constexpr std::size_t MaxFileNameUnits = 255;

#ifdef _WIN32
constexpr NameUnits SystemNameUnits = NameUnits::Utf16;
#else
constexpr NameUnits SystemNameUnits = NameUnits::Bytes;
#endif

// The length of text in units.
constexpr std::size_t NameLength(std::string_view text, NameUnits units) {
    if (units == NameUnits::Bytes) return text.size();
    std::size_t length = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // A lead byte of four starts a pair of units; continuation bytes
        // belong to the character before.
        if ((byte & 0xc0) != 0x80) length += byte >= 0xf0 && byte < 0xf8 ? 2 : 1;
    }
    return length;
}

// name followed by tail, with name cut short where the whole would be longer
// than limit units: cut where a character starts, so no UTF-8 character is
// split. A tail too long on its own is left whole (the file system will
// refuse it, as it should).
inline std::string FitFileName(std::string_view name, std::string_view tail, std::size_t limit,
                               NameUnits units) {
    const std::size_t tailLength = NameLength(tail, units);
    if (NameLength(name, units) + tailLength > limit && tailLength < limit) {
        std::size_t keep = 0, length = 0;
        for (std::size_t i = 0; i < name.size();) {
            std::size_t next = i + 1; // the character that starts at i ends at next
            while (next < name.size() && (static_cast<unsigned char>(name[next]) & 0xc0) == 0x80)
                ++next;
            const std::size_t more = NameLength(name.substr(i, next - i), units);
            if (length + more + tailLength > limit) break;
            length += more;
            keep = i = next;
        }
        name = name.substr(0, keep);
    }
    std::string file(name);
    file += tail;
    return file;
}

// The name of a per-process log: "{name}_{id}.csv", with every "/" of the
// name made "_" so the file always lands inside the log folder. A later
// process of the same name given the same identifier while the earlier one's
// row is still listed is a second instance of the name: "{name}_{id}-2.csv",
// and so on, so that it never starts the earlier one's log afresh. Where the
// whole would pass the file system's limit, the name is cut short; the
// identifier, the instance and ".csv" are always kept.
inline std::string LogFileName(std::string_view name, std::string_view id, int instance = 1) {
    std::string file(name);
    for (char& c : file) {
        if (c == '/') c = '_';
    }
    std::string tail = "_";
    tail += id;
    if (instance > 1) {
        tail += '-';
        tail += std::to_string(instance);
    }
    tail += ".csv";
    return FitFileName(file, tail, MaxFileNameUnits, SystemNameUnits);
}

} // namespace Velkaro::LogFormat
