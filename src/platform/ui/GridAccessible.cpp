/*
 * Exposes TStringGrid to assistive technology through Qt's accessibility framework. A factory maps
 * widget class names to interfaces. The table interface makes every cell within the counts a child
 * and shifts data cells by the fixed counts for table coordinates. Cell interfaces are made on
 * demand, registered with QAccessible and cached by a packed key, so the same object answers each
 * time until modelChange drops those outside the counts. GridAccessibleEvents compares a Place
 * taken before a move with the grid's state now to send selection and focus events, and it gathers
 * row-count and text changes into one queued flush.
 */
#include "platform/ui/GridAccessible.h"

#include <algorithm>

#include "platform/ui/Form.h"
#include "platform/ui/GaugeAccessible.h"

namespace {

// Row goes in the high 32 bits and column in the low ones; col 3, row 2 gives 0x0000000200000003.
// modelChange splits keys back the same way. Only coordinates that passed childIndex are packed,
// so they are never negative.
quint64 cellKey(int col, int row) {
    return (quint64(quint32(row)) << 32) | quint32(col);
}

// More selection changes than this at once are told as one change within the table.
constexpr int kCellEventsAtMost = 64;

// The static_casts rely on className naming the object's class. A nullptr return lets Qt fall back
// to its own interfaces for every other class.
QAccessibleInterface* accessibleFactory(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType())
        return nullptr;
    if (className == QLatin1String("TGauge"))
        return new TGaugeAccessible(static_cast<TGauge*>(object));
    if (className == QLatin1String("TStringGrid"))
        return new TGridAccessible(static_cast<TStringGrid*>(object));
    // A form is a window to a screen reader, which then says its title when it opens.
    if (className == QLatin1String("TForm"))
        return new QAccessibleWidget(static_cast<TForm*>(object), QAccessible::Window);
    return nullptr;
}

// A cell counts as selected when its row lies in the Place's selection rows and, without
// goRowSelect, it is also the Place's current column. The grid's current options are used for both
// the old and the new Place.
bool selectedAt(const TStringGrid& grid, const GridAccessibleEvents::Place& place, int col,
                int row) {
    return row >= place.selection.Top && row <= place.selection.Bottom &&
           ((grid.Options() & goRowSelect) || col == place.col);
}

}  // namespace

void installAccessibility() {
    // Qt keeps a factory once, however often it is installed.
    QAccessible::installFactory(accessibleFactory);
}

// ---- table ----

TGridAccessible::TGridAccessible(TStringGrid* grid) : QAccessibleWidget(grid, QAccessible::Table) {}

// Each cached id is removed from Qt's registry, which deletes the cell interface registered under
// it.
TGridAccessible::~TGridAccessible() {
    for (QAccessible::Id id : std::as_const(cells_))
        QAccessible::deleteAccessibleInterface(id);
}

// Row-major numbering: with 5 columns, col 2, row 3 gives 3*5+2 = 17. The same numbering is used
// by child() and by the SelectionAdd, SelectionRemove and Focus events.
int TGridAccessible::childIndex(const TStringGrid& grid, int col, int row) {
    if (col < 0 || row < 0 || col >= grid.ColCount() || row >= grid.RowCount())
        return -1;
    return row * grid.ColCount() + col;
}

TStringGrid* TGridAccessible::grid() const {
    return static_cast<TStringGrid*>(object());
}

// A cached id is reused only while the registry still holds its interface. Otherwise a new cell is
// registered and insert overwrites the stale id. The cache is mutable, so this const method can
// fill it.
QAccessibleInterface* TGridAccessible::gridCell(int col, int row) const {
    if (childIndex(*grid(), col, row) < 0)
        return nullptr;
    const quint64 key = cellKey(col, row);
    const auto found = cells_.constFind(key);
    if (found != cells_.constEnd()) {
        if (QAccessibleInterface* cell = QAccessible::accessibleInterface(*found))
            return cell;
    }
    auto* cell = new TGridCellAccessible(grid(), col, row);
    cells_.insert(key, QAccessible::registerAccessibleInterface(cell));
    return cell;
}

