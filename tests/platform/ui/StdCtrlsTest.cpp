#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDateEdit>
#include <QKeyEvent>
#include <QPainter>
#include <QRadioButton>
#include <QTimer>

#include "platform/ui/MessageBox.h"
#include "platform/ui/StdCtrls.h"
#include "platform/ui/TextFitCheck.h"

namespace {

void key(QWidget* w, int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, k, modifiers);
    QCoreApplication::sendEvent(w, &press);
}

QString accessibleName(QWidget* w) {
    return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
}

// A window for controls; show() once they are in, and it is shown active, so its controls
// can take the focus.
struct Window {
    Window() { window.resize(400, 200); }
    void show() {
        window.show();
        window.activateWindow();
        for (int i = 0; i < 100 && !window.isActiveWindow(); ++i)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        EXPECT_TRUE(window.isActiveWindow());
    }
    QWidget window;
};

TEST(StdCtrls, LabelNamesTheControlBesideItAndLooksTheSame) {
    Window w;
    auto* label = new TLabel(&w.window, "제목");
    auto* edit = new TEdit(&w.window);
    edit->setGeometry(42, 5, 200, 19);
    auto* picker = new TDateTimePicker(&w.window, QDateTime(QDate(2005, 1, 17), QTime(13, 28)));
    picker->setGeometry(250, 5, 85, 21);
    auto* pickerLabel = new TLabel(&w.window, "입력일");
    pickerLabel->move(250, 40);
    w.show();
    const QImage before = label->grab().toImage();
    label->SetFocusControl(edit);
    pickerLabel->SetFocusControl(picker);
    EXPECT_EQ(label->grab().toImage(), before);
    EXPECT_EQ(accessibleName(edit), "제목");
    // The picker's editor is what takes the focus and what a screen reader meets.
    EXPECT_EQ(accessibleName(picker->editor()), "입력일");
    EXPECT_EQ(picker->focusProxy(), picker->editor());
    bool labelled = false;
    for (const auto& [other, relation] :
         QAccessible::queryAccessibleInterface(edit)->relations(QAccessible::Label))
        labelled = labelled || other->object() == label;
    EXPECT_TRUE(labelled);
}

// A screen reader chooses a radio item with its toggle action, which checks the item without
// a click; the group still runs its handler, once.
TEST(StdCtrls, RadioItemChosenByItsAccessibleActionRunsTheGroupsHandler) {
    Window w;
    auto* group = new TRadioGroup(&w.window, TStrings{"신규등록", "기등록"}, 2);
    group->resize(300, 35);
    w.show();
    QList<int> chosen;
    group->OnClick = [&] { chosen << group->ItemIndex(); };
    QAccessibleActionInterface* action =
        QAccessible::queryAccessibleInterface(group->itemButton(1))->actionInterface();
    ASSERT_NE(action, nullptr);
    ASSERT_TRUE(action->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    action->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(group->ItemIndex(), 1);
    EXPECT_EQ(chosen, QList<int>{1});
    // The mouse and the keyboard still choose once per change.
    group->itemButton(0)->click();
    group->itemButton(0)->click();
    EXPECT_EQ(chosen, (QList<int>{1, 0}));
    group->ClickItem(1);
    EXPECT_EQ(chosen, (QList<int>{1, 0, 1}));
}

// Edits without a frame draw a line in the highlight colour along their edge while they have
// the focus, and nothing else changes; Tab leaves the memo instead of typing a tab.
TEST(StdCtrls, FramelessEditsShowTheFocusAndTabLeavesTheMemo) {
    Window w;
    auto* edit = new TEdit(&w.window);
    edit->setFrame(false);
    edit->setGeometry(10, 10, 200, 19);
    auto* memo = new TMemo(&w.window);
    memo->setFrameShape(QFrame::NoFrame);
    memo->setGeometry(10, 40, 200, 100);
    auto* after = new TEdit(&w.window);
    after->setGeometry(10, 150, 100, 19);
    w.show();
    w.window.setFocus();
    const QColor highlight = w.window.palette().color(QPalette::Highlight);
    for (QWidget* control : {static_cast<QWidget*>(edit), static_cast<QWidget*>(memo)}) {
        const QImage unfocused = control->grab().toImage();
        EXPECT_NE(QColor(unfocused.pixel(0, 5)), highlight);
        control->setFocus();
        QCoreApplication::processEvents();
        ASSERT_TRUE(control->hasFocus());
        const QImage focused = control->grab().toImage();
        for (const QPoint& edge : {QPoint(0, 5), QPoint(focused.width() - 1, 5), QPoint(50, 0),
                                   QPoint(50, focused.height() - 1)})
            EXPECT_EQ(QColor(focused.pixel(edge)), highlight) << edge.x() << "," << edge.y();
        // Inside the line, away from the text cursor, the control is as it was.
        EXPECT_TRUE(focused.copy(10, 3, 80, 8) == unfocused.copy(10, 3, 80, 8));
    }
    key(memo, Qt::Key_Tab);
    EXPECT_TRUE(after->hasFocus());
    EXPECT_EQ(memo->Text(), "");
}

// A date picker of the desktop's size shows the whole date in the window's font.
TEST(StdCtrls, DatePickerShowsTheWholeDate) {
    Window w;
    QFont font;
    font.setFamilies({"MS Sans Serif", "NanumGothic"});
    font.setPixelSize(11);
    w.window.setFont(font);
    auto* picker = new TDateTimePicker(&w.window, QDateTime(QDate(2026, 12, 28), QTime(0, 0)));
    picker->setGeometry(10, 10, 85, 21);
    w.show();
    auto* text = picker->editor()->findChild<QLineEdit*>();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), "2026-12-28");
    EXPECT_TRUE(lineEditShowsAll(text));
}

