/*
 * Checks how GridPainter draws a TXStrGrid set up like the main window's lists, in two ways.
 * RecordingCanvas records the DrawText, FillRect and Polyline calls with their rectangles, flags
 * and colours, while render paints into an image whose pixels are then inspected. Drawn gives each
 * test the same three-column grid with captions in row 0 and a few cell texts. Tests change the
 * row height, options, handlers or default drawing before painting, and paintInto returns the
 * number of cells painted.
 */
#include <gtest/gtest.h>

#include <QDir>

#include "GridFixture.h"
#include "support/TestApp.h"

namespace {

// A grid of three columns and four rows with the main window's settings and a few texts.
struct Drawn {
    // Four rows of three columns make 12 cells. SetCells takes the column first, so the three
    // texts sit in row 1, one per column, below the captions.
    Drawn() {
        setUpLikeMainWindow(grid, 3, {"공지번호", "제목", "입력일"});
        grid.SetRowCount(4);
        grid.SetCells(0, 1, "00000001");
        grid.SetCells(1, 1, "a&b\tc");
        grid.SetCells(2, 1, "20240101");
    }
    // Returns the first recorded draw of exactly this text, or nullptr; the pointer points into
    // rec and holds only while rec is neither changed nor destroyed.
    const RecordingCanvas::Text* textOf(const RecordingCanvas& rec, const QString& text) {
        for (const auto& t : rec.texts)
            if (t.text == text)
                return &t;
        return nullptr;
    }
    TXStrGrid grid;
};

// The 3-D edges are drawn in white, so a white pixel marks an edge.
bool isWhite(QRgb px) {
    return QColor(px) == clWhite;
}

}  // namespace

TEST(XStrGridDraw, TextGoesThroughDrawTextWithTheAlignmentFlagsOnly) {
    Drawn d;
    RecordingCanvas rec;
    // Every cell passes its text to DrawText once, empty cells included: 3 columns by 4 rows make
    // 12.
    const int cells = paintInto(d.grid, rec);
    EXPECT_EQ(cells, 12);
    EXPECT_EQ(rec.texts.size(), 12);
    struct Expect {
        QString text;
        unsigned align;
    };
    // Captions are left-aligned by FixedRowsAlignment, even in column 0. Data cells follow the
    // column lists: 0 centred, 1 left, 2 right. The text with an ampersand and a tab is recorded
    // unchanged.
    for (const Expect& e :
         {Expect{"공지번호", DT_LEFT}, Expect{"입력일", DT_LEFT}, Expect{"00000001", DT_CENTER},
          Expect{"a&b\tc", DT_LEFT}, Expect{"20240101", DT_RIGHT}}) {
        const auto* t = d.textOf(rec, e.text);
        ASSERT_NE(t, nullptr) << e.text.toStdString();
        // Only tab expansion, vertical centring and the alignment are set; no flag turns off
        // ampersand prefixes or asks for a single line.
        EXPECT_EQ(t->flags, DT_EXPANDTABS | DT_VCENTER | e.align) << e.text.toStdString();
    }
}

TEST(XStrGridDraw, TextRectangleIsOneLineCentredWithTwoPixelMargins) {
    Drawn d;
    // Rows of 20, 21 and 33 pixels test the integer halving with even and odd leftovers.
    for (int rowHeight : {20, 21, 33}) {
        d.grid.SetDefaultRowHeight(rowHeight);
        RecordingCanvas rec;
        rec.Font() = TFont(d.grid.font(), clBlack);
        const int h = rec.TextHeight("W");
        paintInto(d.grid, rec);
        const QRect cell = d.grid.CellRect(2, 1);
        const auto* t = d.textOf(rec, "20240101");
        ASSERT_NE(t, nullptr);
        // The text box is one line of height h centred in the cell: a cell at top 20 that is 20
        // high, with h 15, gives (20+20+20-15)/2 = 22.
        const int top = (cell.top() + cell.top() + cell.height() - h) / 2;
        EXPECT_EQ(t->rect, QRect(cell.left() + 2, top, cell.width() - 4, h)) << rowHeight;
    }
}

TEST(XStrGridDraw, Grid3DEdgeAlongTopAndLeftOfEveryCell) {
    Drawn d;
    // Selects row 2, so the edge is checked on a selected cell as well as on caption and plain
    // cells.
    d.grid.SetRow(2);
    const QImage img = render(d.grid);
    for (QPoint cell : {QPoint(0, 0), QPoint(2, 0), QPoint(1, 1), QPoint(1, 2), QPoint(2, 3)}) {
        const QRect r = d.grid.CellRect(cell.x(), cell.y());
        SCOPED_TRACE(QString("cell %1,%2").arg(cell.x()).arg(cell.y()).toStdString());
        for (int x = r.left(); x <= r.right(); ++x)
            ASSERT_TRUE(isWhite(img.pixel(x, r.top())));
        for (int y = r.top(); y <= r.bottom(); ++y)
            ASSERT_TRUE(isWhite(img.pixel(r.left(), y)));
        // The opposite corner is not white, so the edge covers only the top and left sides.
        EXPECT_FALSE(isWhite(img.pixel(r.right(), r.bottom())));
        EXPECT_FALSE(isWhite(img.pixel(r.right() + 1, r.top())));  // the grid line
    }
    img.save(QDir(artifactDir()).filePath("xstrgrid.png"));

    // Without both line options there is no edge.
    d.grid.SetOptions(goFixedVertLine | goFixedHorzLine | goHorzLine | goRowSelect);
    // goVertLine is left out of the options just set, so one of the two line options is missing.
    const QImage flat = render(d.grid);
    const QRect r = d.grid.CellRect(1, 1);
    EXPECT_FALSE(isWhite(flat.pixel(r.left(), r.top() + r.height() / 2)));
    EXPECT_FALSE(isWhite(flat.pixel(r.left() + r.width() / 2, r.top())));
}

