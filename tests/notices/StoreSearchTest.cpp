#include <QDeadlineTimer>
#include <QInputMethodEvent>
#include <QTest>
#include <chrono>

#include "NoticeFixture.h"
#include "platform/ui/StdCtrls.h"
#include "support/TestApp.h"

namespace {

using std::chrono::milliseconds;

// Finding a store in the all-stores list by typing, and adding one or a range of stores.
class StoreSearchTest : public NoticeFixture {
protected:
    void SetUp() override {
        NoticeFixture::SetUp();
        for (const char* store : {"A100|Apple점", "B200|강남점", "B210|강북점", "C300|서초점",
                                  "M001|행복마트 본점", "M002|행복마트 역삼점"}) {
            const QStringList parts = QString::fromUtf8(store).split('|');
            addStore(parts[0], parts[1], parts[1].left(2));
        }
    }
    TForm2* openWithClock() {
        TForm2* f = open();
        f->StoreSearch.setClock([this] { return now_; });
        f->XStrGrid2->setFocus();
        return f;
    }
    // Text as the keyboard types it, or as an input method commits it.
    static void type(TStringGrid* grid, const QString& text, bool inputMethod) {
        if (inputMethod) {
            // First the syllable being composed, which finds nothing yet, then the commit.
            QInputMethodEvent composing(text, {});
            QCoreApplication::sendEvent(grid, &composing);
            QInputMethodEvent commit;
            commit.setCommitString(text);
            QCoreApplication::sendEvent(grid, &commit);
        } else {
            // Key by key with the text each key types (Hangul too, as some keyboards send it).
            for (QChar ch : text) {
                const int key =
                    ch.unicode() < 0x80 ? int(ch.toUpper().unicode()) : int(Qt::Key_unknown);
                QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(ch));
                QCoreApplication::sendEvent(grid, &press);
                QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(ch));
                QCoreApplication::sendEvent(grid, &release);
            }
        }
    }
    static QList<int> selectedRows(TStringGrid* grid) {
        QList<int> out;
        const TGridRect s = grid->Selection();
        for (int r = s.Top; r <= s.Bottom; ++r)
            out << r;
        return out;
    }
    milliseconds now_{5000};
};

struct Typing {
    int afterMs;  // time since the previous step
    const char* text;
    bool inputMethod;
    int row;  // the current row afterwards
};
struct SearchCase {
    const char* name;
    QList<Typing> steps;
};
void PrintTo(const SearchCase& c, std::ostream* os) {
    *os << c.name;
}

class StoreTypeAhead : public StoreSearchTest, public testing::WithParamInterface<SearchCase> {};

