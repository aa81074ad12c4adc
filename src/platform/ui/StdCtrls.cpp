#include "platform/ui/StdCtrls.h"

#include <QButtonGroup>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>

#include "platform/ui/Application.h"

TBevel::TBevel(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
}

TPanel::TPanel(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
}

TLabel::TLabel(QWidget* parent, const QString& caption) : QLabel(caption, parent) {
    adjustSize();
}

TEdit::TEdit(QWidget* parent) : QLineEdit(parent) {}

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {}

QString TMemo::Text() const {
    QString text = toPlainText();
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return text;
}

void TMemo::SetText(const QString& s) {
    QString text = s;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    setPlainText(text);
}

TSpeedButton::TSpeedButton(QWidget* parent, const QString& caption) : QToolButton(parent) {
    setText(caption);
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(this, &QToolButton::clicked, this, [this] {
        if (OnClick)
            Application->HandleEvent(OnClick);
    });
}

TRadioGroup::TRadioGroup(QWidget* parent, const TStrings& items, int columns)
    : QGroupBox(parent), group_(new QButtonGroup(this)) {
    setFlat(true);
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(8, 2, 8, 2);
    for (int i = 0; i < items.Count(); ++i) {
        auto* button = new QRadioButton(items[i], this);
        group_->addButton(button, i);
        layout->addWidget(button, i / columns, i % columns);
    }
    connect(group_, &QButtonGroup::idClicked, this, [this](int id) { ClickItem(id); });
}

void TRadioGroup::ClickItem(int index) {
    if (QAbstractButton* button = group_->button(index))
        button->setChecked(true);
    if (index == itemIndex_)
        return;
    itemIndex_ = index;
    if (OnClick)
        Application->HandleEvent(OnClick);
}

QAbstractButton* TRadioGroup::itemButton(int index) const {
    return group_->button(index);
}

TDateTimePicker::TDateTimePicker(QWidget* parent, const QDateTime& initial)
    : QWidget(parent), value_(initial), edit_(new QDateEdit(initial.date(), this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(edit_);
    edit_->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    edit_->setCalendarPopup(true);
    // The user picks a day; the time of day the value held stays.
    connect(edit_, &QDateEdit::dateChanged, this, [this](QDate d) {
        if (d != value_.date())
            value_.setDate(d);
    });
}

void TDateTimePicker::SetDate(const QDate& date) {
    value_ = QDateTime(date, QTime(0, 0));
    edit_->setDate(date);
}

TShape::TShape(QWidget* parent, const QColor& fill) : QWidget(parent), fill_(fill) {}

void TShape::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::black);
    p.setBrush(fill_);
    const int radius = std::min(width(), height()) / 4;
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

TSplitter::TSplitter(QWidget* parent, QWidget* resized) : QWidget(parent), resized_(resized) {
    setCursor(Qt::SizeVerCursor);
}

void TSplitter::mousePressEvent(QMouseEvent* event) {
    pressY_ = event->globalPosition().toPoint().y();
    startHeight_ = resized_->height();
}

void TSplitter::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const int height = std::max(0, startHeight_ + event->globalPosition().toPoint().y() - pressY_);
    resized_->setFixedHeight(height);
}

TMenuItem::TMenuItem(QObject* parent, const QString& caption) : QAction(caption, parent) {
    connect(this, &QAction::triggered, this, [this] {
        if (OnClick)
            Application->HandleEvent(OnClick);
    });
}
