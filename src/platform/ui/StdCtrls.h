#pragma once

#include <QDateTime>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QToolButton>
#include <functional>

#include "platform/core/Strings.h"

class QButtonGroup;
class QDateEdit;
class QPainter;

using TClickEvent = std::function<void()>;

// A small picture drawn by `draw` on a square of `size` logical pixels; it is drawn afresh at
// the screen's scale, so it stays sharp on high-density screens.
QIcon DrawnIcon(int size, std::function<void(QPainter&)> draw);

// The standard controls the windows are laid out with. Each is a thin Qt widget that keeps
// the behaviour the windows' handlers rely on; positions are set by the window itself.

// A raised or lowered frame line, drawn only.
class TBevel : public QFrame {
public:
    explicit TBevel(QWidget* parent);
};

// A plain panel holding other controls at fixed positions.
class TPanel : public QFrame {
public:
    explicit TPanel(QWidget* parent);
};

class TLabel : public QLabel {
public:
    explicit TLabel(QWidget* parent, const QString& caption = QString());
    // The control this label stands beside: a screen reader names the control by the
    // caption (its focus proxy too). Nothing on screen changes.
    void SetFocusControl(QWidget* control);
};

// One-line edit. Text() and SetText() keep the text exactly as typed. Without a frame it
// draws a line around itself while it has the focus.
class TEdit : public QLineEdit {
public:
    explicit TEdit(QWidget* parent);
    QString Text() const { return text(); }
    void SetText(const QString& s) { setText(s); }
    void SetFocus() { setFocus(Qt::OtherFocusReason); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Multi-line edit. Lines are joined with CR LF in Text(), as the stored body expects. Tab
// moves the focus on, as in the desktop memo; without a frame it draws a line around itself
// while it has the focus.
class TMemo : public QPlainTextEdit {
public:
    explicit TMemo(QWidget* parent);
    QString Text() const;
    void SetText(const QString& s);
    void SetFocus() { setFocus(Qt::OtherFocusReason); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
};

// A flat button with a small picture; OnClick runs under the application's handler guard.
class TSpeedButton : public QToolButton {
public:
    explicit TSpeedButton(QWidget* parent, const QString& caption);
    TClickEvent OnClick;
};

// A group of radio items in columns. ItemIndex is -1 until the user chooses; OnClick runs only
// when the chosen item changes, and ItemIndex already holds the new item when it runs.
class TRadioGroup : public QGroupBox {
public:
    TRadioGroup(QWidget* parent, const TStrings& items, int columns);
    int ItemIndex() const { return itemIndex_; }
    // Chooses an item as a click would, running OnClick when it changes.
    void ClickItem(int index);
    QAbstractButton* itemButton(int index) const;
    TClickEvent OnClick;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QButtonGroup* group_;
    int itemIndex_ = -1;
};

// A date picker. The value is a date and time; the control shows and edits the date (typed
// part by part, or chosen in the calendar, see DateEdit). Its drop-down arrow is a little
// narrower than the style's, so a whole yyyy-mm-dd date fits a picker of the desktop's size.
class TDateTimePicker : public QWidget {
public:
    TDateTimePicker(QWidget* parent, const QDateTime& initial);
    QDateTime DateTime() const { return value_; }
    QDate Date() const { return value_.date(); }
    // Sets the date with time of day 00:00.
    void SetDate(const QDate& date);
    QDateEdit* editor() const { return edit_; }

private:
    QDateTime value_;
    QDateEdit* edit_;
};

// A filled rounded rectangle, drawn only.
class TShape : public QWidget {
public:
    TShape(QWidget* parent, const QColor& fill);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
};

// A bar under a top-aligned control; dragging it changes that control's height.
class TSplitter : public QWidget {
public:
    TSplitter(QWidget* parent, QWidget* resized);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QWidget* resized_;
    int pressY_ = 0;
    int startHeight_ = 0;
};

// A pop-up menu item; OnClick runs under the application's handler guard.
class TMenuItem : public QAction {
public:
    TMenuItem(QObject* parent, const QString& caption);
    TClickEvent OnClick;
};

class TPopupMenu : public QMenu {
public:
    explicit TPopupMenu(QWidget* parent) : QMenu(parent) {}
};
