#pragma once

#include <QAccessibleValueInterface>
#include <QAccessibleWidget>

#include "platform/ui/Gauge.h"

// A TGauge to assistive technology: a progress bar whose value is the gauge's progress
// within its minimum and maximum; it does not take values from the reader.
class TGaugeAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit TGaugeAccessible(TGauge* gauge);

    QString text(QAccessible::Text t) const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    QVariant currentValue() const override;
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override;
    QVariant minimumValue() const override;
    QVariant minimumStepSize() const override { return 1; }

private:
    TGauge* gauge() const;
};
