#include <QTest>
#include <functional>

#include "NoticeFixture.h"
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

}  // namespace
