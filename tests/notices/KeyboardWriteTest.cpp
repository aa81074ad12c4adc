#include <QTest>
#include <functional>

#include "NoticeFixture.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/StdCtrls.h"
#include "support/TestApp.h"

namespace {

// Moves in the notice list, then "등록" with nothing edited or "삭제". Whatever the moves,
// the notice written or deleted is the one on screen, and no other row changes by a byte.
struct MoveCase {
    const char* name;
    // Keys pressed in the notice list, then (when row > 0) a click on that row.
    QList<Qt::Key> keys;
    int click;
    // The row that ends up current, given the rows one page moves and the number of rows.
    std::function<int(int page, int rows)> row;
};
void PrintTo(const MoveCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr int kNotices = 12;

QString numberOf(int i) {
    return QStringLiteral("%1").arg(i, 8, 10, QLatin1Char('0'));
}

class MovesThenWrite : public NoticeFixture,
                       public testing::WithParamInterface<std::tuple<MoveCase, bool>> {
protected:
    void SetUp() override {
        NoticeFixture::SetUp();
        for (int s = 1; s <= 4; ++s)
            addStore(QStringLiteral("S00%1").arg(s), QStringLiteral("매장%1").arg(s),
                     QStringLiteral("약%1").arg(s));
        // Every notice its own title, body of two lines, dates and stores.
        for (int i = 1; i <= kNotices; ++i) {
            QStringList stores{QStringLiteral("S00%1").arg(i % 4 + 1)};
            if (i % 3 == 0)
                stores << QStringLiteral("S00%1").arg((i + 1) % 4 + 1);
            addNotice(numberOf(i), QStringLiteral("공지 %1").arg(i),
                      QStringLiteral("본문 %1\r\n둘째 줄 %1").arg(i),
                      QStringLiteral("2026%1%2").arg(i, 2, 10, QLatin1Char('0')).arg(i + 10),
                      QStringLiteral("2027%1%2").arg(i, 2, 10, QLatin1Char('0')).arg(i + 14),
                      stores);
        }
    }
    // Every row of both tables, each value as its stored bytes.
    QStringList noticeRows() {
        return rows(
            "SELECT hex(공지번호),hex(제목),hex(내용),hex(시작일),hex(종료일) FROM 공지사항 "
            "ORDER BY 1");
    }
    QStringList targetRows() {
        return rows("SELECT hex(공지번호),hex(매장코드) FROM 공지사항확인 ORDER BY 1,2");
    }
    static QStringList without(QStringList all, const QString& number) {
        const QString hex = QString::fromLatin1(number.toUtf8().toHex().toUpper());
        all.removeIf([&](const QString& row) { return row.startsWith(hex + "|"); });
        return all;
    }
};

TEST_P(MovesThenWrite, ActsOnlyOnTheNoticeOnScreen) {
    const auto& [c, rewrite] = GetParam();
    const QStringList noticesBefore = noticeRows();
    const QStringList targetsBefore = targetRows();
    TForm2* f = open();
    f->RadioGroup1->ClickItem(1);
    f->XStrGrid1->setFocus();
    for (Qt::Key key : c.keys)
        QTest::keyClick(f->XStrGrid1, key);
    if (c.click > 0)
        clickRow(f->XStrGrid1, c.click);
    const int expected = c.row(f->XStrGrid1->VisibleRowCount(), kNotices);
    ASSERT_EQ(f->XStrGrid1->Row(), expected);
    // Newest first: row r holds notice kNotices + 1 - r.
    const int shown = kNotices + 1 - expected;
    const QString number = numberOf(shown);
    ASSERT_EQ(f->XStrGrid1->Cells(0, expected), number);
    EXPECT_EQ(f->Edit1->Text(), QStringLiteral("공지 %1").arg(shown));

    if (rewrite) {
        f->SpeedButton1->click();
        EXPECT_EQ(answerer().texts(), QStringList{"정상적으로 등록되었습니다."});
        // Nothing was edited, so the rewritten notice is byte for byte what it was too.
        EXPECT_EQ(noticeRows(), noticesBefore);
        EXPECT_EQ(targetRows(), targetsBefore);
    } else {
        f->SpeedButton2->click();
        EXPECT_EQ(answerer().texts(), QStringList{"삭제되었습니다."});
        EXPECT_EQ(noticeRows(), without(noticesBefore, number));
        EXPECT_EQ(targetRows(), without(targetsBefore, number));
        EXPECT_EQ(noticeRows().size(), kNotices - 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, MovesThenWrite,
    testing::Combine(
        testing::Values(
            MoveCase{"Down", {Qt::Key_Down}, 0, [](int, int) { return 2; }},
            MoveCase{"DownDownUp",
                     {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Up},
                     0,
                     [](int, int) { return 3; }},
            MoveCase{"PageDown", {Qt::Key_PageDown}, 0, [](int page, int) { return 1 + page; }},
            MoveCase{"EndPageUp",
                     {Qt::Key_End, Qt::Key_PageUp},
                     0,
                     [](int page, int rows) { return rows - page; }},
            MoveCase{"DownHome",
                     {Qt::Key_Down, Qt::Key_Down, Qt::Key_Home},
                     0,
                     [](int, int) { return 1; }},
            MoveCase{"End", {Qt::Key_End}, 0, [](int, int rows) { return rows; }},
            MoveCase{"KeysThenClick",
                     {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down},
                     2,
                     [](int, int) { return 2; }}),
        testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<MoveCase, bool>>& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "_Register" : "_Delete");
    });

// A detail that did not come whole: the fields do not show the highlighted notice.
class PartialDetail : public NoticeFixture {
protected:
    void SetUp() override {
        NoticeFixture::SetUp();
        addStore("S001", "종로점", "종로");
        addStore("S002", "명동점", "명동");
        addNotice("00000001", "첫 공지", "본문1", "20260101", "20260131", {"S001"});
        addNotice("00000002", "둘째 공지", "본문2", "20260201", "20260228", {"S002"});
        addNotice("00000003", "셋째 공지", "본문3", "20260301", "20260331", {"S001", "S002"});
    }
    // Shows the newest notice, then moves down while the notice table is away, so the
    // detail query fails and the newest notice's fields stay on screen.
    TForm2* moveDownWhileTheDetailFails() {
        TForm2* f = open();
        f->RadioGroup1->ClickItem(1);
        EXPECT_EQ(f->Edit1->Text(), "셋째 공지");
        answerer().clear();
        exec("ALTER TABLE 공지사항 RENAME TO 공지사항_잠시");
        f->XStrGrid1->setFocus();
        QTest::keyClick(f->XStrGrid1, Qt::Key_Down);
        exec("ALTER TABLE 공지사항_잠시 RENAME TO 공지사항");
        EXPECT_EQ(f->XStrGrid1->Cells(0, f->XStrGrid1->Row()), "00000002");
        EXPECT_EQ(f->Edit1->Text(), "셋째 공지");
        return f;
    }
    // Both writes on the highlighted notice; each refused with `message` and nothing changed.
    void expectBothRefused(TForm2* f, const QString& message) {
        const QStringList noticesBefore = notices(), targetsBefore = targets();
        answerer().clear();
        f->SpeedButton1->click();
        f->SpeedButton2->click();
        EXPECT_EQ(answerer().texts(), (QStringList{message, message}));
        EXPECT_EQ(notices(), noticesBefore);
        EXPECT_EQ(targets(), targetsBefore);
    }
};

// A key move whose detail query fails leaves the previous notice's fields on screen: neither
// "등록" (it would write them under the highlighted number) nor "삭제" acts.
TEST_F(PartialDetail, AKeyMoveWhoseDetailFailsLeavesNothingToWriteOrDelete) {
    TForm2* f = moveDownWhileTheDetailFails();
    ASSERT_EQ(answerer().boxes().size(), 1);
    EXPECT_EQ(answerer().boxes()[0].icon(), MB_ICONERROR);
    expectBothRefused(f, "공지사항을 다시 선택하세요");
}

// A notice whose stored date does not convert: its title and body are on screen, its dates
// and stores are not. "삭제" needs only its number and deletes it; "등록" would store the
// previous notice's stores under it and is refused, saying why.
TEST_F(PartialDetail, ANoticeWithABadDateCanBeDeletedButNotRewritten) {
    exec("UPDATE 공지사항 SET 시작일='2026AB01' WHERE 공지번호='00000002'");
    TForm2* f = open();
    f->RadioGroup1->ClickItem(1);
    f->XStrGrid1->setFocus();
    QTest::keyClick(f->XStrGrid1, Qt::Key_Down);
    ASSERT_EQ(answerer().texts(), QStringList{"'2026-AB-01' is not a valid date"});
    ASSERT_EQ(f->Edit1->Text(), "둘째 공지");
    ASSERT_EQ(gridRows(f->XStrGrid3, 2), (QStringList{"S001|종로", "S002|명동"}));

    const QStringList noticesBefore = notices(), targetsBefore = targets();
    answerer().clear();
    f->SpeedButton1->click();
    EXPECT_EQ(answerer().texts(),
              QStringList{"공지사항을 모두 읽지 못해 수정할 수 없습니다. 삭제만 가능합니다."});
    EXPECT_EQ(notices(), noticesBefore);
    EXPECT_EQ(targets(), targetsBefore);

    answerer().clear();
    f->SpeedButton2->click();
    EXPECT_EQ(answerer().texts(), QStringList{"삭제되었습니다."});
    EXPECT_EQ(notices(), (QStringList{"00000001|첫 공지|본문1|20260101|20260131",
                                      "00000003|셋째 공지|본문3|20260301|20260331"}));
    EXPECT_EQ(targets(), (QStringList{"00000001|S001", "00000003|S001", "00000003|S002"}));
}

// The bad notice's title is no licence for another row: after a move whose detail fails,
// the highlighted notice is not the one read.
TEST_F(PartialDetail, ABadDateLicensesOnlyItsOwnNotice) {
    exec("UPDATE 공지사항 SET 시작일='2026AB01' WHERE 공지번호='00000003'");
    expectBothRefused(moveDownWhileTheDetailFails(), "공지사항을 다시 선택하세요");
}

}  // namespace
