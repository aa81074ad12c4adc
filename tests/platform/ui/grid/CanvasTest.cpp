/*
 * Tests TCanvas text layout and drawing on white RGB32 images. Layout is checked directly on the
 * lines and pieces that LayoutText returns: ampersand prefixes, underline position and tab stops.
 * Drawing is checked by where the dark pixels land: alignment, clipping, vertical placement and
 * DT_CALCRECT sizes. It also checks that Polyline leaves out the end point and how far FillRect
 * reaches. Surface owns the image, the painter and the canvas, and finish must be called before
 * any pixel is read.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "platform/ui/Canvas.h"

namespace {

// A white image with a canvas drawing black text on it.
struct Surface {
    // The painter is begun on the image before the canvas gets it, and the font is fixed at 14
    // pixels so text sizes match those of a separate measuring canvas.
    explicit Surface(QSize size = {200, 60}) : image(size, QImage::Format_RGB32) {
        image.fill(Qt::white);
        painter.begin(&image);
        canvas.SetPainter(&painter);
        canvas.Font().setPixelSize(14);
        canvas.Font().Color = clBlack;
    }
    // Ends painting so all drawing is in the image before it is returned.
    QImage finish() {
        painter.end();
        return image;
    }
    QImage image;
    QPainter painter;
    TCanvas canvas;
};

// Only pixels darker than mid grey count, so faint antialiased edges are left out of every ink
// measurement.
bool isInk(QRgb px) {
    return qGray(px) < 128;
}

// Bounding box of the dark pixels.
QRect inkBox(const QImage& img) {
    // The box starts as an empty QRect and stays empty when no pixel is dark; each dark pixel is
    // joined in as a 1×1 rectangle.
    QRect box;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (isInk(img.pixel(x, y)))
                box |= QRect(x, y, 1, 1);
    return box;
}

// Counts dark pixels on row y from x0 to x1, both ends included.
int inkInRow(const QImage& img, int y, int x0, int x1) {
    int n = 0;
    for (int x = x0; x <= x1; ++x)
        n += isInk(img.pixel(x, y)) ? 1 : 0;
    return n;
}

}  // namespace

TEST(CanvasLayout, MnemonicPrefixAndTabs) {
    TCanvas canvas;
    canvas.Font().setPixelSize(14);
    // One tab stop is eight average character widths of the 14-pixel font.
    const int tab = 8 * QFontMetrics(canvas.Font()).averageCharWidth();
    struct Case {
        QString text;
        unsigned flags;
        QStringList pieces;
        bool underlined;
    };
    const Case cases[] = {
        {"a&bc", DT_LEFT, {"abc"}, true},
        {"a&&b", DT_LEFT, {"a&b"}, false},
        {"ab&", DT_LEFT, {"ab"}, false},
        {"a&bc", DT_NOPREFIX, {"a&bc"}, false},
        {"a\tb", DT_EXPANDTABS, {"a", "b"}, false},
        {"a\tb", DT_LEFT, {"a\tb"}, false},
        {"&x\ty", DT_EXPANDTABS, {"x", "y"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const auto lines = canvas.LayoutText(c.text, c.flags);
        ASSERT_EQ(lines.size(), 1);
        QStringList got;
        for (const auto& p : lines[0].pieces)
            got << p.text;
        EXPECT_EQ(got, c.pieces);
        EXPECT_EQ(lines[0].underlineX >= 0, c.underlined);
        // With tabs expanded, the piece after a tab that falls before the first stop starts
        // exactly at that stop.
        if (c.flags & DT_EXPANDTABS) {
            EXPECT_EQ(lines[0].pieces[1].x, tab);
        }
    }
    // The underline sits under the character after the ampersand.
    const auto line = canvas.LayoutText("a&bc", 0)[0];
    EXPECT_EQ(line.underlineX, canvas.TextWidth("a"));
    EXPECT_EQ(line.underlineWidth, canvas.TextWidth("b"));
    // A tab past the first stop goes to the second.
    const QString wide(9, QLatin1Char('W'));
    // The stop is the next multiple of tab past the text's width: for a width of 100 and stops of
    // 56, 100/56 is 1 and (1+1)*56 gives 112.
    EXPECT_EQ(canvas.LayoutText(wide + "\tz", DT_EXPANDTABS)[0].pieces[1].x,
              (canvas.TextWidth(wide) / tab + 1) * tab);
}

TEST(CanvasDrawText, UnderlinedMnemonicIsDrawnAndAmpersandIsNot) {
    QRect r(10, 10, 180, 30);
    Surface prefixed;
    prefixed.canvas.DrawText("&b", r, DT_LEFT);
    Surface bare;
    bare.canvas.DrawText("b", r, DT_LEFT);
    const QImage withPrefix = prefixed.finish();
    const QImage without = bare.finish();
    // Same glyph in the same place, plus an underline row under it.
    QFontMetrics fm(prefixed.canvas.Font(), &withPrefix);
    // The underline row is the rectangle's top (10) plus the ascent plus the font's underline
    // offset.
    const int underlineY = 10 + fm.ascent() + fm.underlinePos();
    const int bWidth = fm.horizontalAdvance("b");
    // More than half of the b's columns on that row must be dark, while the picture drawn without
    // a prefix has none there.
    EXPECT_GT(inkInRow(withPrefix, underlineY, 10, 10 + bWidth - 1), bWidth / 2);
    EXPECT_EQ(inkInRow(without, underlineY, 10, 10 + bWidth - 1), 0);
    // Above the underline both images are the same: the ampersand left no ink.
    EXPECT_EQ(withPrefix.copy(0, 0, withPrefix.width(), underlineY),
              without.copy(0, 0, without.width(), underlineY));
}

TEST(CanvasDrawText, AlignmentAndClipping) {
    const QRect cell(20, 10, 150, 18);
    struct Case {
        unsigned flags;
        int expectLeft;   // -1: do not check
        int expectRight;  // -1: do not check
    };
    // Ink of "MMM" hugs the left edge, the right edge, or sits in the middle.
    for (const Case& c : {Case{DT_LEFT, cell.left(), -1}, Case{DT_RIGHT, -1, cell.right()},
                          Case{DT_CENTER, -1, -1}}) {
        Surface s;
        QRect r = cell;
        s.canvas.DrawText("MMM", r, c.flags);
        const QRect ink = inkBox(s.finish());
        ASSERT_FALSE(ink.isEmpty());
        if (c.expectLeft >= 0) {
            // Two pixels of slack allow for the glyphs' side bearings, so the ink need not touch
            // the edge exactly.
            EXPECT_LE(std::abs(ink.left() - c.expectLeft), 2);
        }
        if (c.expectRight >= 0) {
            EXPECT_LE(std::abs(ink.right() - c.expectRight), 2);
        }
        if (c.flags == DT_CENTER) {
            EXPECT_LE(std::abs((ink.left() + ink.right()) / 2 - cell.center().x()), 2);
        }
    }
    // A second line is clipped away by a one-line rectangle, and shows with DT_NOCLIP.
    for (bool noclip : {false, true}) {
        Surface s;
        QRect r = cell;
        r.setHeight(s.canvas.TextHeight("W"));
        s.canvas.DrawText("MM\nMM", r, noclip ? DT_NOCLIP : DT_LEFT);
        const QRect ink = inkBox(s.finish());
        EXPECT_EQ(ink.bottom() > r.bottom(), noclip);
        EXPECT_GE(ink.top(), r.top());
    }
}

TEST(CanvasDrawText, SingleLineVerticalPlacementAndCalcRect) {
    TCanvas measure;
    measure.Font().setPixelSize(14);
    const int h = measure.TextHeight("W");
    QRect calc(0, 0, 1, 1);
    // With DT_CALCRECT the return value and the rectangle's new height are both the line count
    // times the line height. The width becomes that of the widest line.
    EXPECT_EQ(measure.DrawText("ab\ncdef", calc, DT_CALCRECT), 2 * h);
    EXPECT_EQ(calc.height(), 2 * h);
    EXPECT_EQ(calc.width(), measure.TextWidth("cdef"));

    const QRect box(10, 0, 100, 58);
    int tops[3];
    const unsigned modes[3] = {DT_SINGLELINE, DT_SINGLELINE | DT_VCENTER,
                               DT_SINGLELINE | DT_BOTTOM};
    for (int i = 0; i < 3; ++i) {
        Surface s;
        QRect r = box;
        s.canvas.DrawText("MMM", r, modes[i]);
        tops[i] = inkBox(s.finish()).top();
    }
    EXPECT_NEAR(tops[1] - tops[0], (box.height() - h) / 2, 1);
    EXPECT_NEAR(tops[2] - tops[0], box.height() - h, 1);
}

// The pen runs through every point but the last, so (9,2) stays white and the ink ends at x = 8.
TEST(CanvasPolyline, LeavesOutTheLastPoint) {
    Surface s({20, 20});
    s.canvas.Pen().Color = clBlack;
    s.canvas.Polyline({QPoint(2, 9), QPoint(2, 2), QPoint(9, 2)});
    const QImage img = s.finish();
    for (int y = 2; y <= 9; ++y)
        EXPECT_TRUE(isInk(img.pixel(2, y))) << y;
    for (int x = 2; x <= 8; ++x)
        EXPECT_TRUE(isInk(img.pixel(x, 2))) << x;
    EXPECT_FALSE(isInk(img.pixel(9, 2)));
    EXPECT_EQ(inkBox(img), QRect(QPoint(2, 2), QPoint(8, 9)));
}

// The fill covers x 5 to 8 and y 5 to 7: the rectangle's right and bottom edges, at x 9 and y 8,
// are left unpainted.
TEST(CanvasFillRect, FillsWithTheBrushColour) {
    Surface s({20, 20});
    s.canvas.Brush().Color = clRed;
    s.canvas.FillRect(QRect(5, 5, 4, 3));
    const QImage img = s.finish();
    EXPECT_EQ(QColor(img.pixel(5, 5)), clRed);
    EXPECT_EQ(QColor(img.pixel(8, 7)), clRed);
    EXPECT_EQ(QColor(img.pixel(9, 7)), clWhite);
    EXPECT_EQ(QColor(img.pixel(8, 8)), clWhite);
}
