#include <QMenu>
#include <QTest>

#include "NoticeFixture.h"
#include "platform/ui/StdCtrls.h"
#include "support/TestApp.h"

namespace {

// One target-list case: stores in the database, the user's actions, the list afterwards.
// Actions: "dbl:N" double-clicks all-stores row N (0 is the caption row), "cur:N" makes target
// row N current with a click, "del" / "delall" / "copy" pick "삭제" / "모두삭제" / "전체이동",
// "load" enters the registered mode (showing the notice 00000001 with targets S002, S003).
struct TargetCase {
    const char* name;
    QStringList stores;  // "code|name" of kind M, loaded in this order of codes
    QStringList actions;
    QStringList expected;  // target rows "code|name"
};

void PrintTo(const TargetCase& c, std::ostream* os) {
    *os << c.name;
}

class TargetList : public NoticeFixture, public testing::WithParamInterface<TargetCase> {};

const QStringList kThree{"S001|종로점", "S002|강남점", "S003|서초점"};

TEST_P(TargetList, Behaves) {
    const TargetCase& c = GetParam();
    for (const QString& s : c.stores) {
        const QStringList parts = s.split('|');
        addStore(parts[0], parts[1], parts[1].left(2));
    }
    addNotice("00000001", "공지", "본문", "20260101", "20260131", {"S002", "S003"});
    TForm2* f = open();
    for (const QString& a : c.actions) {
        if (a.startsWith("dbl:")) {
            doubleClickRow(f->XStrGrid2, a.mid(4).toInt());
        } else if (a.startsWith("cur:")) {
            clickRow(f->XStrGrid3, a.mid(4).toInt());
        } else if (a == "del") {
            f->N1->trigger();
        } else if (a == "delall") {
            f->N2->trigger();
        } else if (a == "copy") {
            f->N3->trigger();
        } else if (a == "load") {
            f->RadioGroup1->ClickItem(1);
        } else {
            FAIL() << "unknown action " << a.toStdString();
        }
    }
    EXPECT_EQ(gridRows(f->XStrGrid3, 2), c.expected);
    // No text stays behind past the row count, to come back when the list grows.
    for (int row = f->XStrGrid3->RowCount(); row < f->XStrGrid3->RowCount() + 400; ++row) {
        ASSERT_EQ(f->XStrGrid3->Cells(0, row) + f->XStrGrid3->Cells(1, row), "") << "row " << row;
    }
    EXPECT_TRUE(answerer().boxes().isEmpty()) << answerer().texts().join("; ").toStdString();
    // Nothing of this reaches the database.
    EXPECT_EQ(rows("SELECT 매장코드 FROM 공지사항확인 ORDER BY 1"), (QStringList{"S002", "S003"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TargetList,
    testing::Values(
        TargetCase{"AddToEmpty", kThree, {"dbl:2"}, {"S002|강남점"}},
        TargetCase{
            "AddInOrderOfAdding", kThree, {"dbl:3", "dbl:1"}, {"S003|서초점", "S001|종로점"}},
        TargetCase{"DuplicateAddedByHand",
                   kThree,
                   {"dbl:2", "dbl:1", "dbl:2"},
                   {"S002|강남점", "S001|종로점"}},
        TargetCase{"DuplicateOfCopied", kThree, {"copy", "dbl:2"}, kThree},
        TargetCase{"DuplicateOfLoaded", kThree, {"load", "dbl:3"}, {"S002|강남", "S003|서초"}},
        TargetCase{"DuplicateOnlyRow", kThree, {"dbl:1", "dbl:1"}, {"S001|종로점"}},
        TargetCase{"CaseAndBlanksDiffer",
                   {"S001|종로점", "S001 |종로점2", "s001|종로점3"},
                   {"dbl:1", "dbl:2", "dbl:3"},
                   {"S001|종로점", "S001 |종로점2", "s001|종로점3"}},
        TargetCase{"CaptionRowAddsCurrentStore", kThree, {"dbl:0"}, {"S001|종로점"}},
        TargetCase{"EmptyStoreListAddsNothing", {}, {"dbl:1"}, {"|"}},
        TargetCase{"DeleteFirst", kThree, {"copy", "cur:1", "del"}, {"S002|강남점", "S003|서초점"}},
        TargetCase{
            "DeleteMiddle", kThree, {"copy", "cur:2", "del"}, {"S001|종로점", "S003|서초점"}},
        TargetCase{"DeleteLast", kThree, {"copy", "cur:3", "del"}, {"S001|종로점", "S002|강남점"}},
        TargetCase{"DeleteOnly", kThree, {"dbl:2", "cur:1", "del"}, {"|"}},
        TargetCase{"DeleteOnEmpty", kThree, {"del"}, {"|"}},
        TargetCase{"RemoveAll", kThree, {"copy", "delall"}, {"|"}},
        TargetCase{"RemoveAllWhenEmpty", kThree, {"delall"}, {"|"}},
        TargetCase{"CopyAllOverLoadedNotice", kThree, {"load", "copy"}, kThree},
        TargetCase{"CopyAllFromEmptyStoreList", {}, {"dbl:1", "copy"}, {"|"}},
        TargetCase{"AddAfterDeletingOnlyRow", kThree, {"dbl:1", "del", "dbl:3"}, {"S003|서초점"}},
        // Rows taken away by "삭제" can be added again.
        TargetCase{"ReAddAfterDeletingTwo",
                   kThree,
                   {"copy", "cur:1", "del", "cur:2", "del", "dbl:1", "dbl:3"},
                   {"S002|강남점", "S001|종로점", "S003|서초점"}},
        TargetCase{"ReAddAfterDeletingTwoThenRemoveAll",
                   kThree,
                   {"copy", "cur:1", "del", "cur:2", "del", "delall", "dbl:1", "dbl:3", "dbl:2"},
                   {"S001|종로점", "S003|서초점", "S002|강남점"}},
        TargetCase{"ReAddAfterLoadedNoticeDeleted",
                   kThree,
                   {"load", "cur:2", "del", "cur:1", "del", "dbl:3", "dbl:1"},
                   {"S003|서초점", "S001|종로점"}}),
    [](const testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.name); });

using TargetMenus = NoticeFixture;

TEST_F(TargetMenus, RemovingAllOfALongListLeavesNothingBehind) {
    // More stores than the clear routine's 300 rows.
    QStringList values;
    for (int i = 1; i <= 320; ++i)
        values << QStringLiteral("('S%1','매장%1','약%1','M')").arg(i, 4, 10, QLatin1Char('0'));
    exec("INSERT INTO 공통거래처마스터(거래처코드,거래처명,거래처약명,거래처구분) VALUES " +
         values.join(','));
    TForm2* f = open();
    f->N3->trigger();
    ASSERT_EQ(f->XStrGrid3->RowCount(), 321);
    f->N2->trigger();
    for (int row = 1; row < 400; ++row)
        ASSERT_EQ(f->XStrGrid3->Cells(0, row), "") << "row " << row;
    // The list grows again with only what is added.
    doubleClickRow(f->XStrGrid2, 1);
    doubleClickRow(f->XStrGrid2, 2);
    EXPECT_EQ(gridRows(f->XStrGrid3, 2), (QStringList{"S0001|매장0001", "S0002|매장0002"}));
}

TEST_F(TargetMenus, RightClickOpensThePopUpWithoutMovingTheCurrentRow) {
    for (const QString& s : kThree)
        addStore(s.section('|', 0, 0), s.section('|', 1), "약");
    TForm2* f = open();
    f->N3->trigger();
    clickRow(f->XStrGrid3, 1);
    const QRect r = f->XStrGrid3->CellRect(0, 3);
    QTest::mouseClick(f->XStrGrid3->viewport(), Qt::RightButton, {}, r.center());
    QCoreApplication::processEvents();
    EXPECT_TRUE(f->PopupMenu1->isVisible());
    EXPECT_EQ(f->XStrGrid3->Row(), 1);
    f->PopupMenu1->hide();
    // "삭제" then removes the row made current with the left button, not the one under the pointer.
    f->N1->trigger();
    EXPECT_EQ(gridRows(f->XStrGrid3, 2), (QStringList{"S002|강남점", "S003|서초점"}));
}

}  // namespace
