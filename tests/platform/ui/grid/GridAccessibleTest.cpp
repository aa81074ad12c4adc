#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <utility>

#include "ListGrid.h"
#include "platform/ui/Grid.h"
#include "platform/ui/GridAccessible.h"

namespace {

QAccessibleTableInterface* tableOf(ListGrid& l) {
    return QAccessible::queryAccessibleInterface(&l.grid)->tableInterface();
}

QString nameOf(QAccessibleInterface* iface) {
    return iface ? iface->text(QAccessible::Name) : QStringLiteral("<none>");
}

// What a screen reader reads of a table, row by row: "caption: text" per cell.
QStringList readTable(QAccessibleTableInterface* t) {
    QStringList rows;
    for (int r = 0; r < t->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < t->columnCount(); ++c) {
            QAccessibleInterface* cell = t->cellAt(r, c);
            const auto headers = cell->tableCellInterface()->columnHeaderCells();
            cells << nameOf(headers.value(0)) + ": " + nameOf(cell);
        }
        rows << cells.join(", ");
    }
    return rows;
}

// Records the accessibility events a grid sends while it lives.
class EventLog {
public:
    explicit EventLog(TStringGrid& grid) : grid_(grid) {
        grid.accessibleEvents().setSink([this](QAccessibleEvent* e) { record(e); });
    }
    ~EventLog() { grid_.accessibleEvents().setSink({}); }
    struct Event {
        QAccessible::Event type;
        QString cell;  // the child's name, or the table change as "<type> rows a-b"
        bool operator==(const Event&) const = default;
    };
    // The events so far, once pending changes have been told.
    QList<Event> take() {
        QCoreApplication::processEvents();
        return std::exchange(log_, {});
    }

private:
    void record(QAccessibleEvent* event) {
        if (event->type() == QAccessible::TableModelChanged) {
            const auto* change = static_cast<QAccessibleTableModelChangeEvent*>(event);
            log_.append({event->type(), QStringLiteral("%1 rows %2-%3")
                                            .arg(change->modelChangeType())
                                            .arg(change->firstRow())
                                            .arg(change->lastRow())});
        } else {
            log_.append({event->type(), nameOf(event->accessibleInterface())});
        }
    }
    TStringGrid& grid_;
    QList<Event> log_;
};

void PrintTo(const EventLog::Event& e, std::ostream* os) {
    *os << "{" << e.type << ", " << e.cell.toStdString() << "}";
}

using E = EventLog::Event;

TEST(GridAccessible, IsATableOfItsDataRowsWithTheCaptionRowAsColumnHeaders) {
    ListGrid l(4);
    // Texts kept past the counts (a longer list once, a column not shown) are not there.
    l.grid.SetCells(0, 9, "left over");
    l.grid.SetCells(2, 1, "end date");
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(&l.grid);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->role(), QAccessible::Table);
    QAccessibleTableInterface* t = tableOf(l);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->rowCount(), 3);
    EXPECT_EQ(t->columnCount(), 2);
    EXPECT_EQ(readTable(t), (QStringList{"r0c0: r1c0, r0c1: r1c1", "r0c0: r2c0, r0c1: r2c1",
                                         "r0c0: r3c0, r0c1: r3c1"}));
    EXPECT_EQ(t->columnDescription(1), "r0c1");
    EXPECT_EQ(t->cellAt(3, 0), nullptr);
    EXPECT_EQ(t->cellAt(0, 2), nullptr);

    // Children: every cell within the counts, the caption row first, each found at its index.
    ASSERT_EQ(table->childCount(), 8);
    QStringList children;
    for (int i = 0; i < table->childCount(); ++i) {
        QAccessibleInterface* child = table->child(i);
        EXPECT_EQ(table->indexOfChild(child), i);
        EXPECT_EQ(child->parent(), table);
        children << nameOf(child);
    }
    EXPECT_EQ(children,
              (QStringList{"r0c0", "r0c1", "r1c0", "r1c1", "r2c0", "r2c1", "r3c0", "r3c1"}));
    EXPECT_EQ(table->child(0)->role(), QAccessible::ColumnHeader);
    EXPECT_EQ(table->child(2)->role(), QAccessible::Cell);
    EXPECT_EQ(table->child(0)->tableCellInterface(), nullptr);
    EXPECT_EQ(table->child(3)->tableCellInterface()->rowIndex(), 0);
    EXPECT_EQ(table->child(3)->tableCellInterface()->columnIndex(), 1);
    // The same cell is the same object each time it is asked for.
    EXPECT_EQ(t->cellAt(1, 1), table->child(5));

    // Where each cell is on screen, and which one is under a point.
    const QRect onScreen = t->cellAt(1, 0)->rect();
    EXPECT_EQ(onScreen, QRect(l.grid.viewport()->mapToGlobal(l.grid.CellRect(0, 2).topLeft()),
                              l.grid.CellRect(0, 2).size()));
    EXPECT_EQ(table->childAt(onScreen.center().x(), onScreen.center().y()), t->cellAt(1, 0));

    // More rows: the table grows; fewer: the rows past the count are gone again.
    l.grid.SetRowCount(10);
    EXPECT_EQ(t->rowCount(), 9);
    EXPECT_EQ(nameOf(t->cellAt(8, 0)), "left over");
    l.grid.SetRowCount(2);
    EXPECT_EQ(t->rowCount(), 1);
    EXPECT_EQ(table->childCount(), 4);
}

