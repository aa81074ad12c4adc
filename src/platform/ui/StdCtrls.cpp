/*
 * Builds the thin Qt controls the windows use, along with a few helpers. A picture is drawn by a
 * function, through an icon engine that paints it again at each size and scale. Edits without a
 * frame draw a focus line on themselves, and a proxy style trims the date picker's arrow. Buttons,
 * radio groups and menu items send OnClick through Application->HandleEvent. The memo converts
 * line breaks between Qt's LF and CR LF.
 */
#include "platform/ui/StdCtrls.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIconEngine>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QRadioButton>
#include <QStyleOption>

#include "platform/ui/Application.h"
#include "platform/ui/DateEdit.h"

namespace {

// Draws the picture at whatever size and scale it is asked for.
class DrawnIconEngine : public QIconEngine {
public:
    DrawnIconEngine(int size, std::function<void(QPainter&)> draw)
        : size_(size), draw_(std::move(draw)) {}

    // The size_ square that the design is drawn on is stretched to fill rect, so the draw function
    // always works in its own logical coordinates.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(rect.topLeft());
        painter->scale(qreal(rect.width()) / size_, qreal(rect.height()) / size_);
        draw_(*painter);
        painter->restore();
    }
    // Never larger than designed: a bigger icon size leaves the picture at its own size.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        return size.boundedTo(QSize(size_, size_));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        // `size` is in device pixels; the picture keeps its logical size at this scale.
        const QSize device = size.boundedTo(QSize(size_, size_) * scale);
        QPixmap pixmap(device);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        paint(&p, QRect(QPoint(0, 0), device), mode, state);
        p.end();
        // Disabled pictures are greyed by the application style from the pixmap that was just
        // drawn.
        if (mode == QIcon::Disabled) {
            QStyleOption option;
            option.palette = QApplication::palette();
            return QApplication::style()->generatedIconPixmap(mode, pixmap, &option);
        }
        return pixmap;
    }
    // A copy shares the same draw function and size.
    QIconEngine* clone() const override { return new DrawnIconEngine(size_, draw_); }

private:
    int size_;
    std::function<void(QPainter&)> draw_;
};

// The line a frameless edit draws just inside its edge while it has the focus.
void drawFocusLine(QWidget* on) {
    QPainter p(on);
    p.setPen(QPen(on->palette().color(QPalette::Highlight), 1));
    p.setBrush(Qt::NoBrush);
    // The rect is pulled in by one pixel, so the 1-pixel pen stays inside the widget.
    p.drawRect(on->rect().adjusted(0, 0, -1, -1));
}

// The date picker's drop-down arrow this much narrower than the style draws it, the text
// field that much wider.
constexpr int kPickerArrowTrim = 6;

// The arrow's left edge moves right by kPickerArrowTrim, and the edit field's right edge follows
// it, so the two still meet.
class PickerStyle : public QProxyStyle {
public:
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override {
        QRect r = QProxyStyle::subControlRect(control, option, sub, widget);
        if (control == CC_ComboBox && sub == SC_ComboBoxArrow)
            r.setLeft(r.left() + kPickerArrowTrim);
        else if (control == CC_ComboBox && sub == SC_ComboBoxEditField)
            r.setRight(r.right() + kPickerArrowTrim);
        return r;
    }
};

}  // namespace

QIcon DrawnIcon(int size, std::function<void(QPainter&)> draw) {
    return QIcon(new DrawnIconEngine(size, std::move(draw)));
}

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

void TLabel::SetFocusControl(QWidget* control) {
    setBuddy(control);
    // Each widget along the focus proxy chain gets the label's text as its accessible name.
    for (QWidget* w = control; w; w = w->focusProxy())
        w->setAccessibleName(text());
}

TEdit::TEdit(QWidget* parent) : QLineEdit(parent) {}

void TEdit::paintEvent(QPaintEvent* event) {
    QLineEdit::paintEvent(event);
    if (!hasFrame() && hasFocus())
        drawFocusLine(this);
}

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {
    setTabChangesFocus(true);
}

void TMemo::paintEvent(QPaintEvent* event) {
    QPlainTextEdit::paintEvent(event);
    // The memo paints on its viewport, so the focus line goes there too.
    if (frameShape() == QFrame::NoFrame && hasFocus())
        drawFocusLine(viewport());
}

// Repainting on focus in and out is what makes the focus line appear and disappear.
void TMemo::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    viewport()->update();
}

void TMemo::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    viewport()->update();
}

