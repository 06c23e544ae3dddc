// What the main window does, for every toolkit: each handler's work on the
// watch list, the refresh timer's rule, the names of the drop-down in order,
// the open charts keyed by row, and what becomes of a failure no handler
// caught. A window makes its controls from the layout table (Layout.h),
// forwards its events to the handlers here, and shows what it is told
// through WatchView.
#pragma once

#include "Interval.h"
#include "Layout.h"
#include "WindowRules.h"
#include "watch/WatchList.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Velkaro {

// The order of names as the platform's locale sorts text (UTF-8), letter
// case deciding only between names that are otherwise equal.
class NameCollator {
public:
    virtual ~NameCollator() = default;
    // <0, 0 or >0 as a sorts before, with or after b.
    virtual int Compare(std::string_view a, std::string_view b) const = 0;
};

// What the window does when the presenter tells it.
class WatchView {
public:
    virtual ~WatchView() = default;
    // Copy the watch list's last changes (WatchList::Changes) into the list.
    virtual void ShowChanges(const WatchList& watch) = 0;
    // Start the refresh timer's countdown at this interval, from now, also
    // when it runs already; false when it cannot be started.
    virtual bool StartTimer(int milliseconds) = 0;
    // Open the chart window of the row with this key.
    virtual void OpenChartWindow(std::uint64_t key) = 0;
    // Bring the chart of this key to the front; false when the user closed it.
    virtual bool RaiseChartWindow(std::uint64_t key) = 0;
    // Read the row's history again and redraw.
    virtual void UpdateChartWindow(std::uint64_t key) = 0;
    // Close the chart of this key: its row has gone.
    virtual void CloseChartWindow(std::uint64_t key) = 0;
};

// The entry of the drop-down that typing selects: the first of names that
// starts with the whole typed text, letter case aside as process names are
// compared; none when no name does (or nothing is typed), so that a name
// missing from the list selects nothing rather than the last name that
// matched its first letters.
std::optional<std::size_t> TypedNameEntry(const std::vector<std::string>& names,
                                          std::string_view typed);

// The window's measures at load, in one measure of the window's outer size.
struct WindowMeasures {
    int width = 0;
    int height = 0;
    int listBottom = 0; // the list's bottom edge, in client coordinates
    // The width each column needs to show its caption and its widest cell
    // whole in the window's font (0: none asked).
    std::array<int, ColumnCount> columnMinimums{};
};

class WatchPresenter {
public:
    WatchPresenter(WatchList watch, WatchView& view, const NameCollator& collator);

    // The handlers. Load: the window's measures and the folder it starts in;
    // returns the widths of the list's columns (FitColumnWidths).
    std::array<int, ColumnCount> Load(WindowMeasures measures, std::string folder);
    // The window's size taken afresh as its size at load (moved to a screen
    // of another resolution); returns the widths of the list's columns.
    std::array<int, ColumnCount> Measure(WindowMeasures measures);
    // Refresh: the names of the running processes, in order (the drop-down's
    // entries); unchanged when the table cannot be read.
    const std::vector<std::string>& ListProcessNames();
    // DropDown: the drop-down is about to open. Its names are read afresh, so
    // that a process started since the last reading is there; the entry at
    // selected keeps its name selected where the name still runs. Returns the
    // place of the selection in the new names.
    std::optional<std::size_t> DropDown(std::optional<std::size_t> selected);
    // A key typed in the closed drop-down, typed: the text typed so far. The
    // names are read afresh at a search's first key (firstKey), as when the
    // drop-down opens. Returns the entry to select (TypedNameEntry).
    std::optional<std::size_t> NameTyped(std::string_view typed, bool firstKey);
    // Add: rows for the processes of this name; arms the timer at the
    // interval in seconds when every process was added.
    void Add(std::string_view processName, int intervalSeconds);
    void Remove(std::vector<std::size_t> rows);
    // Directory: where later writes go; an empty folder (cancelled) changes nothing.
    void SetFolder(std::string folder);
    void Tick();
    // The window's new outer size and the list's top; what to do about it.
    ResizeDecision Resize(int width, int height, int listTop);

    // The chart of the row at this place: opened, or raised when open.
    void OpenChart(std::size_t row);
    // The keys of the charts open now, in the order they were opened.
    const std::vector<std::uint64_t>& OpenCharts() const { return charts_; }

    // Runs a handler. A failure it did not catch ends that handler's work
    // and nothing more: the window stays open, what the handler changed
    // before stays, and the next event is handled as usual. Returns whether
    // the handler finished; the failure's text is kept in LastFailure and
    // told on standard error.
    template <class Handler> bool Handle(Handler&& handler) noexcept {
        try {
            handler();
            return true;
        } catch (const std::exception& failure) {
            Failed(failure.what());
        } catch (...) {
            Failed("a failure of unknown kind");
        }
        return false;
    }
    const std::string& LastFailure() const { return lastFailure_; }

    // The timer's interval while it runs.
    std::optional<int> TimerMilliseconds() const { return timerMilliseconds_; }
    const std::vector<std::string>& Names() const { return names_; }
    const ResizeMemory& Memory() const { return memory_; }
    const WatchList& Watch() const { return watch_; }
    WatchList& Watch() { return watch_; }

    // Shows the watch list's last changes and brings the open charts up to
    // date, closing those whose row has gone.
    void ShowChanges();

private:
    void ArmTimer(int intervalSeconds);
    void Failed(const char* text) noexcept;

    WatchList watch_;
    WatchView& view_;
    const NameCollator& collator_;
    std::vector<std::string> names_;
    ResizeMemory memory_;
    std::optional<int> timerMilliseconds_;
    std::vector<std::uint64_t> charts_;
    std::string lastFailure_;
};

} // namespace Velkaro
