#pragma once

#include <QDateEdit>

// A date field typed part by part. A part typed in full moves on to the next by itself, and
// a Tab right after that move stays on the part it reached: typing straight through and
// typing each part followed by Tab both put every part where the user meant. Alt+Down and F4
// open the calendar, as on a combo box.
class DateEdit : public QDateEdit {
public:
    DateEdit(const QDate& date, QWidget* parent);
    void openCalendar();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    // The last key typed a part in full and the field moved on to the next part.
    bool movedOn_ = false;
};
