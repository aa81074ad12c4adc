#pragma once

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <functional>

#include "platform/ui/Grid.h"

// What assistive technology (a screen reader over AT-SPI) sees of a TStringGrid: a table whose
// column headers are the fixed rows' cells, whose rows are the data rows up to the row count
// and whose current cell and selection are the grid's. Texts kept past the row or column
// count are not part of it.
//
// Coordinates: the table interface counts data rows and columns from 0, past the fixed
// ones; children are every cell within the counts, fixed ones included, row by row.
class TGridAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit TGridAccessible(TStringGrid* grid);
    ~TGridAccessible() override;

    // Index of a cell among the children, -1 outside the counts.
    static int childIndex(const TStringGrid& grid, int col, int row);

    TStringGrid* grid() const;
    // The interface of the cell at grid coordinates (fixed rows and columns included); the same
    // one each time for the same cell, nullptr outside the counts.
    QAccessibleInterface* gridCell(int col, int row) const;

    QAccessible::Role role() const override { return QAccessible::Table; }
    QAccessible::State state() const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override;
    int columnCount() const override;
    int rowCount() const override;
    int selectedCellCount() const override;
    QList<QAccessibleInterface*> selectedCells() const override;
    int selectedColumnCount() const override;
    int selectedRowCount() const override;
    QList<int> selectedColumns() const override;
    QList<int> selectedRows() const override;
    QString columnDescription(int column) const override;
    QString rowDescription(int row) const override;
    bool isColumnSelected(int column) const override;
    bool isRowSelected(int row) const override;
    // Selecting a row makes it the current row, as a click does; the grid always has one
    // selected row, so nothing can be unselected.
    bool selectRow(int row) override;
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent* event) override;

private:
    // Cells are made when first asked for and kept while they are within the counts, so an
    // assistive technology holding one keeps talking to the same object.
    mutable QHash<quint64, QAccessible::Id> cells_;
};

// One cell of a TStringGrid. A data cell is a table cell; a fixed one is a column header
// (fixed rows) or a row header (fixed columns).
class TGridCellAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    TGridCellAccessible(TStringGrid* grid, int col, int row);

    int gridCol() const { return col_; }
    int gridRow() const { return row_; }
    bool isHeader() const;

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    bool isSelected() const override;
    QList<QAccessibleInterface*> columnHeaderCells() const override;
    QList<QAccessibleInterface*> rowHeaderCells() const override;
    int columnIndex() const override;
    int rowIndex() const override;
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override;

private:
    TGridAccessible* tableInterface() const;

    QPointer<TStringGrid> grid_;
    int col_;
    int row_;
};

// Tells assistive technology what changed in a grid, through Qt's accessibility events: the
// current cell (a focus event on it while the grid has the focus), the cells whose selection
// changed, and rows added, removed or rewritten. Changes to the rows are gathered and told
// once per turn of the event loop, so loading thousands of rows costs one event. Nothing is
// done while no assistive technology listens.
class GridAccessibleEvents {
public:
    explicit GridAccessibleEvents(TStringGrid& grid) : grid_(grid) {}

    // Also hands every event to `sink`, and works as if an assistive technology listened;
    // how a test sees the events where no screen reader runs.
    using Sink = std::function<void(QAccessibleEvent*)>;
    void setSink(Sink sink) { sink_ = std::move(sink); }

    // Where the current cell and the selection are; taken before a change, passed to moved().
    struct Place {
        int row = 0;
        int col = 0;
        TGridRect selection;
    };
    Place place() const;
    void moved(const Place& before);
    void rowCountChanged(int before);
    void cellChanged(int col, int row);
    // The grid took the focus: the current cell follows, after the grid's own focus event.
    void focusIn();

private:
    bool listening() const;
    void send(QAccessibleEvent& event);
    void focusCurrent();
    void schedule();
    void flush();

    TStringGrid& grid_;
    Sink sink_;
    bool scheduled_ = false;
    int rowCountBefore_ = -1;  // -1: unchanged since the last report
    int firstChanged_ = -1;    // rows whose texts changed, -1 when none
    int lastChanged_ = -1;
};

// Makes every TStringGrid answer as a table and every form as a window; safe to call more
// than once. The application object calls it.
void installAccessibility();
