/*
 * Implements a string grid over a scroll area: a sparse table of texts, fixed header rows and
 * columns, a current cell, and, when range selection is on, a row range from anchor_ to extent_.
 * The scroll bars count the scrollable rows and columns past the fixed ones, and topRow_ and
 * leftCol_ follow their values. Layout changes only mark the layout dirty and queue a rebuild, and
 * readers call ensureLayout first. Painting and hit testing go through GridPainter, and handlers
 * run under Application->HandleEvent when there is one. Each move is reported by taking place()
 * before the change and passing it to moved() after.
 */
#include "platform/ui/Grid.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "platform/ui/Application.h"
#include "platform/ui/GridAccessible.h"
#include "platform/ui/GridPainter.h"

// accessibleEvents_ is created in the initializer list, before any setter can report to it. The
// body ends with updateScrollBars so the scroll ranges exist before the first show.
TStringGrid::TStringGrid(QWidget* parent)
    : QAbstractScrollArea(parent),
      accessibleEvents_(std::make_unique<GridAccessibleEvents>(*this)) {
    setFocusPolicy(Qt::StrongFocus);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    // With WA_OpaquePaintEvent and no auto-fill, Qt erases nothing first, so paintEvent must cover
    // every pixel of the rect it is given.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAutoFillBackground(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Typed text, Korean included, reaches OnKeyPress through the input method.
    setAttribute(Qt::WA_InputMethodEnabled);
    // The single-shot timer collapses a multi-row selection after a click on it, unless a
    // double-click stops it first.
    collapseTimer_.setSingleShot(true);
    connect(&collapseTimer_, &QTimer::timeout, this, [this] { collapseSelection(); });
    updateScrollBars();
}

TStringGrid::~TStringGrid() = default;

// Cells beyond the stored table read as empty strings, because storage is ragged and each row is
// only as long as its highest set column.
QString TStringGrid::Cells(int ACol, int ARow) const {
    if (ARow < 0 || ACol < 0 || static_cast<size_t>(ARow) >= cells_.size())
        return {};
    const auto& row = cells_[static_cast<size_t>(ARow)];
    if (static_cast<size_t>(ACol) >= row.size())
        return {};
    return row[static_cast<size_t>(ACol)];
}

void TStringGrid::SetCells(int ACol, int ARow, const QString& Value) {
    if (ARow < 0 || ACol < 0)
        return;
    const auto r = static_cast<size_t>(ARow);
    const auto c = static_cast<size_t>(ACol);
    // Writing an empty string outside the stored table stores nothing, so clearing cells never
    // grows storage. For example, SetCells(5, 10, "") on an empty grid is a no-op.
    if (Value.isEmpty() && (r >= cells_.size() || c >= cells_[r].size()))
        return;
    if (r >= cells_.size())
        cells_.resize(r + 1);
    if (c >= cells_[r].size())
        cells_[r].resize(c + 1);
    cells_[r][c] = Value;
    // Cells stored beyond the current counts are kept but not shown, so only writes within the
    // counts repaint and report a change.
    if (ACol < colCount_ && ARow < rowCount_) {
        viewport()->update();
        accessibleEvents_->cellChanged(ACol, ARow);
    }
}

// At least one column always remains, and the fixed columns are cut to leave one scrollable
// column. For example, a ColCount of 2 with FixedCols 3 gives FixedCols 1.
void TStringGrid::SetColCount(int Value) {
    const auto before = accessibleEvents_->place();
    Value = std::max(1, Value);
    if (fixedCols_ >= Value)
        fixedCols_ = Value - 1;
    colCount_ = Value;
    if (col_ >= colCount_)
        col_ = colCount_ - 1;
    // The current column is pushed past the fixed columns, but never beyond the last column.
    col_ = std::max(col_, std::min(fixedCols_, colCount_ - 1));
    leftCol_ = std::clamp(leftCol_, fixedCols_, std::max(fixedCols_, colCount_ - 1));
    invalidateGrid();
    accessibleEvents_->moved(before);
}

