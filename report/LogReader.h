// Reads Velkaro's logs back: the console log (many processes, told apart by
// their ID) and the window's per-process logs, told apart by their header.
// Files are read as a stream, so a pipe or standard input ("-") will do, and
// memory grows with the samples kept, not with the length of a line.
#pragma once

#include "procinfo/Figures.h"

#include <array>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace Velkaro::Report {

// The figures the report analyses, in the report's order; their names, units
// and titles are in the table of figures (procinfo/Figures.h), which gives
// each its place here.
enum class Figure { PrivateMemory, WorkingSet, VirtualSize, PeakVirtualSize, Threads, Handles };
constexpr std::size_t FigureCount = ReportFigureCount;
static_assert(static_cast<std::size_t>(Figure::Handles) + 1 == FigureCount);
constexpr std::array<Figure, FigureCount> AllFigures = [] {
    std::array<Figure, FigureCount> all{};
    for (std::size_t i = 0; i < FigureCount; ++i)
        all[i] = static_cast<Figure>(i);
    return all;
}();
// The figure's entry in the table of figures.
constexpr const FigureSpec& SpecOf(Figure figure) {
    return Figures[ReportFigures[static_cast<std::size_t>(figure)]];
}
const char* FigureName(Figure figure);
// What its values count: "bytes", "threads", "handles".
const char* FigureUnit(Figure figure);
bool IsMemory(Figure figure);

enum class LogKind { Console, PerProcess };

namespace Detail {

// How many of the report's figures are byte counts (memory), or other counts.
constexpr std::size_t Kept(bool memory) {
    std::size_t count = 0;
    for (const Figure figure : AllFigures)
        count += (SpecOf(figure).kind == FigureKind::Bytes) == memory ? 1 : 0;
    return count;
}

// The figure's slot among those of its size.
constexpr std::size_t SlotOf(Figure figure) {
    const bool memory = SpecOf(figure).kind == FigureKind::Bytes;
    std::size_t slot = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(figure); ++i)
        slot += (SpecOf(static_cast<Figure>(i)).kind == FigureKind::Bytes) == memory ? 1 : 0;
    return slot;
}

} // namespace Detail

// One line of a process: its time and its figures, byte counts in 64 bits and
// other counts in 32 (48 bytes for six figures).
class Sample {
public:
    double time = 0; // seconds since the epoch, or line order x interval

    bool IsGap() const { return counts_[0] == GapMark; } // "---": the process was not there
    void SetGap() {
        counts_.fill(0);
        counts_[0] = GapMark;
    }
    double Value(Figure figure) const;
    // False for a value this sample cannot hold (a count beyond 32 bits).
    bool Set(Figure figure, std::uint64_t value);

private:
    static constexpr std::uint32_t GapMark = 0xffffffff;
    std::array<std::uint64_t, Detail::Kept(true)> memory_{};
    std::array<std::uint32_t, Detail::Kept(false)> counts_{}; // the first is GapMark in a gap
};

// A process's samples, in blocks that double from one sample up to
// BlockSamples and then stay at that size: a process of one line costs one
// sample and a pointer, a long one no more than a block beyond its samples,
// and no sample moves as the series grows.
class SampleSeries {
public:
    static constexpr std::size_t BlockSamples = 1024; // a power of two

    template <bool Const> class Iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Sample;
        using difference_type = std::ptrdiff_t;
        using pointer = std::conditional_t<Const, const Sample*, Sample*>;
        using reference = std::conditional_t<Const, const Sample&, Sample&>;
        using Series = std::conditional_t<Const, const SampleSeries, SampleSeries>;

        Iterator() = default;
        Iterator(Series* series, std::size_t index) : series_(series), index_(index) {}
        template <bool Other>
        requires(Const && !Other) Iterator(const Iterator<Other>& other)
            : series_(other.series_), index_(other.index_) {}

