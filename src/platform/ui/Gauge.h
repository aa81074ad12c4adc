#pragma once

#include <QColor>
#include <QWidget>
#include <functional>

class QAccessibleEvent;

// A horizontal progress gauge: a bar in ForeColor over BackColor with the percentage drawn
// in the middle. Progress is kept within MinValue..MaxValue.
class TGauge : public QWidget {
    Q_OBJECT
public:
    explicit TGauge(QWidget* parent);

    int MinValue() const { return min_; }
    int MaxValue() const { return max_; }
    int Progress() const { return progress_; }
    void SetMinValue(int value);
    void SetMaxValue(int value);
    void SetProgress(int value);
    // Whole percent shown; a gauge with no range counts as full.
    int PercentDone() const;

    QColor ForeColor = Qt::black;
    QColor BackColor = Qt::white;
    bool ShowText = true;

    // Also gets each event told to assistive technology (a test's ear), as a grid's do.
    void setAccessibleSink(std::function<void(QAccessibleEvent*)> sink) { sink_ = std::move(sink); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int min_ = 0;
    int max_ = 100;
    int progress_ = 0;
    std::function<void(QAccessibleEvent*)> sink_;
};