void TStringGrid::SetRowCount(int Value) {
    const auto before = accessibleEvents_->place();
    const int countBefore = rowCount_;
    Value = std::max(1, Value);
    if (fixedRows_ >= Value)
        fixedRows_ = Value - 1;
    rowCount_ = Value;
    if (row_ >= rowCount_)
        row_ = rowCount_ - 1;
    row_ = std::max(row_, std::min(fixedRows_, rowCount_ - 1));
    // anchor_ and extent_ are pulled into the remaining rows so Selection never names a row past
    // the end. For example, shrinking from 50 to 10 rows turns a selection of 8..40 into 8..9.
    const int lowest = std::min(fixedRows_, rowCount_ - 1);
    anchor_ = std::clamp(anchor_, lowest, rowCount_ - 1);
    extent_ = std::clamp(extent_, lowest, rowCount_ - 1);
    topRow_ = std::clamp(topRow_, fixedRows_, std::max(fixedRows_, rowCount_ - 1));
    invalidateGrid();
    if (rowCount_ != countBefore)
        accessibleEvents_->rowCountChanged(countBefore);
    accessibleEvents_->moved(before);
}

void TStringGrid::SetFixedRows(int Value) {
    const auto before = accessibleEvents_->place();
    // The fixed rows are kept below RowCount, which leaves one scrollable row. The view then
    // returns to the first scrollable row, and any range selection collapses to the current row.
    fixedRows_ = std::clamp(Value, 0, rowCount_ - 1);
    row_ = std::max(row_, fixedRows_);
    collapseSelection();
    topRow_ = fixedRows_;
    invalidateGrid();
    accessibleEvents_->moved(before);
}

void TStringGrid::SetFixedCols(int Value) {
    fixedCols_ = std::clamp(Value, 0, colCount_ - 1);
    col_ = std::max(col_, fixedCols_);
    leftCol_ = fixedCols_;
    invalidateGrid();
}

// A column with no width of its own, either unset or padded with -1, uses defaultColWidth_.
int TStringGrid::ColWidths(int ACol) const {
    if (ACol >= 0 && static_cast<size_t>(ACol) < colWidths_.size() &&
        colWidths_[static_cast<size_t>(ACol)] >= 0)
        return colWidths_[static_cast<size_t>(ACol)];
    return defaultColWidth_;
}

void TStringGrid::SetColWidths(int ACol, int Value) {
    if (ACol < 0)
        return;
    const auto c = static_cast<size_t>(ACol);
    if (c >= colWidths_.size())
        colWidths_.resize(c + 1, -1);
    colWidths_[c] = std::max(0, Value);
    invalidateGrid();
}

void TStringGrid::SetDefaultColWidth(int Value) {
    // Setting the default gives every column that width, as on the desktop grid.
    defaultColWidth_ = std::max(0, Value);
    colWidths_.clear();
    invalidateGrid();
}

void TStringGrid::SetDefaultRowHeight(int Value) {
    defaultRowHeight_ = std::max(1, Value);
    invalidateGrid();
}

void TStringGrid::SetOptions(TGridOptions Value) {
    if (options_ == Value)
        return;
    options_ = Value & ~goEditing;  // cells are never edited in place
    invalidateGrid();
}

void TStringGrid::SetRow(int Value) {
    moveRow(Value);
}

// Without range selection, the selection is just the current cell. With it, the selection is whole
// rows across every column, from the lower to the higher of anchor_ and extent_; for example,
// anchor 7 and extent 3 give rows 3..7.
TGridRect TStringGrid::Selection() const {
    if (!rangeSelect())
        return TGridRect{col_, row_, col_, row_};
    return TGridRect{0, std::min(anchor_, extent_), colCount_ - 1, std::max(anchor_, extent_)};
}

void TStringGrid::SetCol(int Value) {
    const auto before = accessibleEvents_->place();
    // For example, with 4 columns and 1 fixed, SetCol(-1) gives 1 and SetCol(9) gives 3.
    col_ = std::clamp(Value, std::min(fixedCols_, colCount_ - 1), colCount_ - 1);
    viewport()->update();
    accessibleEvents_->moved(before);
}

int TStringGrid::TopRow() const {
    ensureLayout();
    return topRow_;
}

int TStringGrid::LeftCol() const {
    ensureLayout();
    return leftCol_;
}

// The value goes through the scroll bar, whose range clamps it. When the value changes,
// scrollContentsBy sets topRow_ from it.
void TStringGrid::SetTopRow(int Value) {
    ensureLayout();
    verticalScrollBar()->setValue(Value - fixedRows_);
}

