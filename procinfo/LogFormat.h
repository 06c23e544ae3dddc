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

// The name of a per-process log: "{name}_{id}.csv", with every "/" of the
// name made "_" so the file always lands inside the log folder. A later
// process of the same name given the same identifier while the earlier one's
// row is still listed is a second instance of the name: "{name}_{id}-2.csv",
// and so on, so that it never starts the earlier one's log afresh.
inline std::string LogFileName(std::string_view name, std::string_view id, int instance = 1) {
    std::string file(name);
    for (char& c : file) {
        if (c == '/') c = '_';
    }
    file += '_';
    file += id;
    if (instance > 1) {
        file += '-';
        file += std::to_string(instance);
    }
    file += ".csv";
    return file;
}

} // namespace Velkaro::LogFormat
