/*
 * Works out where a grid's cells sit in a view and paints them on a given canvas. Column widths
 * come from the grid one by one, and every row has the grid's default height. Fixed rows and
 * columns always sit at the top left, and the scrolled ones follow from TopRow and LeftCol, so
 * cells between the fixed ones and the first scrolled one have no place. Each cell's grid line
 * lies in the gap to its right and below it. Paint uses the visible spans and CellRect for the
 * layout, and makes the canvas it was given the grid's Canvas() while each DrawCell call runs.
 */
#include "platform/ui/GridPainter.h"

#include <QSize>
#include <algorithm>

#include "platform/ui/Canvas.h"
#include "platform/ui/Grid.h"

// Fixed columns take their line from goFixedVertLine and the others from goVertLine, so the two
// kinds of line can be turned on and off separately.
int GridPainter::VertLineWidth(int col) const {
    const int option = col < grid_.FixedCols() ? goFixedVertLine : goVertLine;
    return (grid_.Options() & option) ? grid_.GridLineWidth() : 0;
}

int GridPainter::HorzLineWidth(int row) const {
    const int option = row < grid_.FixedRows() ? goFixedHorzLine : goHorzLine;
    return (grid_.Options() & option) ? grid_.GridLineWidth() : 0;
}

// The fixed columns are summed from column 0, and the scrolled ones continue right after them from
// LeftCol. With one fixed column of width 64, a line width of 1 and LeftCol 3, column 5 starts at
// 65 + (w3 + 1) + (w4 + 1).
int GridPainter::ColLeft(int col) const {
    if (col < 0 || col >= grid_.ColCount())
        return -1;
    const int fixedCols = grid_.FixedCols();
    // A column scrolled off to the left has no place in the view.
    if (col >= fixedCols && col < grid_.LeftCol())
        return -1;
    int x = 0;
    for (int c = 0; c < std::min(col, fixedCols); ++c)
        x += grid_.ColWidths(c) + VertLineWidth(c);
    if (col < fixedCols)
        return x;
    for (int c = grid_.LeftCol(); c < col; ++c)
        x += grid_.ColWidths(c) + VertLineWidth(c);
    return x;
}

// With h 24, a line width of 1, one fixed row and TopRow 10, row 12 starts at 1*25 + (12 - 10)*25
// = 75.
int GridPainter::RowTop(int row) const {
    if (row < 0 || row >= grid_.RowCount())
        return -1;
    const int h = grid_.DefaultRowHeight();
    const int fixedRows = grid_.FixedRows();
    // The width of row 0's line stands for every fixed row, and that of the first non-fixed row
    // stands for every scrolled row.
    const int fixedStep = h + HorzLineWidth(0);
    if (row < fixedRows)
        return row * fixedStep;
    // Rows scrolled off above the view have no place in it.
    if (row < grid_.TopRow())
        return -1;
    // Every row has the same height, so a row's place is one multiplication away.
    return fixedRows * fixedStep + (row - grid_.TopRow()) * (h + HorzLineWidth(fixedRows));
}

// The rect covers only the cell and leaves out its grid lines. It is empty when either the column
// or the row has no place in the view.
QRect GridPainter::CellRect(int col, int row) const {
    const int left = ColLeft(col);
    const int top = RowTop(row);
    if (left < 0 || top < 0)
        return {};
    return QRect(left, top, grid_.ColWidths(col), grid_.DefaultRowHeight());
}

// The line gap to a column's right counts as part of that column, so a point on a line maps to the
// cell left of it.
int GridPainter::ColAt(int x) const {
    if (x < 0)
        return -1;
    // The scan advances left through the shared reference, so the second scan starts at the right
    // edge of the fixed columns.
    auto scan = [&](int from, int to, int& left) {
        for (int c = from; c < to; ++c) {
            const int right = left + grid_.ColWidths(c) + VertLineWidth(c);
            if (x < right)
                return c;
            left = right;
        }
        return -1;
    };
    int left = 0;
    const int fixedCols = std::min(grid_.FixedCols(), grid_.ColCount());
    int c = scan(0, fixedCols, left);
    if (c >= 0)
        return c;
    // A point past the last column gives -1.
    return scan(std::max(grid_.LeftCol(), fixedCols), grid_.ColCount(), left);
}

// With a fixedStep of 25, one fixed row and y 30, fixedHeight is 25, so the row is TopRow + 5/25 =
// TopRow. The line below a row counts as part of that row.
int GridPainter::RowAt(int y) const {
    if (y < 0)
        return -1;
    const int h = grid_.DefaultRowHeight();
    const int fixedRows = std::min(grid_.FixedRows(), grid_.RowCount());
    const int fixedStep = h + HorzLineWidth(0);
    const int fixedHeight = fixedRows * fixedStep;
    if (y < fixedHeight)
        return y / fixedStep;
    // A point below the last row gives -1. Nothing limits y on the upper side here; it is compared
    // with RowCount only.
    const int row = grid_.TopRow() + (y - fixedHeight) / (h + HorzLineWidth(fixedRows));
    return row < grid_.RowCount() ? row : -1;
}

