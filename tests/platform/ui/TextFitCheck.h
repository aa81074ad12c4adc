#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStringList>

#include "platform/ui/Canvas.h"
#include "platform/ui/Grid.h"
#include "platform/ui/GridPainter.h"

// Whether what a control shows is cut, measured with the code that lays it out and draws it.

// A line edit shows its whole text when putting the cursor at the end does not scroll it:
// the edit's own layout decides (the cursor rectangle is where it paints the cursor).
inline bool lineEditShowsAll(QLineEdit* edit) {
    const auto cursorX = [edit] {
        edit->repaint();  // the edit scrolls as it paints
        return edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
    };
    const int saved = edit->cursorPosition();
    edit->setCursorPosition(0);
    const int start = cursorX();
    edit->setCursorPosition(static_cast<int>(edit->text().size()));
    const int end = cursorX();
    edit->setCursorPosition(saved);
    edit->repaint();
    return end - start == edit->fontMetrics().horizontalAdvance(edit->text());
}

// Cell texts a grid would cut, painted as on a screen of the given scale: a text wider than
// the rectangle DrawText gets, or a rectangle that leaves its row.
class CutTextCanvas : public TCanvas {
public:
    CutTextCanvas(TStringGrid& grid, QPainter* painter) : TCanvas(painter), grid_(grid) {}
    int DrawText(const QString& text, QRect& rect, unsigned flags) override {
        int col = -1;
        int row = -1;
        grid_.MouseToCell(rect.center().x(), rect.center().y(), col, row);
        const QRect cell = grid_.CellRect(col, row);
        for (const TTextLayoutLine& line : LayoutText(text, flags)) {
            if (line.width > rect.width() || !cell.contains(rect) ||
                TextHeight(text) > rect.height())
                cut << QStringLiteral("%1 (%2 wide in %3, row %4)")
                           .arg(text)
                           .arg(line.width)
                           .arg(rect.width())
                           .arg(row);
            break;  // one line is drawn
        }
        return TCanvas::DrawText(text, rect, flags);
    }
    QStringList cut;

private:
    TStringGrid& grid_;
};

inline QStringList cutCellTexts(TStringGrid& grid, qreal scale) {
    const QSize view = grid.viewport()->size();
    QImage image(view * scale, QImage::Format_RGB32);
    image.setDevicePixelRatio(scale);
    QPainter painter(&image);
    CutTextCanvas canvas(grid, &painter);
    GridPainter(grid).Paint(canvas, QRect(QPoint(0, 0), view), view);
    return canvas.cut;
}

// Captions of labels, buttons and radio items, dates of date editors and texts of one-line
// edits that their control cuts: each measured by the control's own size hint or layout.
inline QStringList cutCaptions(QWidget* window) {
    QStringList cut;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisible())
            continue;
        QString text;
        bool fits = true;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            text = label->text();
            fits = label->sizeHint().width() <= label->width() &&
                   label->sizeHint().height() <= label->height();
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            text = button->text();
            fits = button->sizeHint().width() <= button->width() &&
                   button->sizeHint().height() <= button->height();
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            text = edit->text();
            fits = lineEditShowsAll(edit);
        } else {
            continue;
        }
        if (!fits)
            cut << text;
    }
    return cut;
}