// Pictures drawn for buttons are drawn afresh for the screen's scale; at scale 1 they are
// what drawing on a 16-pixel picture gives.
TEST(StdCtrls, DrawnIconIsSharpAtEveryScale) {
    const auto draw = [](QPainter& p) {
        p.setPen(QPen(Qt::red, 2.5));
        p.drawLine(3, 3, 13, 13);
    };
    const QIcon icon = DrawnIcon(16, draw);
    QPixmap direct(16, 16);
    direct.fill(Qt::transparent);
    {
        QPainter p(&direct);
        p.setRenderHint(QPainter::Antialiasing);
        draw(p);
    }
    EXPECT_EQ(icon.pixmap(QSize(16, 16), 1.0).toImage(), direct.toImage());
    for (qreal scale : {1.5, 2.0}) {
        const QPixmap pixmap = icon.pixmap(QSize(16, 16), scale);
        EXPECT_EQ(pixmap.size(), QSize(16, 16) * scale) << scale;
        EXPECT_EQ(pixmap.devicePixelRatio(), scale);
    }
    // A larger icon size leaves the picture at its own size.
    EXPECT_EQ(icon.actualSize(QSize(24, 24)), QSize(16, 16));
}

// Enter answers a box with its first button (the third when the box says so), Escape with
// the one that says no (OK when it is the only one, Cancel when there is one).
TEST(StdCtrls, MessageBoxesAnswerEnterAndEscape) {
    struct Case {
        MessageBoxFlags flags;
        int key;
        MessageBoxResult answer;
    };
    for (const Case& c :
         {Case{MB_OK, Qt::Key_Return, IDOK}, Case{MB_OK, Qt::Key_Escape, IDOK},
          Case{MB_YESNO, Qt::Key_Return, IDYES}, Case{MB_YESNO, Qt::Key_Escape, IDNO},
          Case{MB_OKCANCEL, Qt::Key_Enter, IDOK}, Case{MB_OKCANCEL, Qt::Key_Escape, IDCANCEL},
          Case{MB_YESNOCANCEL, Qt::Key_Return, IDYES},
          Case{MB_YESNOCANCEL, Qt::Key_Escape, IDCANCEL},
          Case{MB_YESNOCANCEL | MB_DEFBUTTON3, Qt::Key_Return, IDCANCEL},
          Case{MB_YESNOCANCEL | MB_DEFBUTTON3, Qt::Key_Escape, IDCANCEL}}) {
        SCOPED_TRACE(testing::Message() << c.flags << " " << c.key);
        QTimer pressWhenShown;
        pressWhenShown.setInterval(0);
        QObject::connect(&pressWhenShown, &QTimer::timeout, [&] {
            QWidget* box = QApplication::activeModalWidget();
            if (!box)
                return;
            pressWhenShown.stop();
            key(box->focusWidget() ? box->focusWidget() : box, c.key);
        });
        pressWhenShown.start();
        DialogMessageBoxAnswerer dialog;
        EXPECT_EQ(dialog.answer({"업데이트를 중지하시겠습니까?", "확인", c.flags}), c.answer);
    }
}

}  // namespace
