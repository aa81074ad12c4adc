/*
 * Implements TCanvas's text and line drawing on an optional QPainter, following the desktop
 * drawing functions its flags are named after. LayoutText does the shared work: it splits lines,
 * strips mnemonic ampersands, expands tabs and measures each piece. DrawText then either reports
 * the measured size (DT_CALCRECT) or paints the pieces aligned in the rectangle. With no painter,
 * measuring still works through default font metrics, and the drawing calls do nothing.
 */
#include "platform/ui/Canvas.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <algorithm>

namespace {

QFontMetrics metricsFor(const QFont& font, QPainter* painter) {
    // Metrics taken from the painter's device follow that device's resolution. Without a device
    // they come from the default font metrics.
    if (painter && painter->device())
        return QFontMetrics(font, painter->device());
    return QFontMetrics(font);
}

// Splits text at CR, LF and CR LF.
QStringList splitLines(const QString& text) {
    QStringList lines;
    QString current;
    for (qsizetype i = 0; i < text.size(); ++i) {
        QChar c = text[i];
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines << current;
            current.clear();
            // CR LF counts as one break. A text ending in a break yields a trailing empty line,
            // and an empty text yields one empty line.
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
        } else {
            current += c;
        }
    }
    lines << current;
    return lines;
}

}  // namespace

void TCanvas::FillRect(const QRect& rect) {
    if (painter_)
        painter_->fillRect(rect, brush_.Color);
}

int TCanvas::TextHeight(const QString&) const {
    return metricsFor(font_, painter_).height();
}

int TCanvas::TextWidth(const QString& text) const {
    return metricsFor(font_, painter_).horizontalAdvance(text);
}

QList<TTextLayoutLine> TCanvas::LayoutText(const QString& text, unsigned flags) const {
    const QFontMetrics fm = metricsFor(font_, painter_);
    QStringList rawLines;
    if (flags & DT_SINGLELINE) {
        QString one = text;
        // DT_SINGLELINE drops line breaks outright rather than turning them into spaces, so
        // "a\r\nb" becomes "ab".
        one.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
        rawLines << one;
    } else {
        rawLines = splitLines(text);
    }
    // Tab stops every eight average character widths, as the desktop function places them.
    const int tabWidth = std::max(1, 8 * fm.averageCharWidth());

    QList<TTextLayoutLine> result;
    for (const QString& raw : rawLines) {
        // Mnemonic prefix: "&x" underlines x, "&&" is one ampersand, a lone trailing & goes.
        QString shown;
        qsizetype underlined = -1;
        for (qsizetype i = 0; i < raw.size(); ++i) {
            QChar c = raw[i];
            if (c == QLatin1Char('&') && !(flags & DT_NOPREFIX)) {
                // A lone trailing & is dropped. When a line has two mnemonic markers, the last one
                // is underlined.
                if (i + 1 >= raw.size())
                    break;
                QChar next = raw[++i];
                // For "&&" the second ampersand is kept and nothing is underlined. For example,
                // "Save && E&xit" shows "Save & Exit" with the x underlined.
                if (next != QLatin1Char('&'))
                    underlined = shown.size();
                shown += next;
                continue;
            }
            shown += c;
        }

        TTextLayoutLine line;
        int x = 0;
        qsizetype start = 0;
        // Measures the text since the last tab as one piece at x. The underline offset is measured
        // within that piece, so its position matches what gets drawn.
        auto addPiece = [&](qsizetype end) {
            QString piece = shown.mid(start, end - start);
            if (underlined >= start && underlined < end) {
                line.underlineX = x + fm.horizontalAdvance(piece.left(underlined - start));
                line.underlineWidth = fm.horizontalAdvance(shown[underlined]);
            }
            if (!piece.isEmpty())
                line.pieces.append({x, piece});
            x += fm.horizontalAdvance(piece);
        };
        if (flags & DT_EXPANDTABS) {
            for (qsizetype i = 0; i < shown.size(); ++i) {
                if (shown[i] != QLatin1Char('\t'))
                    continue;
                addPiece(i);
                // Moves to the next tab stop past x, even when x already sits on one. With
                // tabWidth 56, x 40 goes to 56 and x 56 goes to 112.
                x = (x / tabWidth + 1) * tabWidth;
                start = i + 1;
            }
        }
        addPiece(shown.size());
        // The width includes the tab advance, so a line ending in a tab is measured out to its tab
        // stop.
        line.width = x;
        result.append(line);
    }
    return result;
}