// extSelectable is set under the same condition as the grid's rangeSelect(): range select together
// with row select.
QAccessible::State TGridAccessible::state() const {
    QAccessible::State s = QAccessibleWidget::state();
    const TGridOptions options = grid()->Options();
    if ((options & goRangeSelect) && (options & goRowSelect))
        s.extSelectable = true;
    return s;
}

int TGridAccessible::childCount() const {
    return grid()->RowCount() * grid()->ColCount();
}

// The index is decoded row-major. The cols check keeps the division and modulo away from zero
// columns.
QAccessibleInterface* TGridAccessible::child(int index) const {
    const int cols = grid()->ColCount();
    if (index < 0 || index >= childCount() || cols <= 0)
        return nullptr;
    return gridCell(index % cols, index / cols);
}

// Only cells whose table() is this interface are accepted. Cells from another grid, or other
// interface types, give -1.
int TGridAccessible::indexOfChild(const QAccessibleInterface* child) const {
    const auto* cell = dynamic_cast<const TGridCellAccessible*>(child);
    if (!cell || cell->table() != this)
        return -1;
    return childIndex(*grid(), cell->gridCol(), cell->gridRow());
}

// Qt passes screen coordinates, so they are mapped into the viewport first. Outside every cell,
// MouseToCell leaves -1 and gridCell returns nullptr.
QAccessibleInterface* TGridAccessible::childAt(int x, int y) const {
    const QPoint at = grid()->viewport()->mapFromGlobal(QPoint(x, y));
    int col = -1;
    int row = -1;
    grid()->MouseToCell(at.x(), at.y(), col, row);
    return gridCell(col, row);
}

QAccessibleInterface* TGridAccessible::focusChild() const {
    if (!grid()->hasFocus())
        return nullptr;
    return gridCell(grid()->Col(), grid()->Row());
}

void* TGridAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TableInterface)
        return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

// Table coordinates skip the fixed rows and columns. With one fixed row and one fixed column,
// cellAt(0, 0) is grid cell (1, 1).
QAccessibleInterface* TGridAccessible::cellAt(int row, int column) const {
    if (row < 0 || column < 0 || row >= rowCount() || column >= columnCount())
        return nullptr;
    return gridCell(column + grid()->FixedCols(), row + grid()->FixedRows());
}

int TGridAccessible::columnCount() const {
    return std::max(0, grid()->ColCount() - grid()->FixedCols());
}

int TGridAccessible::rowCount() const {
    return std::max(0, grid()->RowCount() - grid()->FixedRows());
}

// Rows are walked from the later of the selection's top and the first data row. Each data column
// is kept when CellState marks it gdSelected, so this list agrees with what the painter draws as
// selected.
QList<QAccessibleInterface*> TGridAccessible::selectedCells() const {
    QList<QAccessibleInterface*> cells;
    const TStringGrid& g = *grid();
    const TGridRect selection = g.Selection();
    for (int row = std::max(selection.Top, g.FixedRows()); row <= selection.Bottom; ++row) {
        for (int col = g.FixedCols(); col < g.ColCount(); ++col) {
            if (g.CellState(col, row) & gdSelected)
                cells << gridCell(col, row);
        }
    }
    return cells;
}

int TGridAccessible::selectedCellCount() const {
    return static_cast<int>(selectedCells().size());
}

// Rows are reported only under goRowSelect, converted to table rows. With one fixed row, grid rows
// 3..4 become 2 and 3.
QList<int> TGridAccessible::selectedRows() const {
    QList<int> rows;
    const TStringGrid& g = *grid();
    if (!(g.Options() & goRowSelect))
        return rows;
    const TGridRect selection = g.Selection();
    for (int row = std::max(selection.Top, g.FixedRows()); row <= selection.Bottom; ++row)
        rows << row - g.FixedRows();
    return rows;
}

