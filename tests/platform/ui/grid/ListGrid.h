#pragma once

#include <QCoreApplication>
#include <QKeyEvent>
#include <QString>

#include "platform/ui/Grid.h"

// A list grid as the main window sets them up: caption row, no fixed column, rows of 20;
// cell (c, r) reads "r<r>c<c>", the caption row included. Shown, so cells have places.
struct ListGrid {
    explicit ListGrid(int rows, int cols = 2) {
        grid.SetColCount(cols);
        grid.SetFixedCols(0);
        grid.SetDefaultRowHeight(20);
        grid.SetRowCount(rows);
        grid.SetOptions(goFixedVertLine | goFixedHorzLine | goVertLine | goHorzLine |
                        goRangeSelect | goRowSelect);
        grid.SetColor(clSilver);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                grid.SetCells(c, r, QString("r%1c%2").arg(r).arg(c));
        grid.resize(200, 150);
        grid.show();
        QCoreApplication::processEvents();
    }
    QPoint inCell(int col, int row) { return grid.CellRect(col, row).center(); }
    TStringGrid grid;
};

// A key pressed on the grid.
inline void key(TStringGrid& g, int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                const QString& text = QString()) {
    QKeyEvent press(QEvent::KeyPress, k, modifiers, text);
    QCoreApplication::sendEvent(&g, &press);
}
