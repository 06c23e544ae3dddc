/*
 * Serves the watch list to Qt views as a flat, read-only table, working from its own copy of the
 * cell texts. The constructor fills the copy, and after that only ShowChanges alters it, replaying
 * the list's recorded changes between the signals Qt expects. Row counts and displayed texts come
 * from the copy, so a view never meets a row it has not been told about. Tooltips read the watch
 * list itself.
 */
#include "WatchTableModel.h"

#include "CellText.h"
#include "presenter/WindowRules.h"

#include <algorithm>

namespace Velkaro {

namespace {

QString ToQt(std::string_view text) {
    // The length is passed along because a string_view need not end in a null character.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Does not check the column; both callers have ruled out bad ones first.
Qt::Alignment AlignmentOf(int column) {
    const ColumnSpec& spec = WatchColumns[static_cast<std::size_t>(column)];
    return (spec.alignment == ColumnAlignment::Right ? Qt::AlignRight : Qt::AlignLeft) |
           Qt::AlignVCenter;
}

} // namespace

WatchTableModel::WatchTableModel(const WatchList& watch, QObject* parent)
    : QAbstractTableModel(parent), watch_(watch) {
    rows_.reserve(watch_.Size());
    for (std::size_t row = 0; row < watch_.Size(); ++row)
        rows_.push_back(TextOf(row));
}

WatchTableModel::RowText WatchTableModel::TextOf(std::size_t row) const {
    RowText text;
    for (int column = 0; column < ColumnCount; ++column)
        text[static_cast<std::size_t>(column)] = ToQt(watch_.Cell(row, column));
    return text;
}

int WatchTableModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells have no children; a nonzero count here would make the
    // table look like a tree.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int WatchTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant WatchTableModel::data(const QModelIndex& index, int role) const {
    // Turns away indexes of another model, outside the current counts or with a parent, which
    // keeps the unchecked subscripts below in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const auto row = static_cast<std::size_t>(index.row());
    const auto column = static_cast<std::size_t>(index.column());
    switch (role) {
    case Qt::DisplayRole:
        return rows_[row][column];
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(AlignmentOf(index.column()));
    case Qt::ToolTipRole: {
        // The whole text of the cell, and more (CellText.h); the watch list
        // holds the rows shown once their changes are taken in.
        if (row >= watch_.Size()) return {};
        const WatchRow& watched = watch_.Rows()[row];
        return ToQt(CellToolTip(index.column(), watched.cells[column], watched.statusDetail));
    }
    default:
        return {};
    }
}

QVariant WatchTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: // a caption elided in its column shows whole here
        return ToQt(WatchColumns[static_cast<std::size_t>(section)].caption);
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(AlignmentOf(section));
    default:
        return {};
    }
}

Qt::ItemFlags WatchTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void WatchTableModel::ShowChanges() {
    const WatchChanges& changes = watch_.Changes();
    // Highest first: each place is the same before and after the removals above it.
    for (const std::size_t row : changes.removed) {
        if (row >= rows_.size()) continue;
        const int place = static_cast<int>(row);
        // Qt needs this call before the row leaves the copy, and endRemoveRows after it.
        beginRemoveRows({}, place, place);
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(row));
        endRemoveRows();
    }
    if (changes.appended > 0) {
        const std::size_t first = rows_.size();
        // Counted after the removals: with 5 rows left, 2 appended and 7 in the list, rows 5 and 6
        // are inserted. The minimum keeps TextOf from reading past the list's end.
        const std::size_t end = std::min(watch_.Size(), first + changes.appended);
        if (end > first) {
            beginInsertRows({}, static_cast<int>(first), static_cast<int>(end - 1));
            for (std::size_t row = first; row < end; ++row)
                rows_.push_back(TextOf(row));
            endInsertRows();
        }
    }
    // Comes last because these row numbers index both the copy and the list, which agree only once
    // rows have been removed and appended.
    for (const auto& [row, cells] : changes.cells) {
        if (row >= rows_.size() || row >= watch_.Size()) continue;
        // One signal per run of changed cells in the row.
        int first = -1;
        // Runs one step past the last column, so that a run reaching the edge is signalled too.
        // Changes in columns 1, 2 and 4 give two signals, 1 to 2 and 4 to 4.
        for (int column = 0; column <= ColumnCount; ++column) {
            const bool changed =
                column < ColumnCount && cells.test(static_cast<std::size_t>(column));
            if (changed) {
                rows_[row][static_cast<std::size_t>(column)] = ToQt(watch_.Cell(row, column));
                if (first < 0) first = column;
                continue;
            }
            if (first < 0) continue;
            const int place = static_cast<int>(row);
            emit dataChanged(index(place, first), index(place, column - 1),
                             {Qt::DisplayRole, Qt::ToolTipRole});
            first = -1;
        }
    }
}

} // namespace Velkaro