int TGridAccessible::selectedRowCount() const {
    return static_cast<int>(selectedRows().size());
}

QList<int> TGridAccessible::selectedColumns() const {
    return {};
}

int TGridAccessible::selectedColumnCount() const {
    return 0;
}

// The texts of all fixed rows in that column are joined with spaces; two fixed rows "Date" and
// "Time" give "Date Time". With no fixed rows the result is empty.
QString TGridAccessible::columnDescription(int column) const {
    QStringList captions;
    for (int row = 0; row < grid()->FixedRows(); ++row)
        captions << grid()->Cells(column + grid()->FixedCols(), row);
    return captions.join(QLatin1Char(' '));
}

// The same as columnDescription, across the fixed columns of the row.
QString TGridAccessible::rowDescription(int row) const {
    QStringList captions;
    for (int col = 0; col < grid()->FixedCols(); ++col)
        captions << grid()->Cells(col, row + grid()->FixedRows());
    return captions.join(QLatin1Char(' '));
}

bool TGridAccessible::isColumnSelected(int) const {
    return false;
}

bool TGridAccessible::isRowSelected(int row) const {
    return selectedRows().contains(row);
}

bool TGridAccessible::selectRow(int) {
    // The current row is moved with the keyboard or the mouse, whose handlers the window
    // relies on (the notice list shows the notice of its row); a bare selection would not
    // run them.
    return false;
}

// The event's row and column ranges are not read. Only the current counts decide which cached
// cells are deleted.
void TGridAccessible::modelChange(QAccessibleTableModelChangeEvent*) {
    // Cells past the counts are gone; the others stay, their texts read afresh.
    for (auto it = cells_.begin(); it != cells_.end();) {
        const int col = int(quint32(it.key()));
        const int row = int(it.key() >> 32);
        if (childIndex(*grid(), col, row) < 0) {
            QAccessible::deleteAccessibleInterface(*it);
            it = cells_.erase(it);
        } else {
            ++it;
        }
    }
}

// ---- cell ----

TGridCellAccessible::TGridCellAccessible(TStringGrid* grid, int col, int row)
    : grid_(grid), col_(col), row_(row) {}

// Any cell in a fixed row or a fixed column is a header. A cell whose grid is gone is not.
bool TGridCellAccessible::isHeader() const {
    return grid_ && (row_ < grid_->FixedRows() || col_ < grid_->FixedCols());
}

// A cell stays valid only while its grid exists and its coordinates are within the current counts.
bool TGridCellAccessible::isValid() const {
    return grid_ && TGridAccessible::childIndex(*grid_, col_, row_) >= 0;
}

QWindow* TGridCellAccessible::window() const {
    return grid_ ? grid_->window()->windowHandle() : nullptr;
}

TGridAccessible* TGridCellAccessible::tableInterface() const {
    return grid_ ? dynamic_cast<TGridAccessible*>(QAccessible::queryAccessibleInterface(grid_))
                 : nullptr;
}

QAccessibleInterface* TGridCellAccessible::parent() const {
    return tableInterface();
}

QAccessibleInterface* TGridCellAccessible::table() const {
    return tableInterface();
}

// Only the Name text is answered, and it is the cell's text as stored in the grid.
QString TGridCellAccessible::text(QAccessible::Text t) const {
    if (!grid_ || t != QAccessible::Name)
        return {};
    return grid_->Cells(col_, row_);
}

// The result is in global screen coordinates. It is empty when the cell is scrolled out of view or
// no longer within the counts.
QRect TGridCellAccessible::rect() const {
    if (!isValid())
        return {};
    const QRect cell = grid_->CellRect(col_, row_);
    if (cell.isEmpty())
        return {};
    return QRect(grid_->viewport()->mapToGlobal(cell.topLeft()), cell.size());
}

QAccessible::Role TGridCellAccessible::role() const {
    if (grid_ && row_ < grid_->FixedRows())
        return QAccessible::ColumnHeader;
    if (grid_ && col_ < grid_->FixedCols())
        return QAccessible::RowHeader;
    return QAccessible::Cell;
}

