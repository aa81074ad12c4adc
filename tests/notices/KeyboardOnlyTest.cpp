// The main window driven by the keyboard alone, as a user who cannot use a mouse: every key
// goes where the keyboard sends it (the open menu, the message box, or the control with the
// focus), and message boxes are the real ones, read and answered with a key.
#include <QAbstractButton>
#include <QApplication>
#include <QCalendarWidget>
#include <QDateEdit>
#include <QDeadlineTimer>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <functional>

#include "NoticeFixture.h"
#include "db/DemoData.h"
#include "platform/ui/Application.h"
#include "platform/ui/StdCtrls.h"

namespace {

using std::chrono::milliseconds;

// Where a key goes: the open pop-up (its control with the focus, if it has one), else the
// message box, else the focused control.
QWidget* keyTarget() {
    if (QWidget* popup = QApplication::activePopupWidget())
        return popup->focusWidget() ? popup->focusWidget() : popup;
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal->focusWidget() ? modal->focusWidget() : modal;
    return QApplication::focusWidget();
}

void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = keyTarget();
    ASSERT_NE(target, nullptr) << "no control has the focus";
    QTest::keyClick(target, Qt::Key(key), modifiers);
}

// Text as typed key by key, Hangul as keyboards that send it directly do.
void type(const QString& text) {
    for (QChar ch : text) {
        QWidget* target = keyTarget();
        ASSERT_NE(target, nullptr);
        const int key = ch.unicode() < 0x80 ? int(ch.toUpper().unicode()) : int(Qt::Key_unknown);
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(target, &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(target, &up);
    }
}

// Runs the event loop until `done`, for at most a safety minute.
bool waitFor(const std::function<bool()>& done) {
    QDeadlineTimer safety(60000);
    while (!done() && !safety.hasExpired()) {
        QTimer wake;  // the wait below returns at the latest with it
        wake.start(20);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return done();
}

// The user reading each message box as it opens and answering it with a key.
class BoxReader {
public:
    explicit BoxReader(int key = Qt::Key_Return) : key_(key) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || box == answered_)
                return;
            answered_ = box;
            under_ = box->parentWidget() ? box->parentWidget()->window() : nullptr;
            read << box->text();
            QTest::keyClick(keyTarget(), Qt::Key(key_));
        });
        timer_.start();
    }
    // Waits for the next box to be answered and the focus back in the window; returns the
    // box's text.
    QString next() {
        const qsizetype seen = taken_;
        if (!waitFor([&] { return read.size() > seen && !QApplication::activeModalWidget(); }))
            return QStringLiteral("<no box>");
        // The window under the box is active again, as a window manager makes it (the
        // offscreen platform has none).
        if (under_ && !QApplication::activeWindow())
            under_->activateWindow();
        if (!waitFor([] { return QApplication::focusWidget() != nullptr; }))
            return QStringLiteral("<no focus after the box>");
        return read.value(taken_++);
    }
    QStringList read;

private:
    int key_;
    QTimer timer_;
    QPointer<QMessageBox> answered_;  // the box last answered, while it lives
    QPointer<QWidget> under_;
    qsizetype taken_ = 0;
};

class KeyboardOnly : public NoticeFixture {
protected:
    void SetUp() override {
        NoticeFixture::SetUp();
        db::loadDemoData(dbPath_);  // the stores of the demo database
        addNotice("00000001", "첫 공지", "본문1", "20260101", "20260131", {"M0001"});
        addNotice("00000002", "둘째 공지", "본문2", "20260201", "20260228", {"M0006"});
        // Real message boxes, answered from the keyboard.
        Application->setAnswerer(std::make_shared<DialogMessageBoxAnswerer>());
    }
    void TearDown() override {
        Application->setAnswerer(std::shared_ptr<MessageBoxAnswerer>(&answerer(), [](auto*) {}));
        NoticeFixture::TearDown();
    }
    TForm2* openWithClock() {
        TForm2* f = open();
        f->activateWindow();
        EXPECT_TRUE(waitFor([f] { return f->isActiveWindow(); }));
        f->StoreSearch.setClock([this] { return now_; });
        return f;
    }
    // Tab until `control` has the focus; false when it never comes.
    static bool tabTo(QWidget* control, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        for (int i = 0; i < 30 && QApplication::focusWidget() != control; ++i)
            press(Qt::Key_Tab, modifiers);
        return QApplication::focusWidget() == control;
    }
    // Finds a store by typing, after a pause that starts a new search.
    void find(const QString& text) {
        now_ += milliseconds(1500);
        type(text);
    }
    milliseconds now_{10000};
};