void TStringGrid::SetLeftCol(int Value) {
    ensureLayout();
    horizontalScrollBar()->setValue(Value - fixedCols_);
}

// Counts the whole rows below the fixed rows, taking every row as defaultRowHeight_ plus its line.
// For example, a 200-pixel viewport with 1 fixed row, height 20 and 1-pixel lines gives (200 - 21)
// / 21 = 8. The result is never below 1, so paging always moves.
int TStringGrid::VisibleRowCount() const {
    const int fixedRows = std::min(fixedRows_, rowCount_);
    GridPainter layout(const_cast<TStringGrid&>(*this));
    const int fixedHeight = fixedRows * (defaultRowHeight_ + layout.HorzLineWidth(0));
    const int step = defaultRowHeight_ + layout.HorzLineWidth(fixedRows);
    return std::max(1, (viewport()->height() - fixedHeight) / step);
}

void TStringGrid::SetDefaultDrawing(bool Value) {
    defaultDrawing_ = Value;
    viewport()->update();
}

void TStringGrid::SetColor(const QColor& Value) {
    color_ = Value;
    viewport()->update();
}

void TStringGrid::SetFixedColor(const QColor& Value) {
    fixedColor_ = Value;
    viewport()->update();
}

void TStringGrid::SetGridLineColor(const QColor& Value) {
    lineColor_ = Value;
    viewport()->update();
}

void TStringGrid::SetPopupMenu(QMenu* Value) {
    popupMenu_ = Value;
}

// Returns an empty rect for a cell GridPainter cannot place, or for one that starts beyond the
// viewport's right or bottom edge.
QRect TStringGrid::CellRect(int ACol, int ARow) const {
    ensureLayout();
    const QRect r = GridPainter(const_cast<TStringGrid&>(*this)).CellRect(ACol, ARow);
    if (r.isEmpty() || r.left() >= viewport()->width() || r.top() >= viewport()->height())
        return {};
    return r;
}

void TStringGrid::MouseToCell(int X, int Y, int& ACol, int& ARow) const {
    ensureLayout();
    GridPainter layout(const_cast<TStringGrid&>(*this));
    ACol = layout.ColAt(X);
    ARow = layout.RowAt(Y);
}

// A cell in a fixed row or column is only gdFixed. Any other cell is selected when its row lies in
// Selection and, unless goRowSelect is set, it is in the current column. Only the current cell of
// a focused grid gets gdFocused.
TGridDrawState TStringGrid::CellState(int ACol, int ARow) const {
    if (ACol < fixedCols_ || ARow < fixedRows_)
        return gdFixed;
    TGridDrawState state = 0;
    const bool current = ARow == row_ && ACol == col_;
    const TGridRect selection = Selection();
    if (ARow >= selection.Top && ARow <= selection.Bottom &&
        ((options_ & goRowSelect) || ACol == col_))
        state |= gdSelected;
    if (current && hasFocus())
        state |= gdFocused;
    return state;
}

// Default drawing puts the text 2 pixels in from the cell's top-left, clipped to the cell.
// OnDrawCell runs afterwards, so it can draw over that text.
void TStringGrid::DrawCell(int ACol, int ARow, const QRect& ARect, TGridDrawState AState) {
    if (defaultDrawing_) {
        canvas_->TextRect(ARect, ARect.left() + 2, ARect.top() + 2, Cells(ACol, ARow));
    }
    if (OnDrawCell)
        OnDrawCell(this, ACol, ARow, ARect, AState);
}

// ownCanvas_ draws through this event's QPainter only while Paint runs and is detached afterwards,
// because the painter ends with the event.
void TStringGrid::paintEvent(QPaintEvent* event) {
    ensureLayout();
    QPainter painter(viewport());
    ownCanvas_.SetPainter(&painter);
    auto paint = [&] { GridPainter(*this).Paint(ownCanvas_, event->rect(), viewport()->size()); };
    if (Application)
        Application->HandleEvent(paint);
    else
        paint();
    ownCanvas_.SetPainter(nullptr);
}

void TStringGrid::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