int TCanvas::DrawText(const QString& text, QRect& rect, unsigned flags) {
    const QFontMetrics fm = metricsFor(font_, painter_);
    const QList<TTextLayoutLine> lines = LayoutText(text, flags);
    const int lineHeight = fm.height();
    const int total = lineHeight * static_cast<int>(lines.size());

    // DT_CALCRECT keeps rect's top-left corner and resizes it to the widest line and the summed
    // line heights. Nothing is painted.
    if (flags & DT_CALCRECT) {
        int width = 0;
        for (const auto& line : lines)
            width = std::max(width, line.width);
        rect.setWidth(width);
        rect.setHeight(total);
        return total;
    }
    if (!painter_)
        return total;

    int y = rect.top();
    // Vertical centring and bottom alignment apply only to single-line text. Multi-line text
    // always starts at rect.top().
    if (flags & DT_SINGLELINE) {
        if (flags & DT_VCENTER)
            y = rect.top() + (rect.height() - lineHeight) / 2;
        else if (flags & DT_BOTTOM)
            y = rect.top() + rect.height() - lineHeight;
    }

    painter_->save();
    // The clip is intersected with any existing clip. The matching restore undoes it together with
    // the font and pen.
    if (!(flags & DT_NOCLIP))
        painter_->setClipRect(rect, Qt::IntersectClip);
    painter_->setFont(font_);
    painter_->setPen(font_.Color);
    for (const auto& line : lines) {
        int x = rect.left();
        if (flags & DT_CENTER)
            x = rect.left() + (rect.width() - line.width) / 2;
        else if (flags & DT_RIGHT)
            x = rect.left() + rect.width() - line.width;
        const int baseline = y + fm.ascent();
        for (const auto& piece : line.pieces)
            painter_->drawText(QPoint(x + piece.x, baseline), piece.text);
        if (line.underlineX >= 0) {
            // The underline is filled as a rectangle at least one pixel high, placed the font's
            // underline position below the baseline.
            painter_->fillRect(QRect(x + line.underlineX, baseline + fm.underlinePos(),
                                     line.underlineWidth, std::max(1, fm.lineWidth())),
                               font_.Color);
        }
        y += lineHeight;
    }
    painter_->restore();
    return total;
}

void TCanvas::TextRect(const QRect& rect, int x, int y, const QString& text) {
    if (!painter_)
        return;
    const QFontMetrics fm = metricsFor(font_, painter_);
    painter_->save();
    painter_->setClipRect(rect, Qt::IntersectClip);
    // The whole rect is filled with the brush before the text, and the text is clipped to it. (x,
    // y) is the text's top-left corner, not its baseline.
    painter_->fillRect(rect, brush_.Color);
    painter_->setFont(font_);
    painter_->setPen(font_.Color);
    painter_->drawText(QPoint(x, y + fm.ascent()), text);
    painter_->restore();
}

void TCanvas::Polyline(const QList<QPoint>& points) {
    if (!painter_ || points.size() < 2)
        return;
    // The desktop function leaves out the final point; stop one pixel short of it.
    QList<QPoint> pts = points;
    const QPoint from = pts[pts.size() - 2];
    const QPoint d = pts.last() - from;
    const int steps = std::max(std::abs(d.x()), std::abs(d.y()));
    if (steps > 0) {
        // Pulls the last point back one step along the final segment, with integer division
        // rounding toward the start. From (0,0) to (10,5): steps is 10, and the end becomes (9,4).
        pts.last() = from + QPoint(d.x() * (steps - 1) / steps, d.y() * (steps - 1) / steps);
    }
    painter_->save();
    // Antialiasing, pen and caps are set for this call only. The save/restore around them puts
    // back the painter's previous state.
    painter_->setRenderHint(QPainter::Antialiasing, false);
    QPen pen(pen_.Color);
    pen.setWidth(std::max(1, pen_.Width));
    pen.setCapStyle(Qt::SquareCap);
    pen.setJoinStyle(Qt::MiterJoin);
    painter_->setPen(pen);
    painter_->drawPolyline(pts.constData(), static_cast<int>(pts.size()));
    painter_->restore();
}

void TCanvas::DrawFocusRect(const QRect& rect) {
    if (!painter_ || rect.isEmpty())
        return;
    painter_->save();
    QPen pen(font_.Color);
    pen.setStyle(Qt::DotLine);
    pen.setWidth(1);
    painter_->setPen(pen);
    painter_->setBrush(Qt::NoBrush);
    // Shrinking by one pixel keeps the outline inside rect, since QPainter's drawRect with a
    // one-pixel pen covers one pixel more than the rectangle's width and height.
    painter_->drawRect(rect.adjusted(0, 0, -1, -1));
    painter_->restore();
}
