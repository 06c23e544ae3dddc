#include "LogReader.h"

#include "TimeStamp.h"
#include "procinfo/LogFormat.h"
#include "verdict/Times.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <unordered_map>

namespace Velkaro::Report {

const char* FigureName(Figure figure) {
    return SpecOf(figure).reportName.data(); // a literal: NUL-terminated
}

const char* FigureUnit(Figure figure) {
    return SpecOf(figure).unit.data();
}

bool IsMemory(Figure figure) {
    return SpecOf(figure).kind == FigureKind::Bytes;
}

double Sample::Value(Figure figure) const {
    if (IsMemory(figure)) return static_cast<double>(memory_[Detail::SlotOf(figure)]);
    return IsGap() ? 0 : counts_[Detail::SlotOf(figure)];
}

bool Sample::Set(Figure figure, std::uint64_t value) {
    if (IsMemory(figure)) {
        memory_[Detail::SlotOf(figure)] = value;
        return true;
    }
    if (value >= GapMark) return false;
    counts_[Detail::SlotOf(figure)] = static_cast<std::uint32_t>(value);
    return true;
}

namespace {

constexpr std::string_view Gone = LogFormat::GoneText;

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
        const auto comma = line.find(LogFormat::Separator);
        fields.push_back(line.substr(0, comma));
        if (comma == std::string_view::npos) return;
        line.remove_prefix(comma + 1);
    }
}

// A file read line by line through a buffer of fixed size.
class LineStream {
public:
    enum class Status { Line, TooLong, Torn, End, Error };

    explicit LineStream(std::FILE* file) : file_(file), buffer_(4 * MaxLineLength) {}

    // The next line without its LF. Torn: the last line, without LF.
    Status Next(std::string_view& line) {
        bool skipping = false; // in a line longer than MaxLineLength
        for (;;) {
            const char* start = buffer_.data() + begin_;
            const auto* lf =
                static_cast<const char*>(std::memchr(start, LogFormat::LineEnd, end_ - begin_));
            if (lf != nullptr) {
                line = std::string_view(start, static_cast<std::size_t>(lf - start));
                begin_ += line.size() + 1;
                if (!skipping) return Status::Line;
                return Status::TooLong;
            }
            if (skipping || end_ - begin_ > MaxLineLength) {
                skipping = true;
                begin_ = end_ = 0;
            }
            if (end_of_file_) {
                if (begin_ == end_) return skipping ? Status::TooLong : Status::End;
                line = std::string_view(buffer_.data() + begin_, end_ - begin_);
                begin_ = end_;
                return skipping ? Status::TooLong : Status::Torn;
            }
            std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
            const std::size_t got =
                std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
            end_ += got;
            if (got == 0) {
                if (std::ferror(file_)) return Status::Error;
                end_of_file_ = true;
            }
        }
    }

private:
    std::FILE* file_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0, end_ = 0;
    bool end_of_file_ = false;
};