// A right press opens the menu at the pointer without moving the current cell. Buttons other than
// left and right do nothing.
void TStringGrid::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        // The current row stays where the left button or the keyboard put it.
        event->accept();
        openPopup(event->globalPosition().toPoint());
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    if (focusPolicy() & Qt::ClickFocus)
        setFocus(Qt::MouseFocusReason);
    int c = -1;
    int r = -1;
    const QPoint pos = event->position().toPoint();
    MouseToCell(pos.x(), pos.y(), c, r);
    // Clicks on fixed cells or outside the cells change nothing and fire no OnClick.
    if (r < fixedRows_ || r >= rowCount_ || c < fixedCols_ || c >= colCount_)
        return;
    col_ = c;
    const TGridRect selection = Selection();
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    // For example, with rows 3..7 selected, a plain click on row 5 sets row_ to 5 and starts the
    // timer; if no double-click stops it, collapseSelection leaves only row 5. A Shift click, or a
    // click outside the range, goes through moveRow instead.
    if (!shift && rangeSelect() && selection.Top < selection.Bottom && r >= selection.Top &&
        r <= selection.Bottom) {
        // A click on a selected range may be the first half of a double-click on it: the
        // range stays until the double-click time has passed without one.
        const auto before = accessibleEvents_->place();
        row_ = r;
        scrollRowIntoView(row_);
        viewport()->update();
        collapseTimer_.start(QApplication::doubleClickInterval());
        accessibleEvents_->moved(before);
    } else {
        moveRow(r, shift);
    }
    runHandler(OnClick);
}

// Stopping the timer keeps the multi-row selection that the first click of the pair would
// otherwise collapse.
void TStringGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    collapseTimer_.stop();
    runHandler(OnDblClick);
}

// OnKeyDown runs first and may set key to 0 to swallow the key. The switch below tests this local,
// possibly changed, key rather than the event's.
void TStringGrid::keyPressEvent(QKeyEvent* event) {
    int key = event->key();
    if (OnKeyDown) {
        // The handler is copied, so the call still has it if OnKeyDown is reassigned while it
        // runs.
        const auto handler = OnKeyDown;
        const Qt::KeyboardModifiers shift = event->modifiers();
        runHandler([&](TStringGrid* self) { handler(self, key, shift); });
        if (key == 0) {
            event->accept();
            return;
        }
    }
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    // The menu key, and Shift+F10 for keyboards without one, open the pop-up menu.
    if (key == Qt::Key_Menu || (key == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)) {
        event->accept();
        openPopupAtCurrentCell();
        return;
    }
    // The pop-up menu's shortcuts work while the menu is closed, and they take precedence over the
    // grid's navigation keys.
    if (runPopupShortcut(event)) {
        event->accept();
        return;
    }
    // OnKeyMove fires only when a key actually changed the current row. It does not fire for a
    // column move or for a move clamped at an edge.
    const int before = row_;
    switch (key) {
        case Qt::Key_Up:
            moveRow(row_ - 1, extend);
            break;
        case Qt::Key_Down:
            moveRow(row_ + 1, extend);
            break;
        case Qt::Key_PageUp:
            // Paging moves by VisibleRowCount, and moveRow clamps the target to the first
            // scrollable row and the last row.
            moveRow(row_ - VisibleRowCount(), extend);
            break;
        case Qt::Key_PageDown:
            moveRow(row_ + VisibleRowCount(), extend);
            break;
        case Qt::Key_Home:
            moveRow(fixedRows_, extend);
            break;
        case Qt::Key_End:
            moveRow(rowCount_ - 1, extend);
            break;
        case Qt::Key_Left:
            // With whole-row selection, Left and Right scroll the columns instead of moving the
            // current column.
            if (options_ & goRowSelect)
                SetLeftCol(leftCol_ - 1);
            else
                SetCol(col_ - 1);
            break;
        case Qt::Key_Right:
            if (options_ & goRowSelect)
                SetLeftCol(leftCol_ + 1);
            else
                SetCol(col_ + 1);
            break;
        default: {
            const QString text = event->text();
            // Text counts as typed only if every character is printable and neither Ctrl nor Alt
            // is held. Other keys are ignored, which lets them propagate to the parent.
            const bool printable =
                !text.isEmpty() &&
                std::all_of(text.begin(), text.end(), [](QChar ch) { return ch.isPrint(); });
            if (!OnKeyPress || !printable ||
                (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
                event->ignore();
                return;
            }
            typed(text);
            event->accept();
            return;
        }
    }
    event->accept();
    if (row_ != before)
        runHandler(OnKeyMove);
}

void TStringGrid::inputMethodEvent(QInputMethodEvent* event) {
    // Only committed text counts; what is still being composed stays with the input method.
    if (!event->commitString().isEmpty())
        typed(event->commitString());
    event->accept();
}

// The cursor rectangle is the current cell in the scroll area's coordinates, so the input method
// can place its window by the cell. Predictive text is turned off.
QVariant TStringGrid::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
        case Qt::ImEnabled:
            return true;
        case Qt::ImCursorRectangle: {
            const QRect cell = CellRect(col_, row_);
            return cell.isEmpty() ? QRect() : cell.translated(viewport()->pos());
        }
        case Qt::ImHints:
            return int(Qt::ImhNoPredictiveText);
        default:
            return QAbstractScrollArea::inputMethodQuery(query);
    }
}