// Header cells get only the invisible and offscreen flags. Selection and focus flags are reserved
// for data cells.
QAccessible::State TGridCellAccessible::state() const {
    QAccessible::State s;
    if (!isValid()) {
        s.invalid = true;
        return s;
    }
    if (!grid_->isVisible())
        s.invisible = true;
    if (grid_->CellRect(col_, row_).isEmpty())
        s.offscreen = true;
    if (isHeader())
        return s;
    s.selectable = true;
    s.focusable = true;
    s.selected = isSelected();
    s.focused = grid_->hasFocus() && col_ == grid_->Col() && row_ == grid_->Row();
    return s;
}

// Header cells offer no table-cell interface and no other interface type.
void* TGridCellAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TableCellInterface && !isHeader())
        return static_cast<QAccessibleTableCellInterface*>(this);
    return nullptr;
}

bool TGridCellAccessible::isSelected() const {
    return isValid() && !isHeader() && (grid_->CellState(col_, row_) & gdSelected);
}

// The column headers are the fixed-row cells in the same column. The list is empty when the table
// interface is not found.
QList<QAccessibleInterface*> TGridCellAccessible::columnHeaderCells() const {
    QList<QAccessibleInterface*> headers;
    if (TGridAccessible* t = tableInterface()) {
        for (int row = 0; row < grid_->FixedRows(); ++row)
            headers << t->gridCell(col_, row);
    }
    return headers;
}

QList<QAccessibleInterface*> TGridCellAccessible::rowHeaderCells() const {
    QList<QAccessibleInterface*> headers;
    if (TGridAccessible* t = tableInterface()) {
        for (int col = 0; col < grid_->FixedCols(); ++col)
            headers << t->gridCell(col, row_);
    }
    return headers;
}

// Header cells give negative indexes here, since the fixed counts are subtracted.
int TGridCellAccessible::columnIndex() const {
    return grid_ ? col_ - grid_->FixedCols() : -1;
}

int TGridCellAccessible::rowIndex() const {
    return grid_ ? row_ - grid_->FixedRows() : -1;
}

// ---- events ----

bool GridAccessibleEvents::listening() const {
    // A sink counts as a listener even when no assistive technology is active.
    return sink_ || QAccessible::isActive();
}

// Qt gets the event first; the sink sees the same event object afterwards.
void GridAccessibleEvents::send(QAccessibleEvent& event) {
    QAccessible::updateAccessibility(&event);
    if (sink_)
        sink_(&event);
}

GridAccessibleEvents::Place GridAccessibleEvents::place() const {
    return Place{grid_.Row(), grid_.Col(), grid_.Selection()};
}

// Only rows in the union of the two selections, clamped to data rows, are compared. The loop stops
// once kCellEventsAtMost is exceeded: a 100-row range of one data column gives one
// SelectionWithin, not 100 events.
void GridAccessibleEvents::moved(const Place& before) {
    if (!listening())
        return;
    const Place after = place();
    // The cells whose selection changed, within the rows either selection covers.
    QList<std::pair<int, bool>> changed;  // child index, selected now
    const int top =
        std::max(std::min(before.selection.Top, after.selection.Top), grid_.FixedRows());
    const int bottom =
        std::min(std::max(before.selection.Bottom, after.selection.Bottom), grid_.RowCount() - 1);
    for (int row = top; row <= bottom && changed.size() <= kCellEventsAtMost; ++row) {
        for (int col = grid_.FixedCols(); col < grid_.ColCount(); ++col) {
            const bool was = selectedAt(grid_, before, col, row);
            const bool is = selectedAt(grid_, after, col, row);
            if (was != is)
                changed.append({TGridAccessible::childIndex(grid_, col, row), is});
        }
    }
    if (changed.size() > kCellEventsAtMost) {
        QAccessibleEvent within(&grid_, QAccessible::SelectionWithin);
        send(within);
    } else {
        for (const auto& [index, selected] : changed) {
            QAccessibleEvent event(
                &grid_, selected ? QAccessible::SelectionAdd : QAccessible::SelectionRemove);
            event.setChild(index);
            send(event);
        }
    }
    if (after.row != before.row || after.col != before.col)
        focusCurrent();
}

