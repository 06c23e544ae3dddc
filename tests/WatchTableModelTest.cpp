// The Qt list's model over the watch list: every change reaches the views as
// the smallest signal that says it, checked by Qt's own model tester.
#include "ui/WatchTableModel.h"
#include "FakeProc.h"
#include "TestSupport.h"
#include "watch/WatchList.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace Velkaro {
namespace {

using Test::FakeProc;
using Test::FakeProcess;
using Test::TempDir;

int ColumnOf(std::string_view caption) {
    for (std::size_t i = 0; i < WatchColumns.size(); ++i)
        if (WatchColumns[i].caption == caption) return static_cast<int>(i);
    return -1;
}

class ModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int pid = 10; pid < 14; ++pid)
            proc.Add({.pid = pid, .comm = "app"});
        proc.Add({.pid = 20, .comm = "other"});
    }

    // Every cell the model shows is the watch list's.
    void ExpectSameCells() {
        ASSERT_EQ(static_cast<std::size_t>(model.rowCount()), watch.Size());
        for (int row = 0; row < model.rowCount(); ++row)
            for (int column = 0; column < ColumnCount; ++column)
                EXPECT_EQ(model.index(row, column).data().toString().toStdString(),
                          watch.Cell(static_cast<std::size_t>(row), column))
                    << row << "," << column;
    }

    // Takes in the watch list's last changes and returns the signals they gave.
    struct Signals {
        QList<QList<QVariant>> inserted, removed, changed;
    };
    Signals Show() {
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
        model.ShowChanges();
        EXPECT_EQ(reset.count(), 0);
        EXPECT_EQ(layout.count(), 0);
        return {inserted, removed, changed};
    }

    FakeProc proc;
    TempDir logs;
    WatchList watch{ProcessTable(proc.root()), logs.path()};
    WatchTableModel model{watch};
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(ModelTest, AddedRowsAreOneInsertionAndShowTheWatchListsCells) {
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), ColumnCount);
    ASSERT_TRUE(watch.Add("app"));
    const Signals added = Show();
    ASSERT_EQ(added.inserted.size(), 1);
    EXPECT_EQ(added.inserted[0][1].toInt(), 0);
    EXPECT_EQ(added.inserted[0][2].toInt(), 3);
    EXPECT_TRUE(added.removed.isEmpty());
    EXPECT_TRUE(added.changed.isEmpty());
    ExpectSameCells();

    // Rows of a second Add go after the first.
    ASSERT_TRUE(watch.Add("other"));
    const Signals more = Show();
    ASSERT_EQ(more.inserted.size(), 1);
    EXPECT_EQ(more.inserted[0][1].toInt(), 4);
    EXPECT_EQ(more.inserted[0][2].toInt(), 4);
    ExpectSameCells();

    for (int column = 0; column < ColumnCount; ++column) {
        const auto& spec = WatchColumns[static_cast<std::size_t>(column)];
        EXPECT_EQ(model.headerData(column, Qt::Horizontal).toString().toStdString(), spec.caption);
        EXPECT_EQ(model.headerData(column, Qt::Horizontal, Qt::ToolTipRole),
                  model.headerData(column, Qt::Horizontal));
        const bool right =
            (model.index(0, column).data(Qt::TextAlignmentRole).toInt() & Qt::AlignRight) != 0;
        EXPECT_EQ(right, spec.alignment == ColumnAlignment::Right) << spec.caption;
        EXPECT_FALSE(model.flags(model.index(0, column)) & Qt::ItemIsEditable);
    }
}

TEST_F(ModelTest, ARefreshSignalsOnlyTheCellsThatChanged) {
    ASSERT_TRUE(watch.Add("app"));
    Show();

    // Nothing changed: no signal at all.
    watch.Refresh();
    const Signals still = Show();
    EXPECT_TRUE(still.inserted.isEmpty());
    EXPECT_TRUE(still.removed.isEmpty());
    EXPECT_TRUE(still.changed.isEmpty());

    // One figure of one process: that cell alone.
    const int threads = ColumnOf("Threads");
    ASSERT_GE(threads, 0);
    proc.Write(12, "status", FakeProc::StatusText({.pid = 12, .comm = "app", .threads = 7}));
    proc.Write(12, "stat", FakeProc::StatText({.pid = 12, .comm = "app", .threads = 7}));
    watch.Refresh();
    const Signals one = Show();
    EXPECT_TRUE(one.inserted.isEmpty());
    EXPECT_TRUE(one.removed.isEmpty());
    ASSERT_EQ(one.changed.size(), 1);
    // Rows come in the look-up's order.
    int row = 0;
    while (row < model.rowCount() && model.index(row, ColumnOf("ID")).data().toString() != "12")
        ++row;
    ASSERT_LT(row, model.rowCount());
    const auto topLeft = one.changed[0][0].value<QModelIndex>();
    const auto bottomRight = one.changed[0][1].value<QModelIndex>();
    EXPECT_EQ(topLeft.row(), row);
    EXPECT_EQ(bottomRight.row(), row);
    EXPECT_EQ(topLeft.column(), threads);
    EXPECT_EQ(bottomRight.column(), threads);
    EXPECT_EQ(model.index(row, threads).data().toString(), "7");
    ExpectSameCells();
}

TEST_F(ModelTest, RemovedRowsAreRemovalsThatKeepTheOthersInPlace) {
    ASSERT_TRUE(watch.Add("app"));
    Show();
    ASSERT_TRUE(watch.Add("other"));
    Show();
    const std::string last = watch.Cell(4, 1);

    // Rows apart from each other, given in any order.
    watch.Remove({3, 0, 1});
    const Signals removed = Show();
    EXPECT_EQ(removed.removed.size(), 3);
    EXPECT_TRUE(removed.inserted.isEmpty());
    EXPECT_TRUE(removed.changed.isEmpty());
    ExpectSameCells();
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.index(1, 1).data().toString().toStdString(), last);

    // A process that ends: its row changes or goes, the model following the
    // watch list either way; then the last rows go.
    proc.Remove(20);
    watch.Refresh();
    Show();
    ExpectSameCells();
    watch.Remove({0, 1});
    Show();
    EXPECT_EQ(model.rowCount(), 0);
}

} // namespace
} // namespace Velkaro