void TMemo::scrollContentsBy(int dx, int dy) {
    QPlainTextEdit::scrollContentsBy(dx, dy);
    // Scrolling moves the drawn pixels, the focus line with them: draw it afresh.
    if (frameShape() == QFrame::NoFrame && hasFocus())
        viewport()->update();
}

QString TMemo::Text() const {
    QString text = toPlainText();
    // A lone CR in the document is kept as it is.
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return text;
}

void TMemo::SetText(const QString& s) {
    QString text = s;
    // Only CR LF pairs are turned into LF, and a lone CR is left as it is.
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

// The button ids are the item indexes. Item i goes to row i / columns and column i % columns, so
// with 2 columns, item 3 sits at row 1, column 1.
TRadioGroup::TRadioGroup(QWidget* parent, const TStrings& items, int columns)
    : QGroupBox(parent), group_(new QButtonGroup(this)) {
    setFlat(true);
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(8, 2, 8, 2);
    for (int i = 0; i < items.Count(); ++i) {
        auto* button = new QRadioButton(items[i], this);
        group_->addButton(button, i);
        layout->addWidget(button, i / columns, i % columns);
        button->installEventFilter(this);
    }
    // Toggled, not clicked: a screen reader's toggle action checks an item without a click.
    connect(group_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked)
            ClickItem(id);
    });
}

// Checking the button makes idToggled call this method again. That inner call sets itemIndex_ and
// runs OnClick, and the outer call then finds the index unchanged and returns, so OnClick runs
// once. For an index that has no button, nothing is checked, but itemIndex_ still changes and
// OnClick still runs.
void TRadioGroup::ClickItem(int index) {
    if (QAbstractButton* button = group_->button(index))
        button->setChecked(true);
    if (index == itemIndex_)
        return;
    itemIndex_ = index;
    if (OnClick)
        Application->HandleEvent(OnClick);
}

// This filter is installed on every radio button, so it sees their shortcut events.
bool TRadioGroup::eventFilter(QObject* watched, QEvent* event) {
    // An item chosen by its shortcut takes the focus; show it as after Tab, since the
    // keyboard put it there.
    if (event->type() == QEvent::Shortcut)
        window()->setAttribute(Qt::WA_KeyboardFocusChange);
    return QGroupBox::eventFilter(watched, event);
}

QAbstractButton* TRadioGroup::itemButton(int index) const {
    return group_->button(index);
}

TDateTimePicker::TDateTimePicker(QWidget* parent, const QDateTime& initial)
    : QWidget(parent), value_(initial), edit_(new DateEdit(initial.date(), this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(edit_);
    // The style first: the editor works out its size from it as the format is set.
    auto* style = new PickerStyle;
    style->setParent(edit_);
    edit_->setStyle(style);
    edit_->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    edit_->setCalendarPopup(true);
    setFocusProxy(edit_);
    // The user picks a day; the time of day the value held stays.
    connect(edit_, &QDateEdit::dateChanged, this, [this](QDate d) {
        // The check is needed because SetDate also sets the editor, which sends this signal again
        // with the same date.
        if (d != value_.date())
            value_.setDate(d);
    });
}

void TDateTimePicker::SetDate(const QDate& date) {
    // The time of day is reset to midnight here, unlike a date the user picks, which keeps the
    // earlier time.
    value_ = QDateTime(date, QTime(0, 0));
    edit_->setDate(date);
}

TShape::TShape(QWidget* parent, const QColor& fill) : QWidget(parent), fill_(fill) {}

void TShape::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::black);
    p.setBrush(fill_);
    // A 40x20 shape gets a radius of 5.
    const int radius = std::min(width(), height()) / 4;
    // The half-pixel inset puts the 1-pixel outline on pixel centres, so it is not cut off at the
    // edges.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

TSplitter::TSplitter(QWidget* parent, QWidget* resized) : QWidget(parent), resized_(resized) {
    setCursor(Qt::SizeVerCursor);
}

// Global coordinates are used, since the splitter itself moves as the control above it grows.
void TSplitter::mousePressEvent(QMouseEvent* event) {
    pressY_ = event->globalPosition().toPoint().y();
    startHeight_ = resized_->height();
}

void TSplitter::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton))
        return;
    // With a start height of 100, a press at y 300 and a move to 260, the height becomes 60. It
    // never goes below 0.
    const int height = std::max(0, startHeight_ + event->globalPosition().toPoint().y() - pressY_);
    resized_->setFixedHeight(height);
}

TMenuItem::TMenuItem(QObject* parent, const QString& caption) : QAction(caption, parent) {
    connect(this, &QAction::triggered, this, [this] {
        if (OnClick)
            Application->HandleEvent(OnClick);
    });
}
