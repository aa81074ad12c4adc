/*
 * Tests TStringGrid by sending synthetic Qt mouse, key, wheel, input-method and context-menu
 * events straight to the grid or its viewport, then reading back Row, Selection, TopRow, the
 * scroll bar and the callbacks it fires. Painting is checked by running GridPainter into an image,
 * or by grabbing the viewport, and probing pixels and OnDrawCell calls. The helpers below turn a
 * viewport point into the press and release sequences Qt itself would send, so each test reads as
 * a user action. Cell text is kept apart from the row and column counts, and several tests depend
 * on that.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDeadlineTimer>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMap>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include "ListGrid.h"
#include "platform/ui/Grid.h"
#include "platform/ui/GridPainter.h"

namespace {

// Events go out through sendEvent, so the grid has handled them before this returns. On a release
// the button state is NoButton because the button is already up.
void sendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button) {
    QMouseEvent ev(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button,
                   type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button),
                   Qt::NoModifier);
    QCoreApplication::sendEvent(w, &ev);
}

// Positions are in viewport coordinates, the same space as CellRect and inCell.
void click(TStringGrid& g, QPoint pos, Qt::MouseButton button = Qt::LeftButton) {
    sendMouse(g.viewport(), QEvent::MouseButtonPress, pos, button);
    sendMouse(g.viewport(), QEvent::MouseButtonRelease, pos, button);
}

// This follows Qt's order: press, release, double-click, release. The grid therefore sees one
// ordinary click before the double-click.
void doubleClick(TStringGrid& g, QPoint pos) {
    click(g, pos);
    sendMouse(g.viewport(), QEvent::MouseButtonDblClick, pos, Qt::LeftButton);
    sendMouse(g.viewport(), QEvent::MouseButtonRelease, pos, Qt::LeftButton);
}

// Only the press carries ShiftModifier; the release goes out without modifiers.
void shiftClick(TStringGrid& g, QPoint pos) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(pos),
                      QPointF(g.viewport()->mapToGlobal(pos)), Qt::LeftButton, Qt::LeftButton,
                      Qt::ShiftModifier);
    QCoreApplication::sendEvent(g.viewport(), &press);
    sendMouse(g.viewport(), QEvent::MouseButtonRelease, pos, Qt::LeftButton);
}

// Returns rows Top through Bottom inclusive and ignores the columns. For example, Top 3 and Bottom
// 5 give {3, 4, 5}; if Top is past Bottom the list is empty.
QList<int> selectedRows(const TStringGrid& g) {
    QList<int> rows;
    for (int r = g.Selection().Top; r <= g.Selection().Bottom; ++r)
        rows << r;
    return rows;
}

// The magenta fill makes any pixel the painter leaves untouched easy to spot.
QImage render(TStringGrid& g, QSize size) {
    QImage img(size, QImage::Format_RGB32);
    img.fill(Qt::magenta);
    QPainter p(&img);
    TCanvas canvas(&p);
    GridPainter(g).Paint(canvas, QRect(QPoint(0, 0), size), size);
    return img;
}

}  // namespace

// Text set outside the counts survives shrinking. Growing back to 351 rows brings "far" into range
// again. Reads past any stored text, or at column -1, give an empty string.
TEST(StringGrid, CellsOutliveTheRowAndColumnCounts) {
    TStringGrid g;
    g.SetRowCount(400);
    g.SetCells(1, 350, "far");
    g.SetCells(7, 2, "beyond the columns");
    g.SetRowCount(2);
    EXPECT_EQ(g.Cells(1, 350), "far");
    g.SetRowCount(351);
    EXPECT_EQ(g.Cells(1, 350), "far");
    EXPECT_EQ(g.Cells(7, 2), "beyond the columns");
    EXPECT_EQ(g.Cells(3, 999999), "");
    EXPECT_EQ(g.Cells(-1, 0), "");
}

// Each case is rows, starting row, new count and expected row. A row equal to or above the new
// count becomes newCount - 1 (5 with count 5 gives 4; 9 with count 2 gives 1). A row still inside
// the count (5 with count 6), or any growth, leaves it as it was.
TEST(StringGrid, RowClampsWhenTheCountDropsToItOrBelow) {
    struct Case {
        int rows, row, newCount, expected;
    };
    for (const Case& c : {Case{10, 5, 6, 5}, Case{10, 5, 5, 4}, Case{10, 9, 2, 1},
                          Case{10, 1, 2, 1}, Case{10, 3, 300, 3}}) {
        TStringGrid g;
        g.SetRowCount(c.rows);
        g.SetRow(c.row);
        ASSERT_EQ(g.Row(), c.row);
        g.SetRowCount(c.newCount);
        EXPECT_EQ(g.Row(), c.expected) << c.rows << " " << c.row << " " << c.newCount;
    }
}

// With only one row there is no data row left, so the fixed caption row is dropped too.
TEST(StringGrid, DefaultsAndFixedRowsFollowTheRowCount) {
    TStringGrid g;
    EXPECT_EQ(g.FixedRows(), 1);
    EXPECT_EQ(g.FixedCols(), 1);
    EXPECT_EQ(g.DefaultColWidth(), 64);
    EXPECT_EQ(g.DefaultRowHeight(), 24);
    EXPECT_EQ(g.ColWidths(3), 64);
    EXPECT_TRUE(g.DefaultDrawing());
    g.SetColWidths(3, 111);
    EXPECT_EQ(g.ColWidths(3), 111);
    g.SetRowCount(1);
    EXPECT_EQ(g.RowCount(), 1);
    EXPECT_EQ(g.FixedRows(), 0);
}

// Clicking the current row again still counts as a click. Clicks on the caption row or on empty
// space past the cells change nothing and fire nothing.
TEST(StringGrid, MouseClickSelectsDataRowsOnly) {
    ListGrid l(6);
    int clicks = 0;
    l.grid.OnClick = [&](TStringGrid* sender) {
        EXPECT_EQ(sender, &l.grid);
        ++clicks;
    };
    click(l.grid, l.inCell(1, 3));
    EXPECT_EQ(l.grid.Row(), 3);
    EXPECT_EQ(clicks, 1);
    click(l.grid, l.inCell(0, 3));  // the same row again still counts as a click
    EXPECT_EQ(clicks, 2);

    struct Miss {
        const char* what;
        QPoint pos;
    };
    // The bottom-right data cell; the points in the loop below are taken just past its edges.
    const QRect last = l.grid.CellRect(1, 5);
    for (const Miss& m : {Miss{"caption row", l.inCell(0, 0)},
                          Miss{"below the last row", QPoint(10, last.bottom() + 10)},
                          Miss{"right of the last column", QPoint(last.right() + 10, 30)}}) {
        click(l.grid, m.pos);
        EXPECT_EQ(l.grid.Row(), 3) << m.what;
        EXPECT_EQ(clicks, 2) << m.what;
    }
}

// Row 0 is the caption, so Home lands on 1 and End on 199. Down at 199 and Up at 1 move nothing,
// which leaves 7 OnKeyMove reports for 9 keys.
TEST(StringGrid, KeyboardMovesTheRowWithoutClicking) {
    ListGrid l(200);
    int clicks = 0;
    l.grid.OnClick = [&](TStringGrid*) { ++clicks; };
    QList<int> keyMoves;
    l.grid.OnKeyMove = [&](TStringGrid* sender) { keyMoves << sender->Row(); };
    struct Step {
        int key;
        int expected;
    };
    const int page = l.grid.VisibleRowCount();
    for (const Step& s :
         {Step{Qt::Key_Down, 2}, Step{Qt::Key_Down, 3}, Step{Qt::Key_Up, 2},
          Step{Qt::Key_PageDown, 2 + page}, Step{Qt::Key_End, 199}, Step{Qt::Key_Down, 199},
          Step{Qt::Key_PageUp, 199 - page}, Step{Qt::Key_Home, 1}, Step{Qt::Key_Up, 1}}) {
        key(l.grid, s.key);
        EXPECT_EQ(l.grid.Row(), s.expected) << s.key;
        // The current row is always on screen.
        EXPECT_FALSE(l.grid.CellRect(0, l.grid.Row()).isEmpty()) << s.key;
    }
    EXPECT_EQ(clicks, 0);
    // Every key that moved the row told so once, with the row already moved; a key that
    // met the end of the list did not.
    EXPECT_EQ(keyMoves, (QList<int>{2, 3, 2, 2 + page, 199, 199 - page, 1}));
}

// OnKeyDown receives the key code by reference, and setting it to 0 swallows the key. Down is
// swallowed here, so Row stays at its starting data row 1.
TEST(StringGrid, KeyDownSeesKeysFirstAndTypedTextGoesToKeyPress) {
    ListGrid l(10);
    QList<int> downs;
    QStringList typed;
    l.grid.OnKeyDown = [&](TStringGrid*, int& k, Qt::KeyboardModifiers) {
        downs << k;
        if (k == Qt::Key_Return || k == Qt::Key_Down)
            k = 0;  // taken: the grid does nothing more with it
    };
    l.grid.OnKeyPress = [&](TStringGrid*, const QString& text) { typed << text; };
    key(l.grid, Qt::Key_Down);
    EXPECT_EQ(l.grid.Row(), 1);
    key(l.grid, Qt::Key_Return, Qt::NoModifier, "\r");
    key(l.grid, Qt::Key_A, Qt::NoModifier, "a");
    key(l.grid, Qt::Key_7, Qt::NoModifier, "7");
    key(l.grid, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("가"));
    // Ctrl+C, Escape and Return reach OnKeyDown but give no typed text to OnKeyPress, while a
    // Hangul character under Key_unknown does.
    key(l.grid, Qt::Key_C, Qt::ControlModifier, "\x03");
    key(l.grid, Qt::Key_Escape, Qt::NoModifier, "\x1b");
    // An input method's composing text is not typed yet; its commit is.
    QInputMethodEvent composing(QStringLiteral("ㄴ"), {});
    QCoreApplication::sendEvent(&l.grid, &composing);
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("나무"));
    QCoreApplication::sendEvent(&l.grid, &commit);
    EXPECT_EQ(typed, (QStringList{"a", "7", QStringLiteral("가"), QStringLiteral("나무")}));
    // One per key event. The two input-method events never reach OnKeyDown.
    EXPECT_EQ(downs.size(), 7);
    EXPECT_TRUE(l.grid.testAttribute(Qt::WA_InputMethodEnabled));
    EXPECT_TRUE(static_cast<QWidget&>(l.grid).inputMethodQuery(Qt::ImEnabled).toBool());
}

// The anchor is the plain-clicked row 3. Three Shift+Up steps move the current row 5→4→3→2, giving
// 2..3 with the anchor kept. Shift+End then stretches from 3 to the last row, 9.
TEST(StringGrid, RangeOfRowsWithShiftOnlyWithRangeSelect) {
    ListGrid l(10);
    // Shift+click and Shift+arrows stretch the selection from where it started.
    click(l.grid, l.inCell(0, 3));
    shiftClick(l.grid, l.inCell(1, 5));
    EXPECT_EQ(selectedRows(l.grid), (QList<int>{3, 4, 5}));
    EXPECT_EQ(l.grid.Row(), 5);
    key(l.grid, Qt::Key_Up, Qt::ShiftModifier);
    key(l.grid, Qt::Key_Up, Qt::ShiftModifier);
    key(l.grid, Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(selectedRows(l.grid), (QList<int>{2, 3}));
    // A row selection spans every column, here 0..1.
    EXPECT_EQ(l.grid.Selection().Left, 0);
    EXPECT_EQ(l.grid.Selection().Right, 1);
    key(l.grid, Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(selectedRows(l.grid), (QList<int>{3, 4, 5, 6, 7, 8, 9}));
    // Every selected row is drawn selected, and no other.
    QMap<int, bool> drawn;
    // Records only the column-0 data rows, keyed by row, with whether each was drawn selected.
    l.grid.OnDrawCell = [&](TStringGrid*, int c, int r, const QRect&, TGridDrawState s) {
        if (c == 0 && r > 0)
            drawn[r] = s & gdSelected;
    };
    // Scrolls to the top so rows 1..9 all fit in the 400-pixel image and are painted.
    l.grid.SetTopRow(1);
    render(l.grid, QSize(200, 400));
    ASSERT_EQ(drawn.size(), 9);
    for (auto it = drawn.begin(); it != drawn.end(); ++it)
        EXPECT_EQ(it.value(), it.key() >= 3) << it.key();
    // A plain key or SetRow leave one row.
    key(l.grid, Qt::Key_Up);
    EXPECT_EQ(selectedRows(l.grid), QList<int>{8});
    shiftClick(l.grid, l.inCell(0, 2));
    l.grid.SetRow(4);
    EXPECT_EQ(selectedRows(l.grid), QList<int>{4});

    // Without goRangeSelect Shift changes nothing.
    l.grid.SetOptions(l.grid.Options() & ~goRangeSelect);
    shiftClick(l.grid, l.inCell(0, 6));
    key(l.grid, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(selectedRows(l.grid), QList<int>{7});
}

// The double-click inside 2..5 moves Row to 3 but keeps the range for OnDblClick. A single click
// inside a range moves Row at once, yet the range only collapses once the double-click interval
// has passed without a second click.
TEST(StringGrid, DoubleClickOnARangeKeepsItAndASingleClickLeavesOneRow) {
    ListGrid l(10);
    QList<QList<int>> atDoubleClick;
    l.grid.OnDblClick = [&](TStringGrid* g) { atDoubleClick << selectedRows(*g); };
    click(l.grid, l.inCell(0, 2));
    shiftClick(l.grid, l.inCell(0, 5));
    doubleClick(l.grid, l.inCell(0, 3));
    EXPECT_EQ(atDoubleClick, QList<QList<int>>{(QList<int>{2, 3, 4, 5})});
    EXPECT_EQ(l.grid.Row(), 3);
    // Once the double-click time has passed without one, a click inside the range is a
    // click on one row.
    click(l.grid, l.inCell(0, 4));
    EXPECT_EQ(l.grid.Row(), 4);
    // Bounds the wait to 60 seconds, so a range that never collapses ends as a test failure rather
    // than a hang.
    QDeadlineTimer safety(60000);
    while (selectedRows(l.grid).size() > 1 && !safety.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(selectedRows(l.grid), QList<int>{4});
    // A click outside the range leaves one row at once.
    shiftClick(l.grid, l.inCell(0, 6));
    click(l.grid, l.inCell(0, 1));
    EXPECT_EQ(selectedRows(l.grid), QList<int>{1});
}

// A double-click on the caption fires OnDblClick but no OnClick and keeps row 2. On data row 4,
// the first press of the pair counts as the one click.
TEST(StringGrid, DoubleClickFiresOnAnyRowAndTheCaptionLeavesTheRow) {
    ListGrid l(5);
    int dbl = 0;
    int clicks = 0;
    l.grid.OnDblClick = [&](TStringGrid*) { ++dbl; };
    l.grid.OnClick = [&](TStringGrid*) { ++clicks; };
    l.grid.SetRow(2);
    doubleClick(l.grid, l.inCell(1, 0));
    EXPECT_EQ(dbl, 1);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(l.grid.Row(), 2);
    doubleClick(l.grid, l.inCell(1, 4));
    EXPECT_EQ(dbl, 2);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(l.grid.Row(), 4);
}

// A right-click emits popupRequested once and shows the menu, without moving the row or firing
// OnClick. The menu is closed afterwards so it does not outlive the test.
TEST(StringGrid, RightClickOpensThePopupAndKeepsTheRow) {
    ListGrid l(6);
    QMenu menu;
    menu.addAction("삭제");
    l.grid.SetPopupMenu(&menu);
    int clicks = 0;
    l.grid.OnClick = [&](TStringGrid*) { ++clicks; };
    QList<QPoint> requests;
    QObject::connect(&l.grid, &TStringGrid::popupRequested,
                     [&](const QPoint& p) { requests << p; });
    l.grid.SetRow(2);
    click(l.grid, l.inCell(1, 4), Qt::RightButton);
    EXPECT_EQ(requests.size(), 1);
    EXPECT_TRUE(menu.isVisible());
    EXPECT_EQ(l.grid.Row(), 2);
    EXPECT_EQ(clicks, 0);
    menu.close();
}

// Without a mouse: the menu key or Shift+F10 opens the pop-up menu at the current row with
// its first item chosen, so Enter runs it; an item's shortcut runs it while the grid has the
// focus. The menu key's own request that follows on a desktop opens nothing twice.
TEST(StringGrid, PopupMenuFromTheKeyboard) {
    // Only the bare menu key and Shift+F10 open the menu. F10 alone and Ctrl+Shift+F10 must not.
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool opens;
    };
    for (const Case& c :
         {Case{"menu key", Qt::Key_Menu, Qt::NoModifier, true},
          Case{"Shift+F10", Qt::Key_F10, Qt::ShiftModifier, true},
          Case{"F10 alone", Qt::Key_F10, Qt::NoModifier, false},
          Case{"Ctrl+Shift+F10", Qt::Key_F10, Qt::ControlModifier | Qt::ShiftModifier, false}}) {
        SCOPED_TRACE(c.name);
        ListGrid l(30);
        QMenu menu;
        QStringList ran;
        QAction* remove = menu.addAction("삭제");
        remove->setShortcut(QKeySequence(Qt::Key_Delete));
        QObject::connect(remove, &QAction::triggered, [&] { ran << "삭제"; });
        QAction* removeAll = menu.addAction("모두삭제");
        QObject::connect(removeAll, &QAction::triggered, [&] { ran << "모두삭제"; });
        l.grid.SetPopupMenu(&menu);
        QList<QPoint> requests;
        QObject::connect(&l.grid, &TStringGrid::popupRequested,
                         [&](const QPoint& p) { requests << p; });
        // Row 20 of 30 sits below the first screen, so the grid has to scroll before it can report
        // where the cell is.
        l.grid.SetRow(20);  // scrolled into view
        key(l.grid, c.key, c.modifiers);
        EXPECT_EQ(menu.isVisible(), c.opens);
        if (!c.opens)
            continue;
        ASSERT_EQ(requests.size(), 1);
        // The request point is the global centre of the current cell, which is also where the menu
        // opens.
        EXPECT_EQ(requests[0],
                  l.grid.viewport()->mapToGlobal(l.grid.CellRect(l.grid.Col(), 20).center()));
        EXPECT_EQ(menu.activeAction(), remove);
        // The platform may follow the key with a keyboard context-menu event. This one must not
        // raise a second request.
        QContextMenuEvent fromDesktop(QContextMenuEvent::Keyboard, QPoint(5, 5),
                                      l.grid.mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(&l.grid, &fromDesktop);
        EXPECT_EQ(requests.size(), 1);
        // Down moves from the preselected first item to the second, and Return runs it and closes
        // the menu.
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QCoreApplication::sendEvent(&menu, &down);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(&menu, &enter);
        EXPECT_EQ(ran, QStringList{"모두삭제"});
        EXPECT_FALSE(menu.isVisible());
        EXPECT_EQ(l.grid.Row(), 20);
    }
    // A shortcut runs its action while the grid has focus, without opening the menu. Once the
    // action is disabled, the key runs nothing.
    ListGrid l(6);
    QMenu menu;
    int removed = 0;
    QObject::connect(menu.addAction("삭제"), &QAction::triggered, [&] { ++removed; });
    menu.actions()[0]->setShortcut(QKeySequence(Qt::Key_Delete));
    l.grid.SetPopupMenu(&menu);
    key(l.grid, Qt::Key_Delete);
    EXPECT_EQ(removed, 1);
    EXPECT_FALSE(menu.isVisible());
    menu.actions()[0]->setEnabled(false);
    key(l.grid, Qt::Key_Delete);
    EXPECT_EQ(removed, 1);
}

TEST(StringGrid, WheelAndScrollBarScrollByRows) {
    ListGrid l(1000);
    EXPECT_EQ(l.grid.TopRow(), 1);
    // A delta of -120 is one wheel notch downward.
    QWheelEvent wheel(QPointF(20, 40), QPointF(l.grid.viewport()->mapToGlobal(QPoint(20, 40))),
                      QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QCoreApplication::sendEvent(l.grid.viewport(), &wheel);
    EXPECT_GT(l.grid.TopRow(), 1);
    l.grid.SetTopRow(500);
    EXPECT_EQ(l.grid.TopRow(), 500);
    int c = -1;
    int r = -1;
    // y = 21 + 5 lies 5 pixels into the first row under the caption, which after SetTopRow(500) is
    // row 500.
    l.grid.MouseToCell(5, 21 + 5, c, r);  // first scrolled row under the caption
    EXPECT_EQ(r, 500);
    EXPECT_EQ(c, 0);
    // Row 3 is scrolled out of view, so its rectangle is empty.
    EXPECT_TRUE(l.grid.CellRect(0, 3).isEmpty());
    click(l.grid, QPoint(5, 21 + 5));
    EXPECT_EQ(l.grid.Row(), 500);
}

// The same view is painted over 10 and over 100000 rows. Equal cell counts show that the painting
// work depends on the view, not on the row count. Paint's return value must also match the
// OnDrawCell calls.
TEST(StringGrid, PaintingTouchesOnlyVisibleCells) {
    const QSize view(200, 150);
    int counts[2];
    const int sizes[2] = {10, 100000};
    for (int i = 0; i < 2; ++i) {
        TStringGrid g;
        g.SetColCount(3);
        g.SetRowCount(sizes[i]);
        g.SetDefaultRowHeight(20);
        int calls = 0;
        g.OnDrawCell = [&](TStringGrid*, int, int, const QRect&, TGridDrawState) { ++calls; };
        QImage img(view, QImage::Format_RGB32);
        QPainter p(&img);
        TCanvas canvas(&p);
        counts[i] = GridPainter(g).Paint(canvas, QRect(QPoint(0, 0), view), view);
        EXPECT_EQ(calls, counts[i]);
    }
    // 150 / 21 rows, partly the last: 8 rows of 3 columns in both grids.
    EXPECT_EQ(counts[0], 8 * 3);
    EXPECT_EQ(counts[1], counts[0]);
}

// Columns of 60 pixels leave x = 150 past the last column. Blanking cell (0, 1) gives a text-free
// plain cell to probe. Row 2 is current, so it is drawn highlighted.
TEST(StringGrid, DefaultDrawingColoursLinesAndText) {
    ListGrid l(4);
    l.grid.SetRow(2);
    l.grid.SetColWidths(0, 60);
    l.grid.SetColWidths(1, 60);
    l.grid.SetCells(0, 1, "");
    const QImage img = render(l.grid, QSize(160, 120));
    struct Probe {
        const char* what;
        QPoint at;
        QColor expected;
    };
    const QRect caption = l.grid.CellRect(0, 0);
    const QRect selected = l.grid.CellRect(1, 2);
    const QRect blank = l.grid.CellRect(0, 1);
    for (const Probe& p :
         {Probe{"fixed cell", caption.bottomRight() - QPoint(1, 1), clBtnFace},
          Probe{"selected row", selected.bottomRight() - QPoint(1, 1), clHighlight},
          Probe{"plain cell", blank.center(), clSilver},
          Probe{"line right of a cell", QPoint(blank.right() + 1, blank.top()), clBlack},
          Probe{"line below a cell", QPoint(blank.left(), blank.bottom() + 1), clBlack},
          Probe{"right of the columns", QPoint(150, 10), clSilver},
          Probe{"below the rows", QPoint(10, 110), clSilver}}) {
        EXPECT_EQ(QColor(img.pixel(p.at)), p.expected) << p.what;
    }
    // The text "r3c0" is drawn in its cell, starting 2 pixels in.
    const QRect textCell = l.grid.CellRect(0, 3);
    // Counts dark pixels (gray below 64) in the cell, which confirms some text was drawn without
    // comparing glyph shapes.
    int ink = 0;
    for (int y = textCell.top(); y <= textCell.bottom(); ++y)
        for (int x = textCell.left(); x <= textCell.right(); ++x)
            if (qGray(img.pixel(x, y)) < 64)
                ++ink;
    EXPECT_GT(ink, 10);
}

// With default drawing off, the handler is called for each of the 3 × 2 cells with their CellRect.
// gdFixed is set only on row 0. The canvas has a painter only during the paint and none
// afterwards.
TEST(StringGrid, WithoutDefaultDrawingOnlyTheHandlerDraws) {
    ListGrid l(3);
    l.grid.SetDefaultDrawing(false);
    QList<QPoint> seen;
    l.grid.OnDrawCell = [&](TStringGrid* g, int c, int r, const QRect& rect, TGridDrawState s) {
        seen << QPoint(c, r);
        EXPECT_EQ(rect, g->CellRect(c, r));
        EXPECT_EQ(bool(s & gdFixed), r == 0);
        EXPECT_NE(g->Canvas()->Painter(), nullptr);
    };
    const QImage img = render(l.grid, QSize(200, 150));
    EXPECT_EQ(seen.size(), 6);
    EXPECT_EQ(l.grid.Canvas()->Painter(), nullptr);
    // No text: every pixel inside the cells is the grid colour.
    for (int r = 0; r < 3; ++r) {
        const QRect cell = l.grid.CellRect(0, r);
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x <= cell.right(); ++x)
                ASSERT_EQ(QColor(img.pixel(x, y)), clSilver) << x << "," << y;
    }
}

// SetRow(950) scrolls row 950 into view. Cutting the count to 5 clamps Row to 4 and TopRow back to
// 1. processEvents lets the scroll bar range catch up: with every row fitting, its maximum is 0.
TEST(StringGrid, ScrollPositionFollowsRowCountChanges) {
    ListGrid l(1000);
    l.grid.SetRow(950);
    EXPECT_FALSE(l.grid.CellRect(0, 950).isEmpty());
    EXPECT_GT(l.grid.TopRow(), 900);
    l.grid.SetRowCount(5);
    EXPECT_EQ(l.grid.Row(), 4);
    EXPECT_EQ(l.grid.TopRow(), 1);
    EXPECT_FALSE(l.grid.CellRect(0, 4).isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(l.grid.verticalScrollBar()->maximum(), 0);
    // Growing one row at a time up to 100 rows gives 99 data rows, so the scroll maximum becomes
    // 99 minus the visible rows.
    for (int i = 0; i < 95; ++i)
        l.grid.SetRowCount(l.grid.RowCount() + 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(l.grid.verticalScrollBar()->maximum(), 99 - l.grid.VisibleRowCount());
    // The real paint path draws what the painter computes: the caption row and row 1 show.
    const QImage shot = l.grid.viewport()->grab().toImage();
    const QRect caption = l.grid.CellRect(1, 0);
    EXPECT_EQ(QColor(shot.pixel(caption.bottomRight() - QPoint(1, 1))), clBtnFace);
}
