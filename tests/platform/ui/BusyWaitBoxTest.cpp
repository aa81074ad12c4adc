#include <gtest/gtest.h>

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <functional>

#include "platform/ui/BusyWait.h"

// The busy box as the user sees it while a call waits: every text whole, whatever it says
// (at first, after 취소, while a commit finishes), and centred over the window, also after
// the window changes size. A 취소 pressed before the call can take it (not yet at the server)
// is asked again until it does; one it never takes says so.
namespace {

// What a label shows is cut when its text is wider than the room the label has.
QStringList cutLabels(QFrame* box) {
    QStringList cut;
    for (QLabel* label : box->findChildren<QLabel*>()) {
        if (label->fontMetrics().horizontalAdvance(label->text()) > label->contentsRect().width())
            cut << label->text();
    }
    return cut;
}

// How far the box's centre is from the window's, "dx,dy".
QString offCentre(QFrame* box, QWidget* window) {
    const QPoint d = box->geometry().center() - window->rect().center();
    return QStringLiteral("%1,%2").arg(d.x()).arg(d.y());
}

struct BoxCase {
    const char* name;
    bool finishing;  // a commit on its way: no 취소
    int refusals;    // times the call refuses the cancel before it takes it; -1: always
    const char* textAfterCancel;
    int cancelCalls;  // how often the call was asked
};
void PrintTo(const BoxCase& c, std::ostream* os) {
    *os << c.name;
}

class BusyBox : public testing::TestWithParam<BoxCase> {};

TEST_P(BusyBox, ShowsEveryTextWholeAndStaysCentred) {
    const BoxCase& c = GetParam();
    QWidget window;
    window.resize(640, 420);
    window.show();
    BusyWait busy(&window, QStringLiteral("서버에 저장하는 중..."));
    busy.showAfterMs = 0;
    busy.abandon = [] {};
    std::atomic<bool> release{false};
    BlockingCall call;
    call.finishing = c.finishing;
    call.work = [&release] {
        while (!release)
            QThread::msleep(5);
    };
    // The call goes on either way; the test ends it once it has looked.
    int asked = 0;
    call.cancel = [&c, &asked] { return ++asked > c.refusals && c.refusals >= 0; };

    QStringList seen;
    QStringList cut;
    QStringList offsets;
    const auto look = [&](QFrame* box) {
        for (QLabel* label : box->findChildren<QLabel*>())
            seen << label->text();
        cut << cutLabels(box);
        offsets << offCentre(box, &window);
    };
    QObject::connect(&busy, &BusyWait::boxShown, &busy, [&] {
        QTimer::singleShot(0, &busy, [&] {
            QFrame* box = busy.box();
            look(box);
            if (!c.finishing) {
                QTest::mouseClick(busy.cancelButton(), Qt::LeftButton);
                const QString expected = QString::fromUtf8(c.textAfterCancel);
                EXPECT_TRUE(QTest::qWaitFor([&] {
                    return busy.boxText() == expected && asked >= c.cancelCalls;
                })) << busy.boxText().toStdString();
                look(box);
            }
            window.resize(900, 300);
            look(box);
            release = true;
        });
    });
    busy.wait(call);

    EXPECT_EQ(cut, QStringList());
    EXPECT_EQ(offsets, QStringList(offsets.size(), QStringLiteral("0,0")));
    EXPECT_TRUE(seen.contains(QString::fromUtf8(c.textAfterCancel)))
        << seen.join('|').toStdString();
    EXPECT_EQ(busy.box(), nullptr);
    EXPECT_EQ(asked, c.cancelCalls);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, BusyBox,
    testing::Values(
        BoxCase{"CancelTaken", false, 0, "취소하는 중...", 1},
        BoxCase{"CancelTakenOnceTheCallIsOut", false, 3, "취소하는 중...", 4},
        BoxCase{"CancelRefused", false, -1, "취소할 수 없습니다. 응답을 기다리는 중...", 50},
        BoxCase{"Finishing", true, -1, "마무리하는 중입니다. 잠시 기다려 주세요...", 0}),
    [](const testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.name); });

}  // namespace