struct FileCloser {
    bool owned = true;
    void operator()(std::FILE* file) const {
        if (owned) std::fclose(file);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Where the lines of one process stand within the file being read.
struct Track {
    std::size_t file = static_cast<std::size_t>(-1);
    std::size_t from = 0;      // its first sample from this file
    std::size_t unstamped = 0; // its last samples, whose time stamps could not be read yet
    bool stamped = false;
    bool inOrder = true; // every stamp so far later than the one before
    double lastRaw = 0;
};

// Time stamps are written to the second.
constexpr double StampGrain = 1;

// The times of a process's lines of one file, in the order of its lines
// (Verdicts::SteadyTimes): where the clock went back (the repeated hour in
// autumn, a clock set back), the times carry on from the last one; where one
// stamp or a few leapt ahead and came back, those lines move back beside
// their neighbours. Lines whose stamps are in order keep them.
void SteadyTimesOf(SampleSeries& samples, std::size_t from) {
    std::vector<Verdicts::Stamp> stamps;
    stamps.reserve(samples.size() - from);
    for (std::size_t i = from; i < samples.size(); ++i)
        stamps.push_back(Verdicts::Stamp{samples[i].time, samples[i].IsGap()});
    const std::vector<double> times = Verdicts::SteadyTimes(stamps, StampGrain);
    for (std::size_t i = from; i < samples.size(); ++i)
        samples[i].time = times[i - from];
}

// Splits a process's series where a new process plainly took over its ID: the
// peak virtual size went down (it never does within one process), or no line
// came for far longer than its usual interval.
std::vector<ProcessLog> SplitAtRestarts(ProcessLog&& process) {
    std::vector<double> steps;
    for (std::size_t i = 1; i < process.samples.size(); ++i) {
        const double step = process.samples[i].time - process.samples[i - 1].time;
        if (step > 0) steps.push_back(step);
    }
    double usual = 0;
    if (!steps.empty()) {
        std::nth_element(steps.begin(),
                         steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2),
                         steps.end());
        usual = steps[steps.size() / 2];
    }
    const double longest = std::max(10 * usual, 60.0);
    // A figure that goes down again and again is no peak (a log of another
    // program's making): then only the time tells.
    std::size_t falls = 0;
    double peak = 0;
    for (const Sample& sample : process.samples) {
        const double now = sample.IsGap() ? 0 : sample.Value(Figure::PeakVirtualSize);
        if (now > 0 && now < peak) ++falls;
        if (now > 0) peak = now;
    }
    const bool trustPeak = falls <= std::max<std::size_t>(3, process.samples.size() / 1000);
    std::vector<std::size_t> cuts;
    double lastTime = 0;
    peak = 0;
    for (std::size_t i = 0; i < process.samples.size(); ++i) {
        const Sample& sample = process.samples[i];
        bool cut = i > 0 && sample.time - lastTime > longest;
        lastTime = sample.time;
        if (!sample.IsGap()) {
            const double now = sample.Value(Figure::PeakVirtualSize);
            if (trustPeak && now > 0 && now < peak) cut = true;
            if (now > 0) peak = now;
        }
        if (cut) {
            cuts.push_back(i);
            if (sample.IsGap()) peak = 0;
        }
    }
    std::vector<ProcessLog> runs;
    if (cuts.empty()) {
        runs.push_back(std::move(process));
        return runs;
    }
    cuts.push_back(process.samples.size());
    std::size_t from = 0;
    for (const std::size_t to : cuts) {
        ProcessLog run{process.name, process.id, runs.size() + 1, {}};
        run.samples.assign(process.samples.begin() + static_cast<std::ptrdiff_t>(from),
                           process.samples.begin() + static_cast<std::ptrdiff_t>(to));
        runs.push_back(std::move(run));
        from = to;
    }
    return runs;
}

std::string SetWord(std::size_t count, const char* word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

} // namespace

std::optional<FieldLayout> LayoutOfHeader(std::string_view header) {
    std::vector<std::string_view> captions;
    Split(header, captions);
    std::erase(captions, StatusCaption);
    constexpr std::size_t Unset = static_cast<std::size_t>(-1);
    // The places of the report's figures, then of the time, the name, the ID
    // and the priority class.
    constexpr std::size_t Time = FigureCount, Name = Time + 1, Id = Time + 2, Priority = Time + 3;
    std::array<std::size_t, FigureCount + 4> places;
    places.fill(Unset);
    std::size_t console = 0, watch = 0; // captions that only one of the logs has
    for (std::size_t place = 0; place < captions.size(); ++place) {
        const std::string_view caption = captions[place];
        std::size_t slot = caption == TimeCaption ? Time : caption == NameCaption ? Name : Unset;
        bool known = slot != Unset;
        for (const FigureSpec& spec : Figures) {
            if (known || (caption != spec.consoleCaption && caption != spec.watchCaption)) continue;
            known = true;
            console += caption != spec.watchCaption ? 1 : 0;
            watch += caption != spec.consoleCaption ? 1 : 0;
            if (spec.kind == FigureKind::Identifier)
                slot = Id;
            else if (spec.kind == FigureKind::Priority)
                slot = Priority;
            else if (spec.report >= 0)
                slot = static_cast<std::size_t>(spec.report);
            // else a figure the report does not read: it only takes its place
        }
        if (!known) return std::nullopt;
        if (slot == Unset) continue;
        if (places[slot] != Unset) return std::nullopt; // a caption twice
        places[slot] = place;
    }
    // Every caption there, all in one log's naming.
    if (std::find(places.begin(), places.end(), Unset) != places.end()) return std::nullopt;
    if ((console == 0) == (watch == 0)) return std::nullopt;
    FieldLayout layout;
    layout.kind = console > 0 ? LogKind::Console : LogKind::PerProcess;
    layout.fields = captions.size();
    layout.time = places[Time];
    layout.name = places[Name];
    layout.id = places[Id];
    layout.priority = places[Priority];
    std::copy_n(places.begin(), FigureCount, layout.figures.begin());
    return layout;
}

const FieldLayout& ConsoleLayout() {
    static const FieldLayout layout = *LayoutOfHeader(LogFormat::ConsoleHeader);
    return layout;
}

const FieldLayout& PerProcessLayout() {
    static const FieldLayout layout = *LayoutOfHeader(LogFormat::WatchHeader());
    return layout;
}

std::optional<LineFields> SplitLine(std::string_view line, const FieldLayout& layout,
                                    std::vector<std::string_view>& fields) {
    Split(line, fields);
    if (fields.size() < layout.fields) return std::nullopt;
    // The extra fields are commas of the name.
    const std::size_t extra = fields.size() - layout.fields;
    const auto at = [&](std::size_t place) {
        return fields[place < layout.name ? place : place + extra];
    };
    LineFields out;
    out.time = at(layout.time);
    const std::string_view first = fields[layout.name], last = fields[layout.name + extra];
    out.name = line.substr(static_cast<std::size_t>(first.data() - line.data()),
                           static_cast<std::size_t>(last.data() + last.size() - first.data()));
    out.id = at(layout.id);
    out.priority = at(layout.priority);
    for (std::size_t i = 0; i < FigureCount; ++i)
        out.figures[i] = at(layout.figures[i]);
    if (out.time.empty() || !IsDigits(out.id) || !IsPriority(out.priority)) return std::nullopt;
    return out;
}

std::optional<LineFields> SplitLine(std::string_view line, LogKind kind,
                                    std::vector<std::string_view>& fields) {
    return SplitLine(line, kind == LogKind::Console ? ConsoleLayout() : PerProcessLayout(), fields);
}

std::optional<FieldLayout> LayoutOf(std::string_view firstLine, bool& isHeader,
                                    std::string_view fileName) {
    isHeader = true;
    if (auto layout = LayoutOfHeader(firstLine)) return layout;
    isHeader = false;
    std::vector<std::string_view> fields;
    const auto perProcess = SplitLine(firstLine, PerProcessLayout(), fields);
    if (perProcess && !fileName.empty() &&
        fileName == LogFormat::LogFileName(perProcess->name, perProcess->id))
        return PerProcessLayout();
    if (const auto console = SplitLine(firstLine, ConsoleLayout(), fields);
        console && console->priority != Gone)
        return ConsoleLayout();
    if (perProcess) return PerProcessLayout();
    return std::nullopt;
}

std::optional<LogKind> KindOf(std::string_view firstLine, bool& isHeader,
                              std::string_view fileName) {
    const auto layout = LayoutOf(firstLine, isHeader, fileName);
    if (!layout) return std::nullopt;
    return layout->kind;
}

std::variant<LogSet, ReadError> ReadLogs(const std::vector<std::string>& paths,
                                         const ReadOptions& options) {
    LogSet set;
    StampReader stamps(options.locale);
    if (!stamps.valid()) return ReadError{"unknown locale \"" + options.locale + "\""};
    const std::string localeName =
        options.locale.empty() ? "the locale of the environment" : "locale " + options.locale;
    std::unordered_map<std::string, std::size_t> index; // name, NUL, id -> process
    std::vector<Track> tracks;
    std::vector<std::size_t> filesOf; // how many files each process came from
    std::vector<std::string_view> scratch;
    std::string key;
    for (std::size_t fileNo = 0; fileNo < paths.size(); ++fileNo) {
        const std::string& path = paths[fileNo];
        const bool standardInput = path == "-";
        const std::string shown = standardInput ? "standard input" : path;
        std::error_code error;
        if (!standardInput && std::filesystem::is_directory(path, error))
            return ReadError{path + " is a folder, not a log"};
        FilePtr file(standardInput ? stdin : std::fopen(path.c_str(), "rb"),
                     FileCloser{!standardInput});
        if (!file) return ReadError{"cannot read " + path + ": " + std::strerror(errno)};
        LineStream lines(file.get());
        std::optional<FieldLayout> layout;
        bool stamped = false; // a time stamp of this file could be read
        const std::size_t linesBefore = set.lines, malformedBefore = set.malformed;
        std::vector<std::size_t> touched; // processes with lines in this file
        std::string firstUnreadable;
        std::string_view line;
        bool firstLine = true;
        for (;;) {
            const auto status = lines.Next(line);
            if (status == LineStream::Status::End) break;
            if (status == LineStream::Status::Error)
                return ReadError{"cannot read " + shown + ": " + std::strerror(errno)};
            if (status != LineStream::Status::Line) { // torn or far too long
                ++set.malformed;
                continue;
            }
            // A log re-saved by a spreadsheet or a Windows editor: a
            // byte-order mark in front, CR LF at the ends of lines.
            if (line.ends_with('\r')) line.remove_suffix(1);
            if (firstLine && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
            firstLine = false;
            if (!layout) {
                bool isHeader = false;
                layout = LayoutOf(line, isHeader,
                                  standardInput ? std::string()
                                                : std::filesystem::path(path).filename().string());
                if (!layout)
                    return ReadError{shown + " is not a Velkaro log (its first line is neither a "
                                             "header nor a log line)"};
                if (isHeader) continue;
            }
            const auto fields = SplitLine(line, *layout, scratch);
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
                std::uint64_t value = 0;
                const auto [stop, ec] =
                    std::from_chars(figure.data(), figure.data() + figure.size(), value);
                ok = ec == std::errc() && stop == figure.data() + figure.size() &&
                     sample.Set(AllFigures[i], value);
            }
            if (!ok) {
                ++set.malformed;
                continue;
            }
            if (gone) sample.SetGap();
            const auto stamp = stamps.Read(fields->time);
            if (!stamp && stamped) { // this file's other stamps can be read: this line is bad
                ++set.malformed;
                continue;
            }
            key.assign(fields->name).append(1, '\0').append(fields->id);
            auto [at, added] = index.try_emplace(key, set.processes.size());
            if (added) {
                set.processes.push_back(
                    ProcessLog{std::string(fields->name), std::string(fields->id), 1, {}});
                tracks.emplace_back();
                filesOf.push_back(0);
            }
            const std::size_t p = at->second;
            Track& track = tracks[p];
            if (track.file != fileNo) {
                track = Track{};
                track.file = fileNo;
                track.from = set.processes[p].samples.size();
                touched.push_back(p);
                ++filesOf[p];
            }
            if (stamp && !stamped) {
                // The first readable stamp: the lines before it had bad ones.
                stamped = true;
                for (const std::size_t q : touched) {
                    auto& samples = set.processes[q].samples;
                    const auto bad =
                        samples.end() - static_cast<std::ptrdiff_t>(tracks[q].unstamped);
                    set.malformed += tracks[q].unstamped;
                    set.lines -= tracks[q].unstamped;
                    set.gaps -= static_cast<std::size_t>(std::count_if(
                        bad, samples.end(), [](const Sample& s) { return s.IsGap(); }));
                    samples.resize(samples.size() - tracks[q].unstamped);
                    tracks[q].unstamped = 0;
                }
            }
            if (stamp) {
                sample.time = *stamp;
                if (track.stamped && !(*stamp > track.lastRaw)) track.inOrder = false;
                track.stamped = true;
                track.lastRaw = *stamp;
            } else {
                if (firstUnreadable.empty()) firstUnreadable = fields->time;
                ++track.unstamped;
            }
            ++set.lines;
            set.gaps += gone ? 1 : 0;
            set.processes[p].samples.push_back(sample);
        }
        if (set.lines == linesBefore && set.malformed > malformedBefore && paths.size() > 1)
            set.notes.push_back("no line of " + shown + " could be read (" +
                                SetWord(set.malformed - malformedBefore, "line") +
                                " torn or malformed)");
        if (!stamped && !firstUnreadable.empty()) {
            // Not one time stamp of this file can be read: its lines follow
            // each other at the interval, process by process.
            set.timesFromOrder = true;
            set.notes.push_back("time stamps of " + shown + " cannot be read as \"" +
                                firstUnreadable + "\" in " + localeName +
                                "; using the line order with an interval of " +
                                std::to_string(options.interval) + " s");
            for (const std::size_t p : touched) {
                auto& samples = set.processes[p].samples;
                const std::size_t count = tracks[p].unstamped;
                for (std::size_t i = 0; i < count; ++i)
                    samples[samples.size() - count + i].time =
                        static_cast<double>(i) * options.interval;
                tracks[p].unstamped = 0;
            }
        }
        for (const std::size_t p : touched) {
            if (!tracks[p].inOrder) SteadyTimesOf(set.processes[p].samples, tracks[p].from);
        }
    }
    if (set.lines == 0) {
        if (set.malformed > 0)
            return ReadError{"no line of the log" + std::string(paths.size() == 1 ? "" : "s") +
                             " could be read: " + SetWord(set.malformed, "line") +
                             " torn or malformed"};
        return ReadError{"the log" + std::string(paths.size() == 1 ? " holds" : "s hold") +
                         " no data line"};
    }
    // What found a line's process is done with.
    decltype(index)().swap(index);
    decltype(tracks)().swap(tracks);
    // A process of one run stays in its place; the processes are laid out
    // again only where a series was split.
    std::vector<std::pair<std::size_t, std::vector<ProcessLog>>> splits; // at, runs
    std::size_t kept = 0;
    for (std::size_t p = 0; p < set.processes.size(); ++p) {
        ProcessLog& process = set.processes[p];
        if (process.samples.empty()) continue;
        // Lines of one file are in order already; several files interleave.
        if (filesOf[p] > 1)
            std::stable_sort(process.samples.begin(), process.samples.end(),
                             [](const Sample& a, const Sample& b) { return a.time < b.time; });
        std::vector<ProcessLog> runs = SplitAtRestarts(std::move(process));
        set.restarts += runs.size() - 1;
        if (runs.size() == 1) {
            set.processes[kept++] = std::move(runs.front());
        } else {
            splits.emplace_back(kept, std::move(runs));
            set.processes[kept++] = ProcessLog{};
        }
    }
    set.processes.resize(kept);
    if (!splits.empty()) {
        std::vector<ProcessLog> processes;
        processes.reserve(kept + set.restarts);
        auto split = splits.begin();
        for (std::size_t p = 0; p < kept; ++p) {
            if (split != splits.end() && split->first == p) {
                for (ProcessLog& run : split->second)
                    processes.push_back(std::move(run));
                ++split;
            } else {
                processes.push_back(std::move(set.processes[p]));
            }
        }
        set.processes = std::move(processes);
    }
    if (set.restarts > 0)
        set.notes.push_back(
            std::to_string(set.restarts) + " time" + (set.restarts == 1 ? "" : "s") +
            " a series was split where a new process took over an ID (the peak virtual size "
            "went down, or no line came for far longer than the interval)");
    return set;
}

} // namespace Velkaro::Report
