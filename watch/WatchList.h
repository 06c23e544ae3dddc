// The watch list without a window: its rows, what Add, Remove, the refresh and
// a change of folder do to them and to their log files, and what changed in
// the last operation, so that a view redraws only that. Every front end (the
// Qt window, the Win32 window, a chart) shows and drives one WatchList.
#pragma once

#include "History.h"
#include "WatchLog.h"
#include "procinfo/ProcessSample.h"

#include <bitset>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Velkaro {

// A watched process: its name, identifier and start time as found when it was
// added, its last figures (none while its process is gone), the Status text,
// and its history. Its cells are the texts a view shows, kept in step with the
// figures. The identifier and the start time together are the process: a
// later process given the same identifier is another one.
struct WatchRow {
    std::uint64_t key = 0; // unique for the life of the list, never reused
    std::string name;
    std::int32_t id = 0;
    std::uint64_t startTime = 0;
    std::string logName; // the log file's name in the folder
    std::optional<ProcessSample> figures;
    History history;
    RowCells cells;
    // The system's own message for the failed write that Status reports;
    // empty when Status reports none, or says why in full itself.
    std::string statusDetail;

    const std::string& Status() const { return cells[StatusColumn]; }
};

// Which cells of which rows an operation changed, and which rows it removed or
// appended. A view applies them in this order: remove, append, set cells.
struct WatchChanges {
    using CellSet = std::bitset<ColumnCount>;

    std::vector<std::size_t> removed;                   // places before the removal, highest first
    std::size_t appended = 0;                           // rows added at the end
    std::vector<std::pair<std::size_t, CellSet>> cells; // changed cells of rows now in place

    bool empty() const { return removed.empty() && appended == 0 && cells.empty(); }
};

class WatchList {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // table: where processes are found. folder: where log files go. clock: the
    // time of every sample and log line (the system's clock when empty).
    WatchList(ProcessTable table, std::string folder, Clock clock = {});

    // Adds a row for every process named processName, in the look-up's order,
    // each with a fresh log file holding the header and a first line. A
    // process that has a row already (the same identifier and start time) is
    // left as it is: no second row, and its log keeps its lines. Stops at
    // the first process whose sample fails: rows added so far stay. Returns
    // whether every process was added, which is when the refresh timer is to
    // be armed. An empty name finds nothing and succeeds.
    bool Add(std::string_view processName);

    // Removes the rows at these places; log files stay. Places out of range
    // and repeats are ignored. A removed process is not added back by the
    // following of its name, and a followed name left without rows is no
    // longer followed.
    void Remove(std::vector<std::size_t> rows);

    // Following a name: while on, every refresh pass also adds a row, with a
    // fresh log as Add makes, for every process of that name that has none
    // (a restarted service, a second instance started later); the rows of
    // the processes that ended stay, showing "---".
    void Follow(std::string_view processName, bool on);
    bool Followed(std::string_view processName) const;
    const std::vector<std::string>& FollowedNames() const { return followed_; }

    // One refresh pass over every row, from first to last, then over every
    // followed name (rows for its new processes are appended):
    // - process gone at the look-up, or its identifier now held by a process
    //   that started later: "---" in every figure's cell but the identifier's, no line;
    // - process ending while it is read: "---" and a line of "---";
    // - process that cannot be read: its last figures stay, Status says why;
    // - otherwise new figures and one line. A failed write shows in Status.
    void Refresh();

    // Where later writes of every row go.
    void SetFolder(std::string folder);
    const std::string& Folder() const { return folder_; }

    const std::vector<WatchRow>& Rows() const { return rows_; }
    std::size_t Size() const { return rows_.size(); }
    const std::string& Cell(std::size_t row, int column) const;

    // What the last operation changed.
    const WatchChanges& Changes() const { return changes_; }

    const ProcessTable& Table() const { return table_; }

private:
    std::chrono::system_clock::time_point Now() const;
    void SetCell(std::size_t row, int column, std::string_view text,
                 WatchChanges::CellSet& changed);
    void ShowFigures(std::size_t row, const std::optional<ProcessSample>& figures,
                     WatchChanges::CellSet& changed);
    void Record(WatchRow& row, std::chrono::system_clock::time_point when);
    // Writes the row's line (after a fresh header when append is false) and
    // sets its Status cell to the outcome.
    void LogToFile(std::size_t row, bool append, std::chrono::system_clock::time_point when,
                   WatchChanges::CellSet& changed);
    void Changed(std::size_t row, WatchChanges::CellSet cells);
    // Sets the Status cell and its detail; a new detail counts as a change of
    // the cell.
    void SetStatus(std::size_t row, std::string_view text, std::string detail,
                   WatchChanges::CellSet& changed);
    // Whether the process with this identifier and start time has a row.
    bool Watched(std::int32_t id, std::uint64_t startTime) const;
    // Appends the row of a process with a fresh log.
    void AppendRow(const Process& process, const ProcessSample& sample);
    // Appends rows for the processes of a followed name that have none.
    void AddFollowed(const std::string& processName);

    // A process the user removed from the list.
    struct Removed {
        std::string name;
        std::int32_t id = 0;
        std::uint64_t startTime = 0;
    };

    ProcessTable table_;
    std::string folder_;
    Clock clock_;
    std::vector<WatchRow> rows_;
    std::vector<std::string> followed_;
    // Removed while running; forgotten once a pass over their followed name
    // finds them ended.
    std::vector<Removed> removed_;
    WatchChanges changes_;
    std::uint64_t nextKey_ = 1;
};

} // namespace Velkaro
