/*
 * Checks TXStrGrid's caption lists, how it resolves alignment, and when it repaints. HCol is
 * written into row 0 and HRow into column 0; assigning a list takes effect at Loaded, while the
 * SetHCol and SetHRow setters write at once. CellAlignment resolves a cell from the fixed-row and
 * fixed-column settings, the three column lists and Alignment, then lets OnGetAlignment replace
 * the result. Setters repaint only when a value really changes, which the tests count through
 * OnGetCellColor calls.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "GridFixture.h"

namespace {

// Texts of columns 0 to cols-1 in one row.
QStringList rowTexts(const TStringGrid& g, int row, int cols) {
    QStringList out;
    for (int c = 0; c < cols; ++c)
        out << g.Cells(c, row);
    return out;
}

}  // namespace

TEST(XStrGridCaptions, ColumnCaptionsFollowTheColumnCount) {
    struct Case {
        TStrings captions;
        int cols;
        QStringList row0;
    };
    // Extra captions are dropped and missing ones blank their cell. Five captions over 3 columns
    // write only the first three, and with no captions the "stale" in cell 1 becomes empty.
    const Case cases[] = {
        {{"공지번호", "제목", "입력일", "종료일", "공지자"}, 3, {"공지번호", "제목", "입력일", ""}},
        {{"매장코드"}, 2, {"매장코드", "", ""}},
        {{}, 2, {"", "", ""}},
    };
    for (const Case& c : cases) {
        TXStrGrid g;
        g.SetCells(1, 0, "stale");
        // A cell one past the last column, which is beyond the captions' reach.
        g.SetCells(c.cols, 0, "beyond");
        setUpLikeMainWindow(g, c.cols, c.captions);
        QStringList expected = c.row0;
        expected.last() = "beyond";  // the cell past the last column is not written
        EXPECT_EQ(rowTexts(g, 0, c.cols + 1), expected);
    }
}

TEST(XStrGridCaptions, NewColumnsStayEmptyUntilCaptionsAreSetAgain) {
    TXStrGrid g;
    setUpLikeMainWindow(g, 2, {"a", "b", "c"});
    // Growing the column count after Loaded leaves the new caption cell empty; only setting HCol
    // again writes it.
    g.SetColCount(3);
    EXPECT_EQ(g.Cells(2, 0), "");
    g.SetHCol(g.HCol());
    EXPECT_EQ(g.Cells(2, 0), "c");
}

TEST(XStrGridCaptions, SettingHColOverwritesRowZeroAtOnce) {
    TXStrGrid g;
    // With no fixed row, the captions still overwrite row 0.
    g.SetFixedRows(0);
    g.SetCells(0, 0, "data");
    g.SetCells(1, 0, "data");
    TStrings mine{"x"};
    // A list shorter than the column count blanks the rest, so cell 1 loses "data".
    g.SetHCol(mine);
    EXPECT_EQ(rowTexts(g, 0, 2), QStringList({"x", ""}));
    // The grid keeps its own copy: what the caller does with its list later, and what is
    // done to the grid's list, stay apart.
    mine[0] = "changed";
    mine.Add("y");
    EXPECT_EQ(g.HCol().list(), QStringList{"x"});
    g.HCol().Add("z");
    EXPECT_EQ(mine.list(), QStringList({"changed", "y"}));
    g.SetHCol(g.HCol());
    EXPECT_EQ(rowTexts(g, 0, 2), QStringList({"x", "z"}));
}

TEST(XStrGridCaptions, RowCaptionsGoIntoColumnZero) {
    struct Case {
        int rows;
        TStrings captions;
        QStringList col0;  // rows 0..3 of column 0 after Loaded
    };
    // Captions fill column 0 from row 1 up to the row count and blank rows in range that have no
    // caption. With 4 rows and two captions row 3 is blanked; with 3 rows and four captions row 3
    // keeps its text; with 1 row nothing below the caption is written.
    const Case cases[] = {
        {4, {"x", "y"}, {"h", "x", "y", ""}},
        {3, {"x", "y", "z", "w"}, {"h", "x", "y", "keep"}},
        {2, {}, {"h", "", "keep", "keep"}},  // empties column 0 below the caption
        {1, {"x", "y"}, {"h", "keep", "keep", "keep"}},
    };
    for (const Case& c : cases) {
        TXStrGrid g;
        for (int r = 0; r < 4; ++r)
            g.SetCells(0, r, "keep");
        g.SetFixedCols(0);
        g.SetRowCount(c.rows);
        g.HCol() = {"h"};
        g.HRow() = c.captions;
        g.Loaded();
        QStringList got;
        for (int r = 0; r < 4; ++r)
            got << g.Cells(0, r);
        EXPECT_EQ(got, c.col0) << c.rows;
    }
    TXStrGrid g;
    g.SetRowCount(3);
    // The setter writes at once, without Loaded.
    g.SetHRow({"p", "q"});
    EXPECT_EQ(g.Cells(0, 2), "q");
}

TEST(XStrGridAlignment, ResolutionOrder) {
    struct Case {
        const char* what;
        TStrings left, center, right;
        int fixedCols;
        int col, row;
        TAlignment expected;
    };
    const TStrings none;
    // Right beats left and centre, and centre beats left. An unlisted column takes Alignment.
    // Fixed rows and fixed columns take their own setting before any list, and the corner cell
    // takes the fixed-row setting.
    const Case cases[] = {
        {"no list names it", none, none, none, 0, 2, 1, taLeftJustify},
        {"left only", {"2"}, none, none, 0, 2, 1, taLeftJustify},
        {"center only", none, {"2"}, none, 0, 2, 1, taCenter},
        {"right only", none, none, {"2"}, 0, 2, 1, taRightJustify},
        {"left and right", {"2"}, none, {"2"}, 0, 2, 1, taRightJustify},
        {"center and right", none, {"2"}, {"2"}, 0, 2, 1, taRightJustify},
        {"left and center", {"2"}, {"2"}, none, 0, 2, 1, taCenter},
        {"another column listed", none, {"3"}, {"7"}, 0, 2, 1, taLeftJustify},
        {"header cell", none, {"2"}, {"2"}, 0, 2, 0, taCenter /* FixedRowsAlignment */},
        {"fixed column", {"0"}, none, {"0"}, 1, 0, 2, taRightJustify /* FixedCols */},
        {"corner cell", none, none, {"0"}, 1, 0, 0, taCenter /* FixedRowsAlignment */},
        {"bad entries name nothing", {"x", "", "2.0", "0x2"}, none, none, 0, 2, 1, taCenter},
    };
    for (const Case& c : cases) {
        TXStrGrid g;
        g.SetColCount(9);
        g.SetRowCount(4);
        g.SetFixedCols(c.fixedCols);
        // Only this case uses centre as the default, so falling back to it can be told apart from
        // a left entry; none of "x", "", "2.0" or "0x2" names column 2.
        g.SetAlignment(c.what == std::string("bad entries name nothing") ? taCenter
                                                                         : taLeftJustify);
        g.SetFixedRowsAlignment(taCenter);
        g.SetFixedColsAlignment(taRightJustify);
        g.SetAlignLeftCols(c.left);
        g.SetAlignCenterCols(c.center);
        g.SetAlignRightCols(c.right);
        EXPECT_EQ(g.CellAlignment(c.col, c.row), c.expected) << c.what;
    }
}

