#pragma once

#include <QImage>
#include <QPainter>

#include "controls/Ustrgrid.h"
#include "platform/ui/GridPainter.h"

// Records what cell drawing asks of the canvas instead of drawing it.
class RecordingCanvas : public TCanvas {
public:
    struct Text {
        QString text;
        QRect rect;
        unsigned flags;
        QColor color;
    };
    struct Fill {
        QRect rect;
        QColor color;
    };
    struct Line {
        QList<QPoint> points;
        QColor color;
    };
    void FillRect(const QRect& rect) override { fills.append({rect, Brush().Color}); }
    int DrawText(const QString& text, QRect& rect, unsigned flags) override {
        texts.append({text, rect, flags, Font().Color});
        return TextHeight(text);
    }
    void Polyline(const QList<QPoint>& points) override { lines.append({points, Pen().Color}); }
    QList<Text> texts;
    QList<Fill> fills;
    QList<Line> lines;
};

inline const QSize kView(400, 200);

// Sets a grid up as the main window's lists are: silver, rows of 20, caption row only,
// all lines, whole-row selection, 3-D edges, column 0 centred, 1 left, 2 to 7 right.
inline void setUpLikeMainWindow(TXStrGrid& g, int cols, const TStrings& captions) {
    g.SetColCount(cols);
    g.SetColor(clSilver);
    g.SetDefaultRowHeight(20);
    g.SetFixedCols(0);
    g.SetRowCount(2);
    g.SetOptions(goFixedVertLine | goFixedHorzLine | goVertLine | goHorzLine | goRangeSelect |
                 goRowSelect);
    g.SetGrid3D(true);
    g.SetFixedColsAlignment(taCenter);
    g.SetFixedRowsAlignment(taLeftJustify);
    g.AlignLeftCols() = {"1"};
    g.AlignCenterCols() = {"0"};
    g.AlignRightCols() = {"2", "3", "4", "5", "6", "7"};
    g.HCol() = captions;
    g.Loaded();
}

inline int paintInto(TXStrGrid& g, TCanvas& canvas, QSize view = kView) {
    return GridPainter(g).Paint(canvas, QRect(QPoint(0, 0), view), view);
}

inline QImage render(TXStrGrid& g, QSize view = kView) {
    QImage img(view, QImage::Format_RGB32);
    img.fill(Qt::magenta);
    QPainter p(&img);
    TCanvas canvas(&p);
    paintInto(g, canvas, view);
    return img;
}
