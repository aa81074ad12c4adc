/*
 * Draws a progress value as a filled bar, with an optional centred percentage, and reports each
 * change of value to assistive technology and to an optional sink. The setters keep min_ <=
 * progress_ <= max_. Changing either bound re-clamps the current progress through SetProgress, so
 * a narrowed range moves the bar and announces the change as well.
 */
#include "platform/ui/Gauge.h"

#include <QAccessible>
#include <QPainter>
#include <algorithm>

TGauge::TGauge(QWidget* parent) : QWidget(parent) {}

void TGauge::SetMinValue(int value) {
    // A minimum above the maximum is cut to the maximum, so the range never inverts.
    min_ = std::min(value, max_);
    SetProgress(progress_);
}

void TGauge::SetMaxValue(int value) {
    max_ = std::max(value, min_);
    SetProgress(progress_);
}

void TGauge::SetProgress(int value) {
    const int clamped = std::clamp(value, min_, max_);
    // A value that is unchanged after clamping neither repaints nor sends an accessibility event.
    if (clamped == progress_)
        return;
    progress_ = clamped;
    update();
    // A screen reader follows the bar by this event, not by its paint.
    QAccessibleValueChangeEvent moved(this, progress_);
    QAccessible::updateAccessibility(&moved);
    if (sink_)
        sink_(&moved);
}

int TGauge::PercentDone() const {
    // The qint64 arithmetic keeps max - min, and its product with 100, from overflowing int. For
    // example, min 0, max 200 and progress 50 give 50 * 100 / 200 = 25.
    const qint64 range = qint64(max_) - min_;
    if (range <= 0)
        return 100;
    return int((qint64(progress_) - min_) * 100 / range);
}

void TGauge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect frame = rect();
    p.setPen(QColor(128, 128, 128));
    p.setBrush(BackColor);
    p.drawRect(frame.adjusted(0, 0, -1, -1));
    const QRect inner = frame.adjusted(1, 1, -1, -1);
    const qint64 range = qint64(max_) - min_;
    const int filled =
        range <= 0 ? inner.width() : int((qint64(progress_) - min_) * inner.width() / range);
    const QRect bar(inner.left(), inner.top(), filled, inner.height());
    p.fillRect(bar, ForeColor);
    if (!ShowText)
        return;
    // The text reads over both parts: dark on the empty part, inverted over the bar.
    const QString text = QString::number(PercentDone()) + QLatin1Char('%');
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(inner, Qt::AlignCenter, text);
    p.setClipRect(bar);
    p.setPen(BackColor);
    p.drawText(inner, Qt::AlignCenter, text);
}