TEST(XStrGridAlignment, MainWindowSettingsAndTheHandlerHaveTheLastWord) {
    TXStrGrid g;
    setUpLikeMainWindow(g, 3, {"공지번호", "제목", "입력일"});
    g.SetRowCount(3);
    struct Cell {
        int col, row;
        TAlignment expected;
    };
    // Row 0 takes FixedRowsAlignment, which is left, even in column 0, the column the centre list
    // names.
    for (const Cell& c :
         {Cell{0, 0, taLeftJustify}, Cell{1, 0, taLeftJustify}, Cell{2, 0, taLeftJustify},
          Cell{0, 1, taCenter}, Cell{1, 1, taLeftJustify}, Cell{2, 2, taRightJustify}}) {
        EXPECT_EQ(g.CellAlignment(c.col, c.row), c.expected) << c.col << "," << c.row;
    }
    QList<QPoint> asked;
    // The handler gets the resolved alignment and may replace it. It runs on each CellAlignment
    // call, as the two recorded cells show.
    g.OnGetAlignment = [&](TStringGrid* sender, int ARow, int ACol, TAlignment& a) {
        EXPECT_EQ(sender, &g);
        asked << QPoint(ACol, ARow);
        if (ARow == 0)
            a = taRightJustify;
    };
    EXPECT_EQ(g.CellAlignment(0, 0), taRightJustify);
    EXPECT_EQ(g.CellAlignment(0, 1), taCenter);
    EXPECT_EQ(asked, QList<QPoint>({QPoint(0, 0), QPoint(0, 1)}));
}

TEST(XStrGridRepaint, OnlyRealChangesRepaint) {
    TXStrGrid g;
    setUpLikeMainWindow(g, 2, {"a", "b"});
    // The grid is shown and its events processed first, so that later paints are real and the
    // colour handler counts them.
    g.resize(200, 100);
    g.show();
    QCoreApplication::processEvents();
    int painted = 0;
    g.OnGetCellColor = [&](TStringGrid*, int, int, TGridDrawState, TBrush&, TFont&) { ++painted; };
    struct Step {
        const char* what;
        std::function<void()> change;
        bool repaints;
    };
    // The steps run in order and each starts from the value the previous one left. The setup
    // already gave centred fixed columns, left fixed rows and Grid3D, so those "same" steps change
    // nothing.
    const Step steps[] = {
        {"same Alignment", [&] { g.SetAlignment(taLeftJustify); }, false},
        {"new Alignment", [&] { g.SetAlignment(taCenter); }, true},
        {"same FixedColsAlignment", [&] { g.SetFixedColsAlignment(taCenter); }, false},
        {"new FixedColsAlignment", [&] { g.SetFixedColsAlignment(taLeftJustify); }, true},
        {"same FixedRowsAlignment", [&] { g.SetFixedRowsAlignment(taLeftJustify); }, false},
        {"new FixedRowsAlignment", [&] { g.SetFixedRowsAlignment(taRightJustify); }, true},
        {"same Grid3D", [&] { g.SetGrid3D(true); }, false},
        {"new Grid3D", [&] { g.SetGrid3D(false); }, true},
        {"alignment list",
         [&] {
             g.SetAlignRightCols({"0", "1"});
         },
         false},
    };
    // Pending events are processed before the count is cleared, so only the repaint caused by this
    // change is counted.
    for (const Step& s : steps) {
        QCoreApplication::processEvents();
        painted = 0;
        s.change();
        QCoreApplication::processEvents();
        EXPECT_EQ(painted > 0, s.repaints) << s.what;
    }
    // Captions repaint at once, before any event is processed.
    QCoreApplication::processEvents();
    painted = 0;
    g.SetHCol({"x"});
    EXPECT_GT(painted, 0);
}