// Text from key presses and text committed by an input method both end here, in OnKeyPress under
// the handler guard.
void TStringGrid::typed(const QString& text) {
    if (!OnKeyPress)
        return;
    const auto handler = OnKeyPress;
    runHandler([&](TStringGrid* self) { handler(self, text); });
}

void TStringGrid::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    // A right press already opened the menu, and so did the menu key on its way through
    // keyPressEvent; a keyboard request that comes some other way opens it here.
    if (event->reason() != QContextMenuEvent::Keyboard || (popupMenu_ && popupMenu_->isVisible()))
        return;
    openPopupAtCurrentCell();
}

void TStringGrid::openPopupAtCurrentCell() {
    const QRect cell = CellRect(col_, row_);
    const QPoint at = cell.isEmpty() ? QPoint(0, 0) : cell.center();
    openPopup(viewport()->mapToGlobal(at), true);
}

// Only the first enabled action whose shortcut exactly matches the key combination runs; a partial
// match of a multi-key shortcut does not count.
bool TStringGrid::runPopupShortcut(const QKeyEvent* event) {
    if (!popupMenu_ || event->key() == 0)
        return false;
    const QKeySequence pressed(event->keyCombination());
    for (QAction* action : popupMenu_->actions()) {
        if (action->isEnabled() && !action->shortcut().isEmpty() &&
            action->shortcut().matches(pressed) == QKeySequence::ExactMatch) {
            action->trigger();
            return true;
        }
    }
    return false;
}

// While updateScrollBars sets ranges and values, it sets topRow_ and leftCol_ itself. Otherwise
// they are the scroll values offset by the fixed counts; for example, 2 fixed rows and a value of
// 5 give top row 7.
void TStringGrid::scrollContentsBy(int, int) {
    if (syncingScrollBars_)
        return;
    topRow_ = fixedRows_ + verticalScrollBar()->value();
    leftCol_ = fixedCols_ + horizontalScrollBar()->value();
    viewport()->update();
}

void TStringGrid::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
    accessibleEvents_->focusIn();
}

void TStringGrid::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

// Const readers rebuild the layout on demand, so geometry queries made before the queued rebuild
// runs still see current ranges.
void TStringGrid::ensureLayout() const {
    if (layoutDirty_)
        const_cast<TStringGrid*>(this)->updateScrollBars();
}

