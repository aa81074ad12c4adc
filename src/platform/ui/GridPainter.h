#pragma once

#include <QList>
#include <QRect>

class TCanvas;
class TStringGrid;

// Lays out and paints a TStringGrid: which cells are visible, where each one is, the grid
// lines, and one DrawCell per visible cell. Works on any canvas, so tests and benchmarks
// can paint without a window.
class GridPainter {
public:
    explicit GridPainter(TStringGrid& grid) : grid_(grid) {}

    struct Span {
        int first = 0;  // first index shown
        int last = -1;  // last index shown (partly or whole); last < first when none
    };
    // Rows and columns shown in a view of the given size, fixed ones first then scrolled.
    QList<Span> VisibleRows(int viewHeight) const;
    QList<Span> VisibleCols(int viewWidth) const;

    // Left edge of a column and top edge of a row in the view; -1 when scrolled away or
    // beyond the count.
    int ColLeft(int col) const;
    int RowTop(int row) const;
    QRect CellRect(int col, int row) const;
    // Cell under a point of the view; -1 where there is none.
    int ColAt(int x) const;
    int RowAt(int y) const;
    // Width of the line drawn right of a column and below a row (0 when that line is off).
    int VertLineWidth(int col) const;
    int HorzLineWidth(int row) const;

    // Paints the cells meeting area (view coordinates) of a view of size viewSize, the grid
    // lines and the blank rest; returns the number of cells drawn.
    int Paint(TCanvas& canvas, const QRect& area, const QSize& viewSize) const;

private:
    TStringGrid& grid_;
};
