#include "LogReader.h"

#include "procinfo/LogFormat.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstring>
#include <ctime>
#include <fstream>
#include <locale.h>
#include <memory>
#include <time.h>
#include <tuple>
#include <unordered_map>

namespace Velkaro::Report {

const char* FigureName(Figure figure) {
    switch (figure) {
    case Figure::PrivateMemory:
        return "private memory";
    case Figure::WorkingSet:
        return "working set";
    case Figure::VirtualSize:
        return "virtual size";
    case Figure::PeakVirtualSize:
        return "peak virtual size";
    case Figure::Threads:
        return "threads";
    case Figure::Handles:
        return "handles";
    }
    return "";
}

bool IsMemory(Figure figure) {
    return figure != Figure::Threads && figure != Figure::Handles;
}

namespace {

constexpr std::string_view ConsoleHeader = LogFormat::ConsoleHeader;
constexpr std::string_view Gone = LogFormat::GoneText;

// The figures in the order they stand in both logs: private memory, threads,
// handles, working set, virtual size, peak virtual size.
constexpr std::array<Figure, FigureCount> LoggedOrder{
    Figure::PrivateMemory, Figure::Threads,     Figure::Handles,
    Figure::WorkingSet,    Figure::VirtualSize, Figure::PeakVirtualSize};

bool IsDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsPriority(std::string_view text) {
    if (text == Gone) return true;
    return std::find(LogFormat::PriorityNames.begin(), LogFormat::PriorityNames.end(), text) !=
           LogFormat::PriorityNames.end();
}

void Split(std::string_view line, std::vector<std::string_view>& fields) {
    fields.clear();
    for (;;) {
        const auto comma = line.find(',');
        fields.push_back(line.substr(0, comma));
        if (comma == std::string_view::npos) return;
        line.remove_prefix(comma + 1);
    }
}

// Reads time stamps in one locale; a time stamp seen just before is not read again.
class TimeReader {
public:
    explicit TimeReader(const std::string& name) {
        locale_ = ::newlocale(LC_TIME_MASK, name.c_str(), static_cast<locale_t>(0));
    }
    ~TimeReader() {
        if (locale_ != static_cast<locale_t>(0)) ::freelocale(locale_);
    }
    TimeReader(const TimeReader&) = delete;
    TimeReader& operator=(const TimeReader&) = delete;
    bool valid() const { return locale_ != static_cast<locale_t>(0); }

    std::optional<double> Read(std::string_view text) {
        if (text == last_) return lastValue_;
        last_.assign(text);
        std::tm when{};
        when.tm_isdst = -1;
        const char* end = ::strptime_l(last_.c_str(), "%x %X", &when, locale_);
        if (end == nullptr || *end != '\0') {
            lastValue_.reset();
        } else {
            lastValue_ = LocalSeconds(when);
        }
        return lastValue_;
    }

private:
    // mktime looks at the time zone's file every time: ask it once per hour
    // of the log and count the minutes and seconds on from there.
    std::optional<double> LocalSeconds(std::tm when) {
        const int minutes = when.tm_min, seconds = when.tm_sec;
        when.tm_min = 0;
        when.tm_sec = 0;
        const auto hour = std::make_tuple(when.tm_year, when.tm_mon, when.tm_mday, when.tm_hour);
        if (hour != lastHour_ || !lastHourStart_) {
            lastHour_ = hour;
            const std::time_t start = std::mktime(&when);
            lastHourStart_ = start == static_cast<std::time_t>(-1)
                                 ? std::nullopt
                                 : std::optional(static_cast<double>(start));
        }
        if (!lastHourStart_) return std::nullopt;
        return *lastHourStart_ + minutes * 60 + seconds;
    }