// The fixed span is not clipped to viewHeight, so every fixed row is listed even when the view is
// shorter than they are.
QList<GridPainter::Span> GridPainter::VisibleRows(int viewHeight) const {
    QList<Span> spans;
    const int fixedRows = std::min(grid_.FixedRows(), grid_.RowCount());
    if (fixedRows > 0)
        spans.append({0, fixedRows - 1});
    // When TopRow lies inside the fixed rows, the scrolled span starts at the first non-fixed row.
    const int first = std::max(grid_.TopRow(), fixedRows);
    if (first >= grid_.RowCount())
        return spans;
    const int top = RowTop(first);
    if (top < 0 || top >= viewHeight)
        return spans;
    const int step = grid_.DefaultRowHeight() + HorzLineWidth(first);
    // The count rounds up, so a row cut off at the bottom is counted too. With viewHeight 101, top
    // 25 and step 25, (76 + 24)/25 gives 4 rows, while a viewHeight of 100 gives 3.
    const int shown = (viewHeight - top + step - 1) / step;
    // The last index is clipped to the final row of the grid.
    spans.append({first, std::min(grid_.RowCount() - 1, first + shown - 1)});
    return spans;
}

QList<GridPainter::Span> GridPainter::VisibleCols(int viewWidth) const {
    QList<Span> spans;
    const int fixedCols = std::min(grid_.FixedCols(), grid_.ColCount());
    if (fixedCols > 0)
        spans.append({0, fixedCols - 1});
    // The first scrolled column is LeftCol, or the first non-fixed column when LeftCol lies inside
    // the fixed ones.
    int c = std::max(grid_.LeftCol(), fixedCols);
    int x = c < grid_.ColCount() ? ColLeft(c) : -1;
    if (x < 0 || x >= viewWidth)
        return spans;
    // The span starts empty, but the check on x above lets the loop take at least one column.
    Span span{c, c - 1};
    // Columns are added until the running right edge reaches viewWidth, so a column cut off at the
    // edge is included.
    for (; c < grid_.ColCount() && x < viewWidth; ++c) {
        span.last = c;
        x += grid_.ColWidths(c) + VertLineWidth(c);
    }
    spans.append(span);
    return spans;
}

// The view is painted in three steps: the blank background, then each visible cell meeting the
// area with its lines and a DrawCell call, then a focus rect over the current row.
int GridPainter::Paint(TCanvas& canvas, const QRect& area, const QSize& viewSize) const {
    // Canvas() is this canvas while painting, also when a handler throws.
    struct CanvasSwap {
        TStringGrid& grid;
        TCanvas* saved;
        ~CanvasSwap() { grid.canvas_ = saved; }
    } swap{grid_, grid_.canvas_};
    // The guard above holds the previous canvas and puts it back on every exit, so the swap has to
    // come after it.
    grid_.canvas_ = &canvas;

    // The blank rest of the view shows the grid's colour.
    canvas.Brush().Color = grid_.Color();
    // The whole area is filled first, so any part of it that no cell covers keeps the grid's
    // colour.
    canvas.FillRect(area);

    const QList<Span> rows = VisibleRows(viewSize.height());
    const QList<Span> cols = VisibleCols(viewSize.width());
    const QFont font = grid_.font();
    int drawn = 0;
    QRect focusRow;
    for (const Span& rs : rows) {
        for (int r = rs.first; r <= rs.last; ++r) {
            for (const Span& cs : cols) {
                for (int c = cs.first; c <= cs.last; ++c) {
                    // Every cell in these spans has a place in the view, so CellRect is not empty
                    // here.
                    const QRect cell = CellRect(c, r);
                    const int vline = VertLineWidth(c);
                    const int hline = HorzLineWidth(r);
                    // The test includes the lines, so a cell whose own rect misses the area is
                    // still drawn when only its line is in the area.
                    const QRect withLines = cell.adjusted(0, 0, vline, hline);
                    if (!withLines.intersects(area))
                        continue;

                    // Grid lines go in the gap right of and below the cell.
                    canvas.Brush().Color = grid_.GridLineColor();
                    // The vertical line runs the cell's height plus hline, so the corner where the
                    // two lines cross is painted too.
                    if (vline > 0)
                        canvas.FillRect(
                            QRect(cell.right() + 1, cell.top(), vline, cell.height() + hline));
                    if (hline > 0)
                        canvas.FillRect(
                            QRect(cell.left(), cell.bottom() + 1, cell.width() + vline, hline));

                    const TGridDrawState state = grid_.CellState(c, r);
                    // The font and brush are reset for every cell, because a DrawCell handler may
                    // change them.
                    canvas.Font() = TFont(font, clWindowText);
                    canvas.Brush().Color = grid_.Color();
                    if (grid_.DefaultDrawing()) {
                        // A selected cell is highlighted unless it is the focused cell. With
                        // goRowSelect, the focused cell is highlighted as well.
                        const bool highlighted =
                            (state & gdSelected) &&
                            (!(state & gdFocused) || (grid_.Options() & goRowSelect));
                        if (state & gdFixed) {
                            canvas.Brush().Color = grid_.FixedColor();
                        } else if (highlighted) {
                            canvas.Brush().Color = clHighlight;
                            canvas.Font().Color = clHighlightText;
                        }
                    }
                    canvas.Pen().Color = clBlack;
                    canvas.Pen().Width = grid_.GridLineWidth();
                    grid_.DrawCell(c, r, cell, state);
                    ++drawn;
                    // The drawn cells of the current row are joined into one rect, but only with
                    // goRowSelect and while the grid has the focus.
                    if (r == grid_.Row() && (state & gdSelected) &&
                        (grid_.Options() & goRowSelect) && grid_.hasFocus())
                        focusRow = focusRow.united(cell);
                }
            }
        }
    }
    // The focus rect is drawn after all the cells, so no cell paints over it.
    if (!focusRow.isEmpty() && grid_.DefaultDrawing()) {
        canvas.Font().Color = clHighlightText;
        canvas.DrawFocusRect(focusRow);
    }
    // Cells skipped because they miss the area are not counted.
    return drawn;
}
