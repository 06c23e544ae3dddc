/*
 * Turns what the user does in the window into changes of the watch list and calls on the view.
 * Adding, removing and each timer tick change watch_ first and then go through ShowChanges, which
 * hands the list to the view and brings the chart windows in line with the rows that remain.
 * memory_ carries the window's measures from one resize to the next, so Measure has to fill it
 * before Resize relies on it.
 */
#include "Presenter.h"

#include "procinfo/Printable.h"
#include "procinfo/ProcessName.h"

#include <algorithm>
#include <cstdio>

namespace Velkaro {

WatchPresenter::WatchPresenter(WatchList watch, WatchView& view, const NameCollator& collator)
    : watch_(std::move(watch)), view_(view), collator_(collator) {}

std::array<int, ColumnCount> WatchPresenter::Load(WindowMeasures measures, std::string folder) {
    watch_.SetFolder(std::move(folder));
    ListProcessNames();
    return Measure(measures);
}

std::array<int, ColumnCount> WatchPresenter::Measure(WindowMeasures measures) {
    memory_.BeforeWidth = measures.width;
    memory_.BeforeHeight = measures.height;
    memory_.ListViewPostY = measures.height - measures.listBottom;
    return FitColumnWidths(ColumnWidths(measures.width), measures.columnMinimums);
}

const std::vector<std::string>& WatchPresenter::ListProcessNames() {
    const auto processes = watch_.Table().GetProcesses();
    // A failed listing leaves the previous names in place, so the box keeps its entries.
    if (!processes) return names_;
    std::vector<std::string> names;
    names.reserve(processes->size());
    for (const Process& process : *processes)
        names.push_back(process.Name);
    std::stable_sort(
        names.begin(), names.end(),
        [this](const std::string& a, const std::string& b) { return collator_.Compare(a, b) < 0; });
    names_ = std::move(names);
    return names_;
}

std::optional<std::size_t> TypedNameEntry(const std::vector<std::string>& names,
                                          std::string_view typed) {
    if (typed.empty()) return std::nullopt;
    // Folded a character at a time, so a folded prefix is a prefix of whole
    // characters (UTF-8 has no character that begins another).
    const std::string folded = FoldedName(typed);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (FoldedName(names[i]).starts_with(folded)) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> WatchPresenter::DropDown(std::optional<std::size_t> selected) {
    // Copied before the listing, which replaces names_ and may move the name to another index or
    // drop it.
    const std::string name =
        selected && *selected < names_.size() ? names_[*selected] : std::string();
    ListProcessNames();
    if (name.empty()) return std::nullopt;
    const auto found = std::find(names_.begin(), names_.end(), name);
    if (found == names_.end()) return std::nullopt;
    return static_cast<std::size_t>(found - names_.begin());
}

std::optional<std::size_t> WatchPresenter::NameTyped(std::string_view typed, bool firstKey) {
    // Later keys search the list taken at the first one, which spares a process listing per key.
    if (firstKey) ListProcessNames();
    return TypedNameEntry(names_, typed);
}

void WatchPresenter::Add(std::string_view processName, int intervalSeconds) {
    const bool complete = watch_.Add(processName);
    ShowChanges();
    // An add that is not complete leaves the timer as it was, though its changes have been shown.
    if (complete) ArmTimer(intervalSeconds);
}

void WatchPresenter::ArmTimer(int intervalSeconds) {
    // Clamped before multiplying, so the product is at most 100000000 and fits an int.
    const int milliseconds = std::clamp(intervalSeconds, IntervalMinimum, IntervalMaximum) * 1000;
    if (DecideTimer(timerMilliseconds_, milliseconds) == TimerStep::Keep) return;
    // Remembered only once started, so after a failure the next call with this interval tries
    // again instead of being taken for Keep.
    if (view_.StartTimer(milliseconds)) timerMilliseconds_ = milliseconds;
}

void WatchPresenter::Remove(std::vector<std::size_t> rows) {
    if (rows.empty()) return;
    watch_.Remove(std::move(rows));
    ShowChanges();
}

void WatchPresenter::SetFolder(std::string folder) {
    if (folder.empty()) return;
    watch_.SetFolder(std::move(folder));
}

void WatchPresenter::Tick() {
    watch_.Refresh();
    ShowChanges();
}

ResizeDecision WatchPresenter::Resize(int width, int height, int listTop) {
    ResizeDecision decision = DecideResize(memory_, width, height, listTop);
    memory_ = decision.memory;
    // A window lower than the list's top shows no list rather than a
    // negative one.
    if (decision.listHeight) decision.listHeight = std::max(0, *decision.listHeight);
    return decision;
}

void WatchPresenter::OpenChart(std::size_t row) {
    if (row >= watch_.Size()) return;
    const std::uint64_t key = watch_.Rows()[row].key;
    const auto open = std::find(charts_.begin(), charts_.end(), key);
    if (open != charts_.end()) {
        // A key can outlive its window in charts_; when raising fails the key is dropped and a new
        // window is opened under it.
        if (view_.RaiseChartWindow(key)) return;
        charts_.erase(open); // closed by the user
    }
    view_.OpenChartWindow(key);
    charts_.push_back(key);
}

void WatchPresenter::ShowChanges() {
    view_.ShowChanges(watch_);
    const auto& rows = watch_.Rows();
    // Charts are matched by key, since a row's index shifts when rows above it are removed; the
    // key of a vanished row is dropped once its window has been told to close.
    std::vector<std::uint64_t> kept;
    for (const std::uint64_t key : charts_) {
        const bool present = std::any_of(rows.begin(), rows.end(),
                                         [key](const WatchRow& row) { return row.key == key; });
        if (present) {
            view_.UpdateChartWindow(key);
            kept.push_back(key);
        } else {
            view_.CloseChartWindow(key);
        }
    }
    charts_ = std::move(kept);
}

void WatchPresenter::Failed(const char* text) noexcept {
    // Copying or formatting the text can throw, and an exception leaving a noexcept function would
    // end the program.
    try {
        lastFailure_ = text;
        // Told on standard error, where the person who started the window or
        // the session's log sees it; the window carries on.
        std::fprintf(stderr, "velkaro: a command failed: %s\n", Printable(lastFailure_).c_str());
    } catch (...) {
        lastFailure_.clear();
    }
}

} // namespace Velkaro