    locale_t locale_ = static_cast<locale_t>(0);
    std::tuple<int, int, int, int> lastHour_{-1, -1, -1, -1};
    std::optional<double> lastHourStart_;
    std::string last_;
    std::optional<double> lastValue_;
};

} // namespace

std::optional<LineFields> SplitLine(std::string_view line, LogKind kind,
                                    std::vector<std::string_view>& fields) {
    Split(line, fields);
    if (fields.size() < 10) return std::nullopt;
    const std::size_t n = fields.size();
    LineFields out;
    out.time = fields[0];
    // A name may hold commas: it takes every field the others leave.
    const auto join = [&](std::size_t first, std::size_t last) {
        return line.substr(static_cast<std::size_t>(fields[first].data() - line.data()),
                           static_cast<std::size_t>(fields[last].data() + fields[last].size() -
                                                    fields[first].data()));
    };
    if (kind == LogKind::Console) {
        out.id = fields[1];
        out.priority = fields[2];
        out.name = join(3, n - 7);
    } else {
        out.name = join(1, n - 9);
        out.id = fields[n - 8];
        out.priority = fields[n - 7];
    }
    for (std::size_t i = 0; i < FigureCount; ++i) {
        out.figures[static_cast<std::size_t>(LoggedOrder[i])] = fields[n - 6 + i];
    }
    if (out.time.empty() || !IsDigits(out.id) || !IsPriority(out.priority)) return std::nullopt;
    return out;
}

std::optional<LogKind> KindOf(std::string_view firstLine, bool& isHeader) {
    isHeader = true;
    if (firstLine == ConsoleHeader) return LogKind::Console;
    if (firstLine == LogFormat::WatchHeader()) return LogKind::PerProcess;
    isHeader = false;
    std::vector<std::string_view> fields;
    Split(firstLine, fields);
    if (fields.size() < 10) return std::nullopt;
    if (IsDigits(fields[1]) && IsPriority(fields[2]) && fields[2] != Gone) return LogKind::Console;
    const std::size_t n = fields.size();
    if (IsDigits(fields[n - 8]) && IsPriority(fields[n - 7])) return LogKind::PerProcess;
    return std::nullopt;
}

std::variant<LogSet, ReadError> ReadLogs(const std::vector<std::string>& paths,
                                         const ReadOptions& options) {
    LogSet set;
    TimeReader times(options.locale);
    if (!times.valid()) return ReadError{"unknown locale \"" + options.locale + "\""};
    std::unordered_map<std::string, std::size_t> index; // name, NUL, id -> process
    std::vector<std::string_view> scratch;
    std::string key;
    std::unique_ptr<char[]> content;
    for (const std::string& path : paths) {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        if (!in) return ReadError{"cannot read " + path + ": " + std::strerror(errno)};
        const auto size = static_cast<std::size_t>(in.tellg());
        content = std::make_unique_for_overwrite<char[]>(size);
        in.seekg(0);
        if (!in.read(content.get(), static_cast<std::streamsize>(size)))
            return ReadError{"cannot read " + path};
        std::string_view text(content.get(), size);
        if (text.empty()) {
            set.notes.push_back(path + " is empty");
            continue;
        }
        const std::string_view first = text.substr(0, text.find('\n'));
        bool isHeader = false;
        const auto kind = KindOf(first, isHeader);
        if (!kind)
            return ReadError{
                path + " is not a Velkaro log (its first line is neither a header nor a log line)"};
        if (isHeader) text.remove_prefix(std::min(text.size(), first.size() + 1));
        while (!text.empty()) {
            const auto end = text.find('\n');
            if (end == std::string_view::npos) { // torn: the line never ended
                ++set.malformed;
                break;
            }
            const std::string_view line = text.substr(0, end);
            text.remove_prefix(end + 1);
            const auto fields = SplitLine(line, *kind, scratch);
            if (!fields) {
                ++set.malformed;
                continue;
            }
            Sample sample;
            bool ok = true;
            const bool gone = fields->figures[0] == Gone;
            for (std::size_t i = 0; i < FigureCount && ok; ++i) {
                const std::string_view figure = fields->figures[i];
                if (gone) {
                    ok = figure == Gone;
                    continue;
                }
                std::int64_t value = 0;
                const auto [stop, ec] =
                    std::from_chars(figure.data(), figure.data() + figure.size(), value);
                ok = ec == std::errc() && stop == figure.data() + figure.size() && value >= 0;
                sample.values[i] = static_cast<double>(value);
            }
            if (!ok) {
                ++set.malformed;
                continue;
            }
            sample.gap = gone;
            set.gaps += gone ? 1 : 0;
            key.assign(fields->name).append(1, '\0').append(fields->id);
            auto [at, added] = index.try_emplace(key, set.processes.size());
            if (added)
                set.processes.push_back(
                    ProcessLog{std::string(fields->name), std::string(fields->id), {}});
            // Time stamps, all read or none: once one cannot be read, every
            // process's lines are taken to follow each other at the interval.
            if (!set.timesFromOrder) {
                const auto stamp = times.Read(fields->time);
                if (stamp) {
                    sample.time = *stamp;
                } else {
                    set.timesFromOrder = true;
                    set.notes.push_back(
                        "time stamps cannot be read as \"" + std::string(fields->time) +
                        "\" in locale " +
                        (options.locale.empty() ? "of the environment" : options.locale) +
                        "; using the line order with an interval of " +
                        std::to_string(options.interval) + " s");
                }
            }
            set.processes[at->second].samples.push_back(sample);
        }
    }
    if (set.timesFromOrder) {
        for (ProcessLog& process : set.processes) {
            for (std::size_t i = 0; i < process.samples.size(); ++i) {
                process.samples[i].time = static_cast<double>(i) * options.interval;
            }
        }
    }
    for (ProcessLog& process : set.processes) {
        std::stable_sort(process.samples.begin(), process.samples.end(),
                         [](const Sample& a, const Sample& b) { return a.time < b.time; });
    }
    return set;
}

} // namespace Velkaro::Report
