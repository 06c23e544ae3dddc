#include "WatchList.h"

#include "procinfo/LogFile.h"

#include <algorithm>
#include <functional>

namespace Velkaro {

namespace {

double Seconds(std::chrono::system_clock::time_point when) {
    return std::chrono::duration<double>(when.time_since_epoch()).count();
}

} // namespace

WatchList::WatchList(ProcessTable table, std::string folder, Clock clock)
    : table_(std::move(table)), folder_(std::move(folder)), clock_(std::move(clock)) {}

std::chrono::system_clock::time_point WatchList::Now() const {
    return clock_ ? clock_() : std::chrono::system_clock::now();
}

const std::string& WatchList::Cell(std::size_t row, int column) const {
    return rows_.at(row).cells.at(static_cast<std::size_t>(column));
}

void WatchList::SetCell(std::size_t row, int column, std::string_view text,
                        WatchChanges::CellSet& changed) {
    std::string& cell = rows_[row].cells[static_cast<std::size_t>(column)];
    if (cell == text) return;
    cell.assign(text);
    changed.set(static_cast<std::size_t>(column));
}

void WatchList::ShowFigures(std::size_t row, const std::optional<ProcessSample>& figures,
                            WatchChanges::CellSet& changed) {
    rows_[row].figures = figures;
    // The identifier stays: it is how the row finds its process again.
    for (std::size_t i = 0; i < SampleFigureCount; ++i) {
        if (Figures[i].kind == FigureKind::Identifier) continue;
        SetCell(row, static_cast<int>(FigureColumn(i)),
                figures ? FigureText(*figures, Figures[i]) : std::string(GoneText), changed);
    }
}

void WatchList::Record(WatchRow& row, std::chrono::system_clock::time_point when) {
    // A process that stays gone adds nothing: the point where it went is kept.
    const auto& points = row.history.Points();
    if (!row.figures && !points.empty() && points.back().gone) return;
    HistoryPoint point;
    point.time = Seconds(when);
    point.gone = !row.figures;
    if (row.figures) {
        const ProcessSample& sample = *row.figures;
        point.priority = sample.Priority;
        point.figures = sample;
    }
    row.history.Add(point);
}

void WatchList::LogToFile(std::size_t row, bool append, std::chrono::system_clock::time_point when,
                          WatchChanges::CellSet& changed) {
    WatchRow& watched = rows_[row];
    const std::string path = LogFile::JoinPath(folder_, watched.logName);
    std::error_code error;
    if (!append) {
        error = LogFile::DeleteIfPresent(path);
        if (!error) error = LogFile::AppendText(path, WatchLogHeader());
    }
    if (!error) {
        const ProcessSample* sample = watched.figures ? &*watched.figures : nullptr;
        error = LogFile::AppendText(
            path, LogLine(TimeStampText(std::chrono::system_clock::to_time_t(when)), watched.name,
                          watched.id, sample));
    }
    SetStatus(row, error ? LogErrorText(path) : std::string(),
              error ? error.message() : std::string(), changed);
}

void WatchList::SetStatus(std::size_t row, std::string_view text, std::string detail,
                          WatchChanges::CellSet& changed) {
    SetCell(row, StatusColumn, text, changed);
    std::string& current = rows_[row].statusDetail;
    if (current == detail) return;
    current = std::move(detail);
    changed.set(static_cast<std::size_t>(StatusColumn));
}

bool WatchList::Watched(std::int32_t id, std::uint64_t startTime) const {
    return std::any_of(rows_.begin(), rows_.end(), [&](const WatchRow& row) {
        return row.id == id && row.startTime == startTime;
    });
}

void WatchList::Changed(std::size_t row, WatchChanges::CellSet cells) {
    if (cells.any()) changes_.cells.emplace_back(row, cells);
}

void WatchList::AppendRow(const Process& process, const ProcessSample& sample) {
    const auto when = Now();
    WatchRow row;
    row.key = nextKey_++;
    row.name = process.Name;
    row.id = process.Id;
    row.startTime = sample.StartTime;
    row.cells[0] = process.Name;
    row.cells[FigureColumn(IdFigure)] = ToText(process.Id);
    // A listed row of an earlier process with this name and identifier keeps
    // its log: this one writes beside it.
    for (int instance = 1; row.logName.empty(); ++instance) {
        std::string name = LogFileName(row.name, row.cells[FigureColumn(IdFigure)], instance);
        const bool taken = std::any_of(rows_.begin(), rows_.end(), [&](const WatchRow& other) {
            return other.logName == name;
        });
        if (!taken) row.logName = std::move(name);
    }
    rows_.push_back(std::move(row));
    const std::size_t place = rows_.size() - 1;
    WatchChanges::CellSet changed;
    ShowFigures(place, sample, changed);
    Record(rows_[place], when);
    LogToFile(place, false, when, changed);
    ++changes_.appended;
}

bool WatchList::Add(std::string_view processName) {
    changes_ = {};
    const auto processes = table_.GetProcessesByName(processName);
    if (!processes) return false;
    for (const Process& process : *processes) {
        const auto sample = table_.ReadSample(process);
        if (!sample) return false; // rows added so far stay
        // A process watched already keeps its one row, and its log its lines.
        if (Watched(process.Id, sample->StartTime)) continue;
        AppendRow(process, *sample);
    }
    return true;
}

void WatchList::Remove(std::vector<std::size_t> rows) {
    changes_ = {};
    std::sort(rows.begin(), rows.end(), std::greater<>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (const std::size_t row : rows) {
        if (row >= rows_.size()) continue;
        const WatchRow& gone = rows_[row];
        if (gone.figures) removed_.push_back({gone.name, gone.id, gone.startTime});
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(row));
        changes_.removed.push_back(row);
    }
    // A name followed without a row would go on adding rows out of sight.
    std::erase_if(followed_, [this](const std::string& name) {
        return std::none_of(rows_.begin(), rows_.end(),
                            [&](const WatchRow& row) { return SameProcessName(row.name, name); });
    });
}

void WatchList::Follow(std::string_view processName, bool on) {
    changes_ = {};
    if (processName.empty() || on == Followed(processName)) return;
    if (on) {
        followed_.emplace_back(processName);
        return;
    }
    std::erase_if(followed_,
                  [&](const std::string& name) { return SameProcessName(name, processName); });
}

bool WatchList::Followed(std::string_view processName) const {
    return std::any_of(followed_.begin(), followed_.end(),
                       [&](const std::string& name) { return SameProcessName(name, processName); });
}

void WatchList::AddFollowed(const std::string& processName) {
    const auto processes = table_.GetProcessesByName(processName);
    if (!processes) return; // the next pass looks again
    // The processes the user removed are forgotten once they have ended.
    std::erase_if(removed_, [&](const Removed& process) {
        return SameProcessName(process.name, processName) &&
               std::none_of(processes->begin(), processes->end(),
                            [&](const Process& running) { return running.Id == process.id; });
    });
    for (const Process& process : *processes) {
        // A row refreshed in this pass with figures is this very process: its
        // start time was just compared.
        const bool live = std::any_of(rows_.begin(), rows_.end(), [&](const WatchRow& row) {
            return row.id == process.Id && row.figures;
        });
        if (live) continue;
        const auto sample = table_.ReadSample(process);
        if (!sample) continue; // gone, or unreadable for now: the next pass looks again
        if (Watched(process.Id, sample->StartTime)) continue;
        const bool removed = std::any_of(removed_.begin(), removed_.end(), [&](const Removed& r) {
            return r.id == process.Id && r.startTime == sample->StartTime;
        });
        if (removed) continue;
        AppendRow(process, *sample);
    }
}

void WatchList::Refresh() {
    changes_ = {};
    for (std::size_t place = 0; place < rows_.size(); ++place) {
        WatchChanges::CellSet changed;
        WatchRow& row = rows_[place];
        const auto process = table_.GetProcessInfo(row.name, row.id);
        const auto when = Now();
        if (!process) {
            ShowFigures(place, std::nullopt, changed);
            Record(rows_[place], when);
            Changed(place, changed);
            continue;
        }
        const auto sample = table_.ReadSample(*process);
        if (sample && sample->StartTime != row.startTime) {
            // The identifier now belongs to a process that started later: the
            // row's own process is gone, and nothing of the other is shown or
            // written.
            ShowFigures(place, std::nullopt, changed);
            Record(rows_[place], when);
            Changed(place, changed);
            continue;
        }
        if (sample) {
            ShowFigures(place, *sample, changed);
        } else if (sample.failure().kind == FailureKind::Ended) {
            ShowFigures(place, std::nullopt, changed);
        } else {
            // There but unreadable: the last figures stay, Status says why.
            SetStatus(place, sample.failure().message, std::string(), changed);
            Changed(place, changed);
            continue;
        }
        Record(rows_[place], when);
        LogToFile(place, true, when, changed);
        Changed(place, changed);
    }
    // Copied: a name is followed for the whole pass.
    const std::vector<std::string> followed = followed_;
    for (const std::string& name : followed)
        AddFollowed(name);
}

void WatchList::SetFolder(std::string folder) {
    changes_ = {};
    folder_ = std::move(folder);
}

} // namespace Velkaro
