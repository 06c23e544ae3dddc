// The watch list's table read as the user sees it: rows, cells and captions
// through the list's model.
#pragma once

#include <QAbstractItemModel>
#include <QTableView>
#include <QVariant>

namespace Velkaro {

inline int RowCount(const QTableView& list) {
    return list.model()->rowCount();
}
inline QVariant CellData(const QTableView& list, int row, int column, int role = Qt::DisplayRole) {
    return list.model()->index(row, column).data(role);
}
inline QVariant Caption(const QTableView& list, int column, int role = Qt::DisplayRole) {
    return list.model()->headerData(column, Qt::Horizontal, role);
}

} // namespace Velkaro