void TStringGrid::updateScrollBars() {
    layoutDirty_ = false;
    syncingScrollBars_ = true;
    const int oldTop = topRow_;
    const int oldLeft = leftCol_;
    GridPainter layout(*this);
    // Rows: scroll by whole rows, so the last row can be brought to the bottom.
    const int scrollRows = std::max(0, rowCount_ - fixedRows_);
    // For example, 100 rows with 1 fixed and 8 visible give a range of 0..91. The top row is then
    // at most 92, which shows rows 92..99.
    const int rowMax = std::max(0, scrollRows - VisibleRowCount());
    verticalScrollBar()->setRange(0, rowMax);
    verticalScrollBar()->setPageStep(VisibleRowCount());
    verticalScrollBar()->setSingleStep(1);
    // Columns: the first left column from which the last column shows whole.
    int fixedWidth = 0;
    for (int c = 0; c < std::min(fixedCols_, colCount_); ++c)
        fixedWidth += ColWidths(c) + layout.VertLineWidth(c);
    const int room = viewport()->width() - fixedWidth;
    int firstFit = colCount_;
    int used = 0;
    // Walks back from the last column, summing widths until they overflow the room; firstFit ends
    // as the leftmost column from which all the rest fit. For example, with room 250 and 100-wide
    // columns with 1-pixel lines, the sums 101 and 202 fit but 303 does not, so firstFit is the
    // second-to-last column.
    for (int c = colCount_ - 1; c >= fixedCols_; --c) {
        used += ColWidths(c) + layout.VertLineWidth(c);
        if (used > room)
            break;
        firstFit = c;
    }
    // If not even the last column fits, the last column still stays reachable as the left column.
    if (firstFit >= colCount_)
        firstFit = colCount_ - 1;
    const int colMax = std::max(0, firstFit - fixedCols_);
    horizontalScrollBar()->setRange(0, colMax);
    horizontalScrollBar()->setPageStep(1);
    horizontalScrollBar()->setSingleStep(1);

    // The values are clamped to the new ranges and read back, so topRow_ and leftCol_ name a
    // reachable position after any change in size or counts.
    verticalScrollBar()->setValue(std::clamp(topRow_ - fixedRows_, 0, rowMax));
    horizontalScrollBar()->setValue(std::clamp(leftCol_ - fixedCols_, 0, colMax));
    topRow_ = fixedRows_ + verticalScrollBar()->value();
    leftCol_ = fixedCols_ + horizontalScrollBar()->value();
    syncingScrollBars_ = false;
    if (topRow_ != oldTop || leftCol_ != oldLeft)
        viewport()->update();
}

// Scrolls only as far as needed: a row above the top becomes the top, and a row below the last
// visible row becomes the bottom. Fixed rows are left alone.
void TStringGrid::scrollRowIntoView(int row) {
    if (row < fixedRows_)
        return;
    if (row < topRow_)
        SetTopRow(row);
    else if (row >= topRow_ + VisibleRowCount())
        SetTopRow(row - VisibleRowCount() + 1);
}

// Every row move stops a pending collapse. Without extend or range selection, the anchor follows
// the row. With both, the anchor stays; for example, anchor 4 with Shift+Down from row 6 selects
// rows 4..7.
void TStringGrid::moveRow(int row, bool extend) {
    collapseTimer_.stop();
    if (rowCount_ <= fixedRows_)
        return;
    const auto before = accessibleEvents_->place();
    row_ = std::clamp(row, fixedRows_, rowCount_ - 1);
    if (!extend || !rangeSelect())
        anchor_ = row_;
    extent_ = row_;
    scrollRowIntoView(row_);
    viewport()->update();
    accessibleEvents_->moved(before);
}

void TStringGrid::collapseSelection() {
    const auto before = accessibleEvents_->place();
    collapseTimer_.stop();
    anchor_ = extent_ = row_;
    viewport()->update();
    accessibleEvents_->moved(before);
}

// popupRequested is emitted even when no menu is set. When the menu is opened from the keyboard,
// its first enabled, visible, non-separator action is made active.
void TStringGrid::openPopup(const QPoint& globalPos, bool fromKeyboard) {
    emit popupRequested(globalPos);
    if (!popupMenu_)
        return;
    popupMenu_->popup(globalPos);
    if (fromKeyboard) {
        for (QAction* action : popupMenu_->actions()) {
            if (action->isEnabled() && !action->isSeparator() && action->isVisible()) {
                popupMenu_->setActiveAction(action);
                break;
            }
        }
    }
}

// Handlers run under the application's guard when an application exists, and are called directly
// otherwise.
void TStringGrid::runHandler(const TNotifyEvent& handler) {
    if (!handler)
        return;
    if (Application)
        Application->HandleEvent([&] { handler(this); });
    else
        handler(this);
}

// Layout changes coalesce: the first one marks the layout dirty and queues a single rebuild on the
// event loop, and later ones before it runs only repaint.
void TStringGrid::invalidateGrid() {
    if (!layoutDirty_) {
        layoutDirty_ = true;
        QMetaObject::invokeMethod(
            this, [this] { ensureLayout(); }, Qt::QueuedConnection);
    }
    viewport()->update();
}