TEST(XStrGridDraw, CellColourHandlerSetsBrushAndFontForEveryCell) {
    Drawn d;
    d.grid.SetRow(2);
    QList<QPair<QPoint, TGridDrawState>> calls;
    // The handler receives the row before the column and may change the brush and font of each
    // cell; only row 1 is coloured.
    d.grid.OnGetCellColor = [&](TStringGrid* sender, int ARow, int ACol, TGridDrawState s,
                                TBrush& brush, TFont& font) {
        EXPECT_EQ(sender, &d.grid);
        calls.append({QPoint(ACol, ARow), s});
        if (ARow == 1) {
            brush.Color = clInfoBk;
            font.Color = clRed;
        }
    };
    RecordingCanvas rec;
    paintInto(d.grid, rec);
    EXPECT_EQ(calls.size(), 12);
    for (const auto& [cell, state] : calls) {
        // gdFixed marks only the caption row, and gdSelected only row 2, the selected one.
        EXPECT_EQ(bool(state & gdFixed), cell.y() == 0);
        EXPECT_EQ(bool(state & gdSelected), cell.y() == 2);
    }
    const auto* t = d.textOf(rec, "00000001");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->color, clRed);

    const QImage img = render(d.grid);
    const QRect r = d.grid.CellRect(2, 1);
    // A pixel one in from the left on the bottom row misses the white top and left edges, so it
    // shows the cell's fill.
    EXPECT_EQ(QColor(img.pixel(r.left() + 1, r.bottom())), clInfoBk);
    const QRect plain = d.grid.CellRect(2, 3);
    EXPECT_EQ(QColor(img.pixel(plain.left() + 1, plain.bottom())), clSilver);
    const QRect selected = d.grid.CellRect(2, 2);
    EXPECT_EQ(QColor(img.pixel(selected.left() + 1, selected.bottom())), clHighlight);
}

TEST(XStrGridDraw, WithoutDefaultDrawingOnlyColoursEdgesAndTheBaseEventRemain) {
    Drawn d;
    // With default drawing off, the grid draws no text and never asks for alignment, yet it still
    // calls the colour and draw handlers and draws each 3-D edge.
    d.grid.SetDefaultDrawing(false);
    int colourCalls = 0;
    int alignCalls = 0;
    int drawCalls = 0;
    d.grid.OnGetCellColor = [&](TStringGrid*, int, int, TGridDrawState, TBrush&, TFont&) {
        ++colourCalls;
    };
    d.grid.OnGetAlignment = [&](TStringGrid*, int, int, TAlignment&) { ++alignCalls; };
    d.grid.OnDrawCell = [&](TStringGrid*, int, int, const QRect&, TGridDrawState) { ++drawCalls; };
    RecordingCanvas rec;
    paintInto(d.grid, rec);
    EXPECT_EQ(colourCalls, 12);
    EXPECT_EQ(drawCalls, 12);
    EXPECT_EQ(alignCalls, 0);
    EXPECT_TRUE(rec.texts.isEmpty());
    ASSERT_EQ(rec.lines.size(), 12);
    const QRect r = d.grid.CellRect(1, 2);
    bool found = false;
    for (const auto& line : rec.lines) {
        EXPECT_EQ(line.color, clHighlightText);
        // The edge runs from the bottom-left corner up to the top-left and on to one pixel past
        // the top-right; every edge is drawn in clHighlightText.
        if (line.points == QList<QPoint>({QPoint(r.left(), r.bottom()), r.topLeft(),
                                          QPoint(r.right() + 1, r.top())}))
            found = true;
    }
    EXPECT_TRUE(found);
}

TEST(XStrGridDraw, MnemonicTabsAndLineBreaksInCells) {
    Drawn d;
    d.grid.SetDefaultRowHeight(44);  // room for a second line, which must not show
    d.grid.SetRowCount(5);
    d.grid.SetRow(4);  // keep the highlight away from the rows looked at
    d.grid.SetCells(1, 1, "M&M");
    d.grid.SetCells(1, 2, "MM");
    d.grid.SetCells(1, 3, "MM\nMM");
    d.grid.SetCells(2, 2, "\tM");
    d.grid.SetCells(2, 3, "M");
    d.grid.SetAlignRightCols({});  // column 2 left-aligned, so the tab shows as a gap
    const QImage img = render(d.grid, QSize(400, 240));
    // Bounding box of the dark pixels in a cell, relative to the cell's top-left; the inset of one
    // pixel leaves out the white edge.
    auto inkBox = [&](int col, int row) {
        QRect cell = d.grid.CellRect(col, row).adjusted(1, 1, 0, 0);  // skip the 3-D edge
        QRect box;
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x <= cell.right(); ++x)
                if (qGray(img.pixel(x, y)) < 100)
                    box |= QRect(x, y, 1, 1);
        return box.translated(-d.grid.CellRect(col, row).topLeft());
    };
    // "M&M" draws two Ms, just like "MM", plus an underline below the second.
    const QRect prefixed = inkBox(1, 1);
    const QRect plain = inkBox(1, 2);
    EXPECT_EQ(prefixed.left(), plain.left());
    EXPECT_NEAR(prefixed.right(), plain.right(), 1);  // the underline spans the advance
    EXPECT_GT(prefixed.bottom(), plain.bottom());
    // Only the first line of "MM\nMM" shows.
    EXPECT_EQ(inkBox(1, 3), plain);
    // The tab moves the text to the first tab stop.
    EXPECT_GT(inkBox(2, 2).left(), inkBox(2, 3).left() + 8);
}
