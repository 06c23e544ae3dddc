// The watch list as the Qt list shows it: one row per watched process, one
// column per figure. The model keeps the text of every cell it shows and
// takes in only what the watch list's last operation changed: a removed row
// is one rowsRemoved, appended rows one rowsInserted, and a changed cell one
// dataChanged over the run of changed cells it is in; a row that did not
// change costs nothing.
#pragma once

#include "watch/WatchList.h"

#include <QAbstractTableModel>
#include <QString>

#include <array>
#include <vector>

namespace Velkaro {

class WatchTableModel : public QAbstractTableModel {
public:
    explicit WatchTableModel(const WatchList& watch, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Takes in the watch list's last changes (WatchList::Changes).
    void ShowChanges();

private:
    using RowText = std::array<QString, ColumnCount>;
    RowText TextOf(std::size_t row) const;

    const WatchList& watch_;
    std::vector<RowText> rows_;
};

} // namespace Velkaro