// Only the first count of a burst is kept, so the flush compares the oldest count with the count
// at flush time.
void GridAccessibleEvents::rowCountChanged(int before) {
    if (!listening())
        return;
    if (rowCountBefore_ < 0)
        rowCountBefore_ = before;
    schedule();
}

// Only the span from the lowest to the highest changed row is tracked; the rows between them are
// reported as changed as well.
void GridAccessibleEvents::cellChanged(int col, int row) {
    if (!listening() || col >= grid_.ColCount() || row >= grid_.RowCount())
        return;
    firstChanged_ = firstChanged_ < 0 ? row : std::min(firstChanged_, row);
    lastChanged_ = std::max(lastChanged_, row);
    schedule();
}

// The queued call runs focusCurrent after the current event has been handled.
void GridAccessibleEvents::focusIn() {
    if (!listening())
        return;
    QMetaObject::invokeMethod(
        &grid_, [this] { focusCurrent(); }, Qt::QueuedConnection);
}

void GridAccessibleEvents::focusCurrent() {
    if (!listening() || !grid_.hasFocus())
        return;
    const int index = TGridAccessible::childIndex(grid_, grid_.Col(), grid_.Row());
    if (index < 0)
        return;
    QAccessibleEvent event(&grid_, QAccessible::Focus);
    event.setChild(index);
    send(event);
}

// At most one flush is queued at a time. Later changes before it runs only widen the gathered
// state.
void GridAccessibleEvents::schedule() {
    if (scheduled_)
        return;
    scheduled_ = true;
    QMetaObject::invokeMethod(
        &grid_, [this] { flush(); }, Qt::QueuedConnection);
}

// The gathered state is reset before the listening check, so a burst dropped while nobody listened
// is not reported later.
void GridAccessibleEvents::flush() {
    scheduled_ = false;
    const int before = rowCountBefore_;
    const int first = firstChanged_;
    const int last = lastChanged_;
    rowCountBefore_ = firstChanged_ = lastChanged_ = -1;
    if (!listening())
        return;
    const int fixed = grid_.FixedRows();
    const int now = grid_.RowCount();
    const int lastCol = std::max(0, grid_.ColCount() - grid_.FixedCols() - 1);
    // With one fixed row, going from 5 rows to 8 reports RowsInserted for table rows 4..6 (grid
    // rows 5..7). Going from 8 to 5 reports the same rows as removed.
    if (before >= 0 && before != now) {
        QAccessibleTableModelChangeEvent rows(
            &grid_, now > before ? QAccessibleTableModelChangeEvent::RowsInserted
                                 : QAccessibleTableModelChangeEvent::RowsRemoved);
        rows.setFirstRow(std::max(0, std::min(before, now) - fixed));
        rows.setLastRow(std::max(0, std::max(before, now) - fixed - 1));
        rows.setFirstColumn(0);
        rows.setLastColumn(lastCol);
        send(rows);
    }
    // The changed span is clamped to data rows that still exist. Nothing is sent when the changes
    // fall only on fixed rows or on rows removed since.
    if (first >= 0 && std::min(last, now - 1) >= std::max(first, fixed)) {
        QAccessibleTableModelChangeEvent data(&grid_,
                                              QAccessibleTableModelChangeEvent::DataChanged);
        data.setFirstRow(std::max(first, fixed) - fixed);
        data.setLastRow(std::min(last, now - 1) - fixed);
        data.setFirstColumn(0);
        data.setLastColumn(lastCol);
        send(data);
    }
    // The current cell may now show another row: say it again.
    focusCurrent();
}
