#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QList>
#include <QWidget>

#include "platform/ui/Gauge.h"
#include "platform/ui/GridAccessible.h"

// The update window's gauge as a screen reader sees it: a progress bar with its range and
// value, told when the value moves.
namespace {

TEST(GaugeAccessible, IsAProgressBarWithItsRangeAndValue) {
    installAccessibility();
    QWidget window;
    TGauge gauge(&window);
    gauge.SetMinValue(0);
    gauge.SetMaxValue(200);
    gauge.SetProgress(50);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&gauge);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::ProgressBar);
    QAccessibleValueInterface* value = a->valueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->currentValue().toInt(), 50);
    EXPECT_EQ(value->minimumValue().toInt(), 0);
    EXPECT_EQ(value->maximumValue().toInt(), 200);
    EXPECT_EQ(a->text(QAccessible::Value), "25%");
    // A reader cannot move the bar.
    value->setCurrentValue(120);
    EXPECT_EQ(gauge.Progress(), 50);
}

TEST(GaugeAccessible, TellsTheReaderEachMoveOnce) {
    installAccessibility();
    QWidget window;
    TGauge gauge(&window);
    QList<QVariant> heard;
    gauge.setAccessibleSink([&](QAccessibleEvent* event) {
        if (event->type() == QAccessible::ValueChanged) {
            EXPECT_EQ(event->object(), &gauge);
            heard.append(static_cast<QAccessibleValueChangeEvent*>(event)->value());
        }
    });
    gauge.SetProgress(10);
    gauge.SetProgress(10);   // no move, nothing told
    gauge.SetProgress(140);  // kept at the maximum
    EXPECT_EQ(heard, (QList<QVariant>{10, 100}));
}

}  // namespace