TEST_P(StoreTypeAhead, MovesToTheFirstStoreWhoseCodeOrNameStartsWithTheTypedText) {
    TForm2* f = openWithClock();
    const QStringList storesBefore = gridRows(f->XStrGrid2, 2);
    for (const Typing& step : GetParam().steps) {
        SCOPED_TRACE(step.text);
        now_ += milliseconds(step.afterMs);
        type(f->XStrGrid2, QString::fromUtf8(step.text), step.inputMethod);
        EXPECT_EQ(f->XStrGrid2->Row(), step.row);
        EXPECT_EQ(selectedRows(f->XStrGrid2), QList<int>{step.row});
    }
    // Finding changes neither list.
    EXPECT_EQ(gridRows(f->XStrGrid2, 2), storesBefore);
    EXPECT_EQ(gridRows(f->XStrGrid3, 2), QStringList{"|"});
    EXPECT_TRUE(answerer().boxes().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreTypeAhead,
    testing::Values(
        SearchCase{"LatinCodeIgnoringCase", {{0, "b", false, 2}, {300, "21", false, 3}}},
        SearchCase{"LatinName", {{0, "c", false, 4}, {1000, "ap", false, 1}}},
        SearchCase{"DigitsOfACode", {{0, "c3", false, 4}, {200, "00", false, 4}}},
        SearchCase{"HangulThroughTheInputMethod", {{0, "강", true, 2}, {400, "북", true, 3}}},
        SearchCase{"HangulAsKeys", {{0, "서초", false, 4}}},
        SearchCase{"NameWithABlank", {{0, "행복마트", false, 5}, {100, " 역", false, 6}}},
        SearchCase{"PauseStartsANewSearch", {{0, "b", false, 2}, {1000, "c", false, 4}}},
        SearchCase{"ShortPauseGoesOn", {{0, "b", false, 2}, {999, "c", false, 2}}},
        SearchCase{"NoMatchLeavesTheRow",
                   {{0, "m", false, 5}, {100, "x", false, 5}, {1500, "z", false, 5}}},
        SearchCase{"NewSearchAfterNoMatch", {{0, "q", false, 1}, {1000, "서", true, 4}}},
        SearchCase{"LeadingBlankFindsNothing", {{0, "c", false, 4}, {1000, " ", false, 4}}}),
    [](const testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

TEST_F(StoreSearchTest, EnterAddsTheCurrentStoreAsADoubleClickDoes) {
    TForm2* f = openWithClock();
    type(f->XStrGrid2, "c", false);
    QTest::keyClick(f->XStrGrid2, Qt::Key_Return);
    QTest::keyClick(f->XStrGrid2, Qt::Key_Up);
    QTest::keyClick(f->XStrGrid2, Qt::Key_Enter);
    QTest::keyClick(f->XStrGrid2, Qt::Key_Return);  // already listed: nothing
    EXPECT_EQ(gridRows(f->XStrGrid3, 2), (QStringList{"C300|서초점", "B210|강북점"}));
    EXPECT_EQ(f->XStrGrid2->Row(), 3);
}

// Poll the event loop until `done` holds, for at most a safety minute.
template <class Done>
bool waitFor(Done done) {
    QDeadlineTimer safety(60000);
    while (!done() && !safety.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return done();
}

TEST_F(StoreSearchTest, RangeAddsEverySelectedStoreNotListedInListOrder) {
    TForm2* f = openWithClock();
    TStringGrid* all = f->XStrGrid2;
    doubleClickRow(all, 3);  // B210 is listed already
    // Shift+click selects from the current row to the clicked one, either way round.
    clickRow(all, 5);
    QTest::mouseClick(all->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      all->CellRect(0, 2).center());
    EXPECT_EQ(selectedRows(all), (QList<int>{2, 3, 4, 5}));
    EXPECT_EQ(all->Row(), 2);
    QTest::keyClick(all, Qt::Key_Return);
    EXPECT_EQ(gridRows(f->XStrGrid3, 2),
              (QStringList{"B210|강북점", "B200|강남점", "C300|서초점", "M001|행복마트 본점"}));

    // Shift+arrows, then a double-click inside the range adds the range.
    QTest::keyClick(all, Qt::Key_Home);
    f->N2->trigger();
    doubleClickRow(all, 2);
    clickRow(all, 1);
    QTest::keyClick(all, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(all, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(selectedRows(all), (QList<int>{1, 2, 3}));
    doubleClickRow(all, 2);
    EXPECT_EQ(gridRows(f->XStrGrid3, 2),
              (QStringList{"B200|강남점", "A100|Apple점", "B210|강북점"}));
    EXPECT_EQ(selectedRows(all), (QList<int>{1, 2, 3}));

    // Shift+End and Shift+Home reach the ends; a plain key leaves one row selected.
    QTest::keyClick(all, Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(selectedRows(all), (QList<int>{1, 2, 3, 4, 5, 6}));
    QTest::keyClick(all, Qt::Key_Up);
    EXPECT_EQ(selectedRows(all), QList<int>{5});

    // A single click inside a range leaves that row alone once no double-click follows.
    QTest::keyClick(all, Qt::Key_Home, Qt::ShiftModifier);
    clickRow(all, 3);
    EXPECT_TRUE(waitFor([&] { return selectedRows(all) == QList<int>{3}; }))
        << selectedRows(all).size();
    EXPECT_TRUE(answerer().boxes().isEmpty());
}

TEST_F(StoreSearchTest, OtherListsKeepOneRow) {
    addNotice("00000001", "첫 공지", "본문1", "20260101", "20260131", {"B200"});
    addNotice("00000002", "둘째 공지", "본문2", "20260201", "20260228", {"C300"});
    TForm2* f = openWithClock();
    f->N3->trigger();
    clickRow(f->XStrGrid3, 1);
    QTest::mouseClick(f->XStrGrid3->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      f->XStrGrid3->CellRect(0, 3).center());
    EXPECT_EQ(selectedRows(f->XStrGrid3), QList<int>{3});
    QTest::keyClick(f->XStrGrid3, Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(selectedRows(f->XStrGrid3), QList<int>{2});
    f->RadioGroup1->ClickItem(1);
    QTest::keyClick(f->XStrGrid1, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(selectedRows(f->XStrGrid1), QList<int>{2});
    EXPECT_EQ(f->Edit1->Text(), "첫 공지");
}

}  // namespace
