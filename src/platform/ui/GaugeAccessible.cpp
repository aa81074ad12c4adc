/*
 * Presents a TGauge to Qt accessibility as a progress bar. The value text is the percentage the
 * gauge paints, while the value interface reports progress, minimum and maximum read live from the
 * gauge on each query.
 */
#include "platform/ui/GaugeAccessible.h"

TGaugeAccessible::TGaugeAccessible(TGauge* gauge)
    : QAccessibleWidget(gauge, QAccessible::ProgressBar) {}

TGauge* TGaugeAccessible::gauge() const {
    // The static_cast holds because the constructor always passes a TGauge as the widget.
    return static_cast<TGauge*>(widget());
}

QString TGaugeAccessible::text(QAccessible::Text t) const {
    // Readers say the value of a progress bar; the percentage is what the gauge shows.
    if (t == QAccessible::Value)
        return QString::number(gauge()->PercentDone()) + QLatin1Char('%');
    return QAccessibleWidget::text(t);
}

void* TGaugeAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::ValueInterface)
        return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QVariant TGaugeAccessible::currentValue() const {
    return gauge()->Progress();
}

QVariant TGaugeAccessible::maximumValue() const {
    return gauge()->MaxValue();
}

QVariant TGaugeAccessible::minimumValue() const {
    return gauge()->MinValue();
}
