#include "platform/ui/DateEdit.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleOptionComboBox>
#include <utility>

DateEdit::DateEdit(const QDate& date, QWidget* parent) : QDateEdit(date, parent) {}

void DateEdit::openCalendar() {
    if (!calendarPopup() || isReadOnly())
        return;
    // Qt opens the calendar only from a press on the drop-down arrow; pressing it here keeps
    // its placement, the date it starts on and the arrow's look the same as for a click.
    QStyleOptionComboBox option;
    option.initFrom(this);
    option.editable = true;
    option.subControls = QStyle::SC_All;
    const QPoint arrow =
        style()
            ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, this)
            .center();
    QMouseEvent press(QEvent::MouseButtonPress, arrow, mapToGlobal(arrow), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    mousePressEvent(&press);
}

bool DateEdit::event(QEvent* event) {
    // Tab reaches the widget here, before keyPressEvent.
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool tab =
            key->key() == Qt::Key_Tab &&
            !(key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier));
        const bool movedOn = std::exchange(movedOn_, false);
        if (tab && movedOn) {
            event->accept();
            return true;
        }
    }
    return QDateEdit::event(event);
}

void DateEdit::keyPressEvent(QKeyEvent* event) {
    const bool altDown = event->key() == Qt::Key_Down && event->modifiers() == Qt::AltModifier;
    const bool f4 = event->key() == Qt::Key_F4 && event->modifiers() == Qt::NoModifier;
    if (altDown || f4) {
        event->accept();
        openCalendar();
        return;
    }
    const int before = currentSectionIndex();
    QDateEdit::keyPressEvent(event);
    movedOn_ = !event->text().isEmpty() && currentSectionIndex() > before;
}

void DateEdit::focusInEvent(QFocusEvent* event) {
    movedOn_ = false;
    QDateEdit::focusInEvent(event);
}