TEST(GridAccessible, CurrentCellAndSelectionAreTheGrids) {
    ListGrid l(8);
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(&l.grid);
    QAccessibleTableInterface* t = tableOf(l);
    l.grid.SetCol(1);
    l.grid.SetRow(3);
    EXPECT_EQ(t->selectedRows(), QList<int>{2});
    EXPECT_EQ(t->selectedRowCount(), 1);
    EXPECT_TRUE(t->isRowSelected(2));
    EXPECT_FALSE(t->isRowSelected(1));
    QStringList selected;
    for (QAccessibleInterface* cell : t->selectedCells())
        selected << nameOf(cell);
    EXPECT_EQ(selected, (QStringList{"r3c0", "r3c1"}));
    EXPECT_TRUE(t->cellAt(2, 0)->state().selected);
    EXPECT_TRUE(t->cellAt(2, 0)->tableCellInterface()->isSelected());
    EXPECT_FALSE(t->cellAt(1, 0)->state().selected);

    // The current cell is focused while the grid has the focus.
    l.grid.clearFocus();
    EXPECT_EQ(table->focusChild(), nullptr);
    EXPECT_FALSE(t->cellAt(2, 1)->state().focused);
    l.grid.activateWindow();
    l.grid.setFocus();
    QCoreApplication::processEvents();
    ASSERT_TRUE(l.grid.hasFocus());
    EXPECT_EQ(table->focusChild(), t->cellAt(2, 1));
    EXPECT_TRUE(t->cellAt(2, 1)->state().focused);
    EXPECT_FALSE(t->cellAt(2, 0)->state().focused);

    // A range of rows, from the keyboard.
    key(l.grid, Qt::Key_Down, Qt::ShiftModifier);
    key(l.grid, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(t->selectedRows(), (QList<int>{2, 3, 4}));
    EXPECT_EQ(table->focusChild(), t->cellAt(4, 1));
    EXPECT_TRUE(table->state().extSelectable);
    // The current row moves with the keyboard and the mouse only.
    EXPECT_FALSE(t->selectRow(0));
    EXPECT_EQ(l.grid.Row(), 5);
}

TEST(GridAccessible, TellsMovesSelectionAndRowChangesAsTheyHappen) {
    ListGrid l(8);
    l.grid.SetCol(1);
    l.grid.activateWindow();
    l.grid.setFocus();
    QCoreApplication::processEvents();
    EventLog events(l.grid);

    // A key move: the row left loses its selection, the new one gains it, its cell is focused.
    key(l.grid, Qt::Key_Down);
    EXPECT_EQ(events.take(), (QList<E>{{QAccessible::SelectionRemove, "r1c0"},
                                       {QAccessible::SelectionRemove, "r1c1"},
                                       {QAccessible::SelectionAdd, "r2c0"},
                                       {QAccessible::SelectionAdd, "r2c1"},
                                       {QAccessible::Focus, "r2c1"}}));
    // Stretching the selection adds rows; the focus goes with the current row.
    key(l.grid, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(events.take(), (QList<E>{{QAccessible::SelectionAdd, "r3c0"},
                                       {QAccessible::SelectionAdd, "r3c1"},
                                       {QAccessible::Focus, "r3c1"}}));
    // A key that moves nothing tells nothing.
    key(l.grid, Qt::Key_Home, Qt::ShiftModifier);
    events.take();
    key(l.grid, Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(events.take(), QList<E>{});

    // A list loaded row by row is one change, told once the load is done; the current cell
    // is said again, as it may show another row now.
    l.grid.SetRowCount(2);
    events.take();
    for (int r = 1; r <= 500; ++r) {
        l.grid.SetCells(0, l.grid.RowCount() - 1, QStringLiteral("new%1").arg(r));
        l.grid.SetRowCount(l.grid.RowCount() + 1);
    }
    l.grid.SetRowCount(l.grid.RowCount() - 1);
    EXPECT_EQ(events.take(), (QList<E>{{QAccessible::TableModelChanged, "2 rows 1-499"},
                                       {QAccessible::TableModelChanged, "1 rows 0-499"},
                                       {QAccessible::Focus, "r1c1"}}));
    // Texts past the row count are not part of the table.
    l.grid.SetCells(0, 700, "hidden");
    EXPECT_EQ(events.take(), QList<E>{});
    // A shorter list.
    l.grid.SetRowCount(3);
    EXPECT_EQ(events.take(), (QList<E>{{QAccessible::TableModelChanged, "4 rows 2-499"},
                                       {QAccessible::Focus, "r1c1"}}));
}

}  // namespace