        reference operator*() const { return (*series_)[index_]; }
        pointer operator->() const { return &(*series_)[index_]; }
        reference operator[](difference_type n) const { return *(*this + n); }
        Iterator& operator++() { return ++index_, *this; }
        Iterator operator++(int) { return {series_, index_++}; }
        Iterator& operator--() { return --index_, *this; }
        Iterator operator--(int) { return {series_, index_--}; }
        Iterator& operator+=(difference_type n) {
            index_ = static_cast<std::size_t>(static_cast<difference_type>(index_) + n);
            return *this;
        }
        Iterator& operator-=(difference_type n) { return *this += -n; }
        friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
        friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
        friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const Iterator& a, const Iterator& b) {
            return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
        }
        friend bool operator==(const Iterator& a, const Iterator& b) {
            return a.index_ == b.index_;
        }
        friend auto operator<=>(const Iterator& a, const Iterator& b) {
            return a.index_ <=> b.index_;
        }

    private:
        friend class Iterator<!Const>;
        Series* series_ = nullptr;
        std::size_t index_ = 0;
    };
    using value_type = Sample;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = Sample&;
    using const_reference = const Sample&;
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    SampleSeries() = default;
    SampleSeries(const SampleSeries& other) { assign(other.begin(), other.end()); }
    SampleSeries(SampleSeries&& other) noexcept
        : blocks_(std::move(other.blocks_)), size_(std::exchange(other.size_, 0)) {}
    SampleSeries& operator=(const SampleSeries& other) {
        if (this != &other) assign(other.begin(), other.end());
        return *this;
    }
    SampleSeries& operator=(SampleSeries&& other) noexcept {
        blocks_ = std::move(other.blocks_);
        size_ = std::exchange(other.size_, 0);
        other.blocks_.clear();
        return *this;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Sample& operator[](std::size_t i) { return At(i); }
    const Sample& operator[](std::size_t i) const { return At(i); }
    Sample& front() { return At(0); }
    const Sample& front() const { return At(0); }
    Sample& back() { return At(size_ - 1); }
    const Sample& back() const { return At(size_ - 1); }

    iterator begin() { return {this, 0}; }
    iterator end() { return {this, size_}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    reverse_iterator rbegin() { return reverse_iterator(end()); }
    reverse_iterator rend() { return reverse_iterator(begin()); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

    void push_back(const Sample& sample) {
        if (size_ == Capacity()) {
            const std::size_t block = blocks_.size();
            blocks_.push_back(std::make_unique<Sample[]>(BlockSize(block)));
        }
        At(size_++) = sample;
    }
    // Keeps the first count samples and frees the blocks left empty.
    void resize(std::size_t count) {
        while (size_ < count)
            push_back(Sample{});
        size_ = count;
        while (!blocks_.empty() && BlockStart(blocks_.size() - 1) >= size_)
            blocks_.pop_back();
        if (blocks_.empty()) std::vector<std::unique_ptr<Sample[]>>().swap(blocks_);
    }
    void clear() { resize(0); }
    template <class It> void assign(It first, It last) {
        clear();
        for (; first != last; ++first)
            push_back(*first);
    }
    // Bytes on the heap besides the series itself (the blocks and their table).
    std::size_t HeapBytes() const {
        return blocks_.capacity() * sizeof(blocks_[0]) + Capacity() * sizeof(Sample);
    }

private:
    static constexpr std::size_t Doublings = std::bit_width(BlockSamples) - 1; // 1024: 10
    static_assert(std::has_single_bit(BlockSamples));
    // Block 0 holds sample 0, block b up to Doublings the samples from
    // 2^(b-1) to 2^b - 1, and each block after that BlockSamples samples.
    static constexpr std::size_t BlockSize(std::size_t block) {
        return block == 0 ? 1 : block <= Doublings ? std::size_t{1} << (block - 1) : BlockSamples;
    }
    static constexpr std::size_t BlockStart(std::size_t block) {
        return block <= Doublings ? (block == 0 ? 0 : std::size_t{1} << (block - 1))
                                  : (block - Doublings) * BlockSamples;
    }
    std::size_t Capacity() const {
        return blocks_.empty() ? 0 : BlockStart(blocks_.size() - 1) + BlockSize(blocks_.size() - 1);
    }
    Sample& At(std::size_t i) const {
        if (i < BlockSamples) {
            const auto block = static_cast<std::size_t>(std::bit_width(i));
            return blocks_[block][i - (i == 0 ? 0 : std::bit_floor(i))];
        }
        return blocks_[Doublings + i / BlockSamples][i % BlockSamples];
    }

    std::vector<std::unique_ptr<Sample[]>> blocks_;
    std::size_t size_ = 0;
};

struct ProcessLog {
    std::string name;
    std::string id;
    std::size_t run = 1; // 2 and on: a later process that had the same ID
    // In time order. Within a file, in the order of the lines, on times that
    // never go back (Verdicts::SteadyTimes): a clock set back carries on from
    // the last time, a stamp that leapt ahead and came back moves back.
    SampleSeries samples;
    // The figures its source gave, in Figure order: all six for a log, the
    // one of its metric for a Prometheus series (the others hold zeros that
    // stand for nothing).
    std::array<bool, FigureCount> given = [] {
        std::array<bool, FigureCount> all{};
        all.fill(true);
        return all;
    }();
};

struct ReadOptions {
    std::string locale;    // of the time stamps; empty: the current one
    double interval = 1.0; // seconds between lines where time stamps cannot be read
};

struct LogSet {
    std::vector<ProcessLog> processes;
    std::size_t lines = 0;       // data lines read, gap lines included
    std::size_t malformed = 0;   // torn or malformed lines skipped
    std::size_t gaps = 0;        // "---" lines
    std::size_t restarts = 0;    // series split where a new process took over an ID
    bool timesFromOrder = false; // some file's time stamps could not be read at all
    std::vector<std::string> notes;
};

// Why the logs could not be read.
struct ReadError {
    std::string message;
};

// Where the fields of a log's lines stand, as its header names them. The
// name may hold commas: the fields before it are counted from a line's start,
// those after it from its end. The watch list's Status caption holds no value
// in any line and has no field.
struct FieldLayout {
    LogKind kind = LogKind::Console;
    std::size_t fields = 0; // in a line whose name holds no comma
    std::size_t time = 0, name = 0, id = 0, priority = 0;
    std::array<std::size_t, FigureCount> figures{}; // in Figure order
};

// The layout a header line gives, whatever the order of its captions: each
// of "Time", "Name", "ID", "Priority" and the figures once, under the console
// log's captions or the watch list's. nullopt for any other line.
std::optional<FieldLayout> LayoutOfHeader(std::string_view header);

// The layouts of the two logs as the program writes them.
const FieldLayout& ConsoleLayout();
const FieldLayout& PerProcessLayout();

// Splits one data line into its fields: time, name, ID, priority and the
// figures, whatever commas the name holds. nullopt for a line that does not
// fit the layout.
struct LineFields {
    std::string_view time, name, id, priority;
    std::array<std::string_view, FigureCount> figures; // in Figure order
};
// scratch is reused from line to line.
std::optional<LineFields> SplitLine(std::string_view line, const FieldLayout& layout,
                                    std::vector<std::string_view>& scratch);
std::optional<LineFields> SplitLine(std::string_view line, LogKind kind,
                                    std::vector<std::string_view>& scratch);

// The layout a first line announces, by header or by the shape of a data
// line as the program writes it (a log started afresh in another folder has
// no header). Where a line fits both shapes, a file named NAME_ID.csv after
// its own name and ID is a per-process log.
std::optional<FieldLayout> LayoutOf(std::string_view firstLine, bool& isHeader,
                                    std::string_view fileName = {});
std::optional<LogKind> KindOf(std::string_view firstLine, bool& isHeader,
                              std::string_view fileName = {});

// The longest line read; a longer one is skipped as malformed.
constexpr std::size_t MaxLineLength = 64 * 1024;

// Reads every file ("-" is standard input) into one set of processes; a
// process found in several files is one process. A file that cannot be read
// or is not a Velkaro log, or logs of which no data line can be read, are an
// error.
std::variant<LogSet, ReadError> ReadLogs(const std::vector<std::string>& paths,
                                         const ReadOptions& options);

} // namespace Velkaro::Report