TEST_F(KeyboardOnly, RegisterRewriteAndDeleteWithKeysAlone) {
    TForm2* f = openWithClock();
    BoxReader boxes;
    // The focus starts at the mode switch.
    EXPECT_EQ(QApplication::focusWidget(), f->RadioGroup1->itemButton(0));

    // A new notice to two stores found by typing.
    press(Qt::Key_F2);
    ASSERT_TRUE(waitFor([f] { return f->RadioGroup1->ItemIndex() == 0; }));
    ASSERT_TRUE(tabTo(f->Edit1));
    type("키보드 공지");
    ASSERT_TRUE(tabTo(f->memo1));
    type("본문 키보드");
    ASSERT_TRUE(tabTo(f->XStrGrid2));
    find("행복마트 서초");
    press(Qt::Key_Return);
    find("m0019");
    press(Qt::Key_Return);
    EXPECT_EQ(gridRows(f->XStrGrid3, 2),
              (QStringList{"M0006|행복마트 서초점", "M0019|행복마트 왕십리점"}));
    press(Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(boxes.next(), "정상적으로 등록되었습니다.");
    const QString today = f->DateTimePicker1->Date().toString("yyyyMMdd");
    EXPECT_EQ(
        rows("SELECT 공지번호,제목,내용,시작일,종료일 FROM 공지사항 WHERE 공지번호='00000003'"),
        QStringList{"00000003|키보드 공지|본문 키보드|" + today + "|20050117"});

    // Rewrite it: the registered mode shows it first; one store off with Delete, another on.
    press(Qt::Key_F3);
    ASSERT_TRUE(waitFor([f] { return f->RadioGroup1->ItemIndex() == 1; }));
    EXPECT_EQ(f->Edit1->Text(), "키보드 공지");
    EXPECT_EQ(gridRows(f->XStrGrid3, 2), (QStringList{"M0006|서초점", "M0019|왕십리점"}));
    ASSERT_TRUE(tabTo(f->XStrGrid3));
    EXPECT_EQ(f->XStrGrid3->Row(), 1);
    press(Qt::Key_Delete);
    EXPECT_EQ(gridRows(f->XStrGrid3, 2), QStringList{"M0019|왕십리점"});
    ASSERT_TRUE(tabTo(f->XStrGrid2, Qt::ShiftModifier));
    find("행복마트 안양");
    press(Qt::Key_Return);
    EXPECT_EQ(gridRows(f->XStrGrid3, 2), (QStringList{"M0019|왕십리점", "M0036|행복마트 안양점"}));
    ASSERT_TRUE(tabTo(f->Edit1, Qt::ShiftModifier));
    press(Qt::Key_End);
    type(" 수정");
    press(Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(boxes.next(), "정상적으로 등록되었습니다.");

    // Delete another notice: down the notice list to it, then F8.
    ASSERT_TRUE(tabTo(f->XStrGrid1, Qt::ShiftModifier));
    press(Qt::Key_Down);
    EXPECT_EQ(f->Edit1->Text(), "둘째 공지");
    press(Qt::Key_F8);
    EXPECT_EQ(boxes.next(), "삭제되었습니다.");

    EXPECT_EQ(notices(),
              (QStringList{"00000001|첫 공지|본문1|20260101|20260131",
                           "00000003|키보드 공지 수정|본문 키보드|" + today + "|20050117"}));
    EXPECT_EQ(targets(), (QStringList{"00000001|M0001", "00000003|M0019", "00000003|M0036"}));

    // And Ctrl+Q closes the window.
    press(Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(waitFor([f] { return !f->isVisible(); }));
    EXPECT_EQ(boxes.read.size(), 3);
}

// The pop-up menus open with the menu key or Shift+F10 on their list and an item is chosen
// with the arrows and Enter.
TEST_F(KeyboardOnly, PopupMenusOpenAndChooseFromTheKeyboard) {
    TForm2* f = openWithClock();
    press(Qt::Key_F2);
    ASSERT_TRUE(waitFor([f] { return f->RadioGroup1->ItemIndex() == 0; }));
    ASSERT_TRUE(tabTo(f->XStrGrid2));
    press(Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::activePopupWidget(), f->PopupMenu2);
    EXPECT_EQ(f->PopupMenu2->activeAction(), f->N3);
    press(Qt::Key_Return);  // 전체이동
    QStringList codes =
        rows("SELECT 거래처코드 FROM 공통거래처마스터 WHERE 거래처구분='M' ORDER BY 1");
    EXPECT_EQ(gridRows(f->XStrGrid3, 1), codes);
    ASSERT_TRUE(tabTo(f->XStrGrid3));
    press(Qt::Key_Down);
    press(Qt::Key_Menu);
    ASSERT_EQ(QApplication::activePopupWidget(), f->PopupMenu1);
    press(Qt::Key_Return);  // 삭제, the first item: the current store goes
    codes.removeAt(1);
    EXPECT_EQ(gridRows(f->XStrGrid3, 1), codes);
    press(Qt::Key_Menu);
    press(Qt::Key_Down);
    press(Qt::Key_Return);  // 모두삭제
    EXPECT_EQ(gridRows(f->XStrGrid3, 2), QStringList{"|"});
    // Escape closes a menu and runs nothing.
    press(Qt::Key_F10, Qt::ShiftModifier);
    press(Qt::Key_Escape);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(gridRows(f->XStrGrid3, 2), QStringList{"|"});
    EXPECT_EQ(QApplication::focusWidget(), f->XStrGrid3);
}

// Tab visits the controls in the order of the work and Shift+Tab goes back; each control
// shows that it has the focus.
TEST_F(KeyboardOnly, TabOrderFollowsTheWorkAndEveryControlShowsItsFocus) {
    TForm2* f = openWithClock();
    press(Qt::Key_F3);
    ASSERT_TRUE(waitFor([f] { return f->RadioGroup1->ItemIndex() == 1; }));
    ASSERT_TRUE(tabTo(f->RadioGroup1->itemButton(1)));
    const QList<QWidget*> order{f->RadioGroup1->itemButton(1),
                                f->XStrGrid1,
                                f->Edit1,
                                f->DateTimePicker1->editor(),
                                f->memo1,
                                f->XStrGrid2,
                                f->XStrGrid3,
                                f->SpeedButton1,
                                f->SpeedButton2,
                                f->SpeedButton3};
    QList<QWidget*> visited{QApplication::focusWidget()};
    QList<QImage> shots{f->grab().toImage()};
    QList<int> presses;
    for (int i = 1; i < order.size(); ++i) {
        const QWidget* from = QApplication::focusWidget();
        int n = 0;
        while (n < 5 && QApplication::focusWidget() == from) {
            press(Qt::Key_Tab);
            ++n;
        }
        presses << n;
        visited << QApplication::focusWidget();
        shots << f->grab().toImage();
    }
    EXPECT_EQ(visited, order);
    // One Tab each, but the date takes year, month and day one Tab each before passing on.
    EXPECT_EQ(presses, (QList<int>{1, 1, 1, 3, 1, 1, 1, 1, 1}));
    // Each control looks different with the focus than without it.
    for (int i = 0; i + 1 < order.size(); ++i) {
        const QRect place(order[i]->mapTo(f, QPoint(0, 0)), order[i]->size());
        EXPECT_NE(shots[i].copy(place), shots[i + 1].copy(place))
            << order[i]->metaObject()->className() << " shows no focus";
    }
    const QRect last(order.last()->mapTo(f, QPoint(0, 0)), order.last()->size());
    EXPECT_NE(shots.last().copy(last), shots.first().copy(last));
    // Back again.
    EXPECT_TRUE(tabTo(f->XStrGrid2, Qt::ShiftModifier));
    press(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), f->memo1);
}

// The start date typed part by part, each part followed by Tab as the README says: each part
// lands where it was meant, even though a part typed in full already moves on by itself.
TEST_F(KeyboardOnly, StartDateTypedPartByPartWithTabsKeepsTheBody) {
    TForm2* f = openWithClock();
    BoxReader boxes;
    press(Qt::Key_F2);
    ASSERT_TRUE(waitFor([f] { return f->RadioGroup1->ItemIndex() == 0; }));
    press(Qt::Key_Tab);
    press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), f->DateTimePicker1->editor());
    for (const char* part : {"2031", "05", "03"}) {
        type(part);
        press(Qt::Key_Tab);
    }
    EXPECT_EQ(f->DateTimePicker1->Date().toString(Qt::ISODate), "2031-05-03");
    EXPECT_EQ(QApplication::focusWidget(), f->memo1);
    EXPECT_EQ(f->memo1->Text(), "");
    type("날짜 본문");
    ASSERT_TRUE(tabTo(f->XStrGrid2));
    find("m0019");
    press(Qt::Key_Return);
    ASSERT_TRUE(tabTo(f->Edit1, Qt::ShiftModifier));
    type("날짜 공지");
    press(Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(boxes.next(), "정상적으로 등록되었습니다.");
    EXPECT_EQ(rows("SELECT 제목,내용,시작일 FROM 공지사항 WHERE 공지번호='00000003'"),
              QStringList{"날짜 공지|날짜 본문|20310503"});
}

// Typed straight through, a part typed in full moves on by itself; Tab after a part that is
// not yet full (a month "1" may still become 10 to 12) moves on as well.
TEST_F(KeyboardOnly, StartDateTypedStraightThroughOrWithTabsAfterShortParts) {
    struct Case {
        QList<const char*> keys;  // "\t" is a Tab
        QDate date;
    };
    const QList<Case> cases{
        {{"20310503"}, QDate(2031, 5, 3)},
        {{"2031", "1", "\t", "2", "\t"}, QDate(2031, 1, 2)},
        {{"2030", "\t", "11", "\t", "9", "\t"}, QDate(2030, 11, 9)},
    };
    TForm2* f = openWithClock();
    for (const Case& c : cases) {
        press(Qt::Key_F2);
        ASSERT_TRUE(waitFor([f] { return f->RadioGroup1->ItemIndex() == 0; }));
        ASSERT_TRUE(tabTo(f->DateTimePicker1->editor()));
        QString typed;
        for (const char* key : c.keys) {
            if (QString(key) == "\t")
                press(Qt::Key_Tab);
            else
                type(key);
            typed += key;
        }
        EXPECT_EQ(f->DateTimePicker1->Date(), c.date)
            << c.date.toString(Qt::ISODate).toStdString() << " from " << typed.toStdString();
        EXPECT_EQ(f->memo1->Text(), "") << typed.toStdString();
        press(Qt::Key_Tab, Qt::ShiftModifier);  // back out of the field for the next case
        ASSERT_TRUE(tabTo(f->Edit1, Qt::ShiftModifier));
    }
}

// The calendar beside the date opens from the keyboard as a combo box does; arrows choose a
// day and Enter sets it, Escape leaves the date as it was.
TEST_F(KeyboardOnly, StartDateCalendarOpensWithAltDownOrF4AndSetsTheChosenDay) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
    };
    TForm2* f = openWithClock();
    press(Qt::Key_F2);
    ASSERT_TRUE(waitFor([f] { return f->RadioGroup1->ItemIndex() == 0; }));
    ASSERT_TRUE(tabTo(f->DateTimePicker1->editor()));
    QCalendarWidget* calendar = f->DateTimePicker1->editor()->calendarWidget();
    for (const Case& c : {Case{Qt::Key_Down, Qt::AltModifier}, Case{Qt::Key_F4, Qt::NoModifier}}) {
        const QDate before = f->DateTimePicker1->Date();
        press(c.key, c.modifiers);
        ASSERT_NE(QApplication::activePopupWidget(), nullptr) << c.key;
        EXPECT_TRUE(calendar->isVisible());
        EXPECT_EQ(calendar->selectedDate(), before);
        press(Qt::Key_Escape);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        EXPECT_EQ(f->DateTimePicker1->Date(), before);

        press(c.key, c.modifiers);
        ASSERT_NE(QApplication::activePopupWidget(), nullptr) << c.key;
        press(Qt::Key_Right);  // the next day
        press(Qt::Key_Down);   // a week on
        press(Qt::Key_Return);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        EXPECT_EQ(f->DateTimePicker1->Date(), before.addDays(8)) << c.key;
        EXPECT_EQ(QApplication::focusWidget(), f->DateTimePicker1->editor());
    }
}

}  // namespace
