/*
 * Drives the window's registered-notice list (RadioGroup1 item 1) and checks what it shows against
 * rows written straight into the database. The checks cover newest-first order, the detail filled
 * from the current notice, the target stores, and the message boxes recorded by answerer(). Each
 * test seeds stores and notices before open(), switches mode, then acts with clicks, keys or SQL
 * run behind the window. XStrGrid1 is the list, Edit1 and memo1 the title and body,
 * DateTimePicker1 and DateTimePicker2 the start and end dates, and XStrGrid3 the targets.
 */
#include <QTest>

#include "NoticeFixture.h"
#include "platform/ui/StdCtrls.h"
#include "support/TestApp.h"

namespace {

using NoticeList = NoticeFixture;

// Even an empty table leaves one all-empty data row in the list. No box is shown for it.
TEST_F(NoticeList, RegisteredModeOnEmptyTableShowsOneBlankRowAndNoDetail) {
    TForm2* f = open();
    f->RadioGroup1->ClickItem(1);
    EXPECT_TRUE(f->XStrGrid1->isVisible());
    EXPECT_EQ(gridRows(f->XStrGrid1, 4), QStringList{"|||"});
    EXPECT_EQ(f->Edit1->Text(), "");
    EXPECT_EQ(f->memo1->Text(), "");
    EXPECT_EQ(gridRows(f->XStrGrid3, 2), QStringList{"|"});
    EXPECT_TRUE(answerer().boxes().isEmpty());
}

// Notices are inserted as 1, 3, 2, so the expected order proves the list sorts by number
// descending rather than by insertion. The body of notice 3 keeps its CRLF through to memo1.
TEST_F(NoticeList, RegisteredModeListsNewestFirstAndShowsTheNewestWithoutAClick) {
    addStore("S001", "종로점", "종로");
    addStore("S002", "강남점", "강남");
    addStore("V001", "납품업체", "납품", "V");
    addNotice("00000001", "첫 공지", "본문1", "20260101", "20260131", {"S001"});
    addNotice("00000003", "셋째 공지", "줄1\r\n줄2", "20261201", "20261224",
              {"S002", "S001", "V001", "GONE"});
    addNotice("00000002", "둘째 공지", "본문2", "20260601", "20260630");
    TForm2* f = open();
    f->RadioGroup1->ClickItem(1);
    EXPECT_EQ(gridRows(f->XStrGrid1, 4), (QStringList{"00000003|셋째 공지|20261201|20261224",
                                                      "00000002|둘째 공지|20260601|20260630",
                                                      "00000001|첫 공지|20260101|20260131"}));
    EXPECT_EQ(f->XStrGrid1->Row(), 1);
    EXPECT_EQ(f->Edit1->Text(), "셋째 공지");
    EXPECT_EQ(f->memo1->Text(), "줄1\r\n줄2");
    // Stored dates are yyyymmdd text, so 20261201 shows as 1 December 2026.
    EXPECT_EQ(f->DateTimePicker1->Date(), QDate(2026, 12, 1));
    EXPECT_EQ(f->DateTimePicker2->Date(), QDate(2026, 12, 24));
    // Short names, ordered by code; the partner of another kind and the unknown code are not
    // listed.
    EXPECT_EQ(gridRows(f->XStrGrid3, 2), (QStringList{"S001|종로", "S002|강남"}));
}

TEST_F(NoticeList, ClickingARowShowsThatNoticeReadAfresh) {
    addStore("S001", "종로점", "종로");
    addNotice("00000001", "첫 공지", "본문1", "20260101", "20260131", {"S001"});
    addNotice("00000002", "둘째 공지", "본문2", "20260601", "20260630");
    TForm2* f = open();
    f->RadioGroup1->ClickItem(1);
    // The list is newest first, so row 2 holds 00000001.
    clickRow(f->XStrGrid1, 2);
    EXPECT_EQ(f->Edit1->Text(), "첫 공지");
    EXPECT_EQ(gridRows(f->XStrGrid3, 2), QStringList{"S001|종로"});
    // A change made behind the list shows on the next click of the same row.
    exec("UPDATE 공지사항 SET 제목='고친 제목' WHERE 공지번호='00000001'");
    clickRow(f->XStrGrid1, 2);
    EXPECT_EQ(f->Edit1->Text(), "고친 제목");
    // The caption row is not a notice.
    f->Edit1->SetText("그대로");
    clickRow(f->XStrGrid1, 0);
    EXPECT_EQ(f->Edit1->Text(), "그대로");
}

// Each step starts from the row the previous one left. From row 1, Down reaches 2, End reaches 3
// (the oldest, 00000001), Up returns to 2 and Home to 1. PageDown lands on 3 and PageUp on 1.
TEST_F(NoticeList, KeyboardMovesShowTheNoticeAsAClickDoes) {
    addStore("S001", "종로점", "종로");
    addStore("S002", "강남점", "강남");
    addNotice("00000001", "첫 공지", "본문1", "20260101", "20260131", {"S001"});
    addNotice("00000002", "둘째 공지", "본문2", "20260601", "20260630", {"S002"});
    addNotice("00000003", "셋째 공지", "본문3", "20261201", "20261224", {"S001", "S002"});
    TForm2* f = open();
    f->RadioGroup1->ClickItem(1);
    f->XStrGrid1->setFocus();
    struct Step {
        Qt::Key key;
        int row;
        QString title, body;
        QDate start, end;
        QStringList targets;
    };
    const Step steps[] = {
        {Qt::Key_Down, 2, "둘째 공지", "본문2", {2026, 6, 1}, {2026, 6, 30}, {"S002|강남"}},
        {Qt::Key_End, 3, "첫 공지", "본문1", {2026, 1, 1}, {2026, 1, 31}, {"S001|종로"}},
        {Qt::Key_Up, 2, "둘째 공지", "본문2", {2026, 6, 1}, {2026, 6, 30}, {"S002|강남"}},
        {Qt::Key_Home,
         1,
         "셋째 공지",
         "본문3",
         {2026, 12, 1},
         {2026, 12, 24},
         {"S001|종로", "S002|강남"}},
        {Qt::Key_PageDown, 3, "첫 공지", "본문1", {2026, 1, 1}, {2026, 1, 31}, {"S001|종로"}},
        {Qt::Key_PageUp,
         1,
         "셋째 공지",
         "본문3",
         {2026, 12, 1},
         {2026, 12, 24},
         {"S001|종로", "S002|강남"}},
    };
    for (const Step& s : steps) {
        // Failures inside the loop are labelled with the key's name.
        SCOPED_TRACE(QTest::toString(s.key));
        QTest::keyClick(f->XStrGrid1, s.key);
        EXPECT_EQ(f->XStrGrid1->Row(), s.row);
        EXPECT_EQ(f->Edit1->Text(), s.title);
        EXPECT_EQ(f->memo1->Text(), s.body);
        EXPECT_EQ(f->DateTimePicker1->Date(), s.start);
        EXPECT_EQ(f->DateTimePicker2->Date(), s.end);
        EXPECT_EQ(gridRows(f->XStrGrid3, 2), s.targets);
    }
    // A key that does not move the row reads nothing: the fields stay as edited.
    f->Edit1->SetText("손댄 제목");
    // After PageUp the current row is 1, so Up cannot move.
    QTest::keyClick(f->XStrGrid1, Qt::Key_Up);
    EXPECT_EQ(f->Edit1->Text(), "손댄 제목");
    EXPECT_TRUE(answerer().boxes().isEmpty()) << answerer().texts().join("; ").toStdString();
}

// The stored text 2026AB01 is reported as '2026-AB-01', with dashes put after the fourth and sixth
// characters.
TEST_F(NoticeList, KeyboardMovesSayWhatAClickSays) {
    addNotice("00000001", "첫 공지", "본문1", "20260101", "20260131");
    addNotice("00000002", "나쁜 날짜", "나쁜 본문", "2026AB01", "20260630");
    addNotice("00000003", "셋째 공지", "본문3", "20261201", "20261224");
    TForm2* f = open();
    f->RadioGroup1->ClickItem(1);
    // The conversion error of a bad stored date, as a click reports it.
    QTest::keyClick(f->XStrGrid1, Qt::Key_Down);
    EXPECT_EQ(answerer().texts(), QStringList{"'2026-AB-01' is not a valid date"});
    EXPECT_EQ(f->Edit1->Text(), "나쁜 날짜");
    // A notice deleted behind the list.
    answerer().clear();
    exec("DELETE FROM 공지사항 WHERE 공지번호='00000001'");
    // End moves to row 3, which still lists the deleted 00000001, and the detail fields are
    // emptied.
    QTest::keyClick(f->XStrGrid1, Qt::Key_End);
    EXPECT_EQ(answerer().texts(), QStringList{"삭제된 공지사항입니다."});
    EXPECT_EQ(f->Edit1->Text(), "");
    EXPECT_EQ(f->memo1->Text(), "");
}

// Going back to new mode keeps the dates of the notice shown before: 1 to 31 January 2026 for
// 00000001. Only one empty cell remains in the list's first column.
TEST_F(NoticeList, NewModeEmptiesFieldsAndHidesTheListDatesKept) {
    addStore("S001", "종로점", "종로");
    addNotice("00000001", "첫 공지", "본문1", "20260101", "20260131", {"S001"});
    TForm2* f = open();
    f->RadioGroup1->ClickItem(1);
    f->RadioGroup1->ClickItem(0);
    EXPECT_FALSE(f->XStrGrid1->isVisible());
    EXPECT_EQ(f->Edit1->Text(), "");
    EXPECT_EQ(f->memo1->Text(), "");
    EXPECT_EQ(gridRows(f->XStrGrid3, 2), QStringList{"|"});
    EXPECT_EQ(gridRows(f->XStrGrid1, 1), QStringList{""});
    EXPECT_EQ(f->DateTimePicker1->Date(), QDate(2026, 1, 1));
    EXPECT_EQ(f->DateTimePicker2->Date(), QDate(2026, 1, 31));
}

TEST_F(NoticeList, ChoosingTheChosenItemAgainReloadsNothing) {
    addNotice("00000001", "첫 공지", "본문1", "20260101", "20260131");
    TForm2* f = open();
    f->RadioGroup1->ClickItem(1);
    f->Edit1->SetText("손댄 제목");
    // Item 1 is already chosen by ClickItem, so the real mouse click on it leaves the edited title
    // in place.
    QTest::mouseClick(f->RadioGroup1->itemButton(1), Qt::LeftButton);
    EXPECT_EQ(f->Edit1->Text(), "손댄 제목");
}

TEST_F(NoticeList, BadStoredDateIsReportedWithTitleAndBodyAlreadySet) {
    addStore("S001", "종로점", "종로");
    addNotice("00000001", "좋은 공지", "본문", "20260101", "20260131", {"S001"});
    addNotice("00000002", "나쁜 날짜", "나쁜 본문", "2026AB01", "20260630", {"S001"});
    TForm2* f = open();
    f->RadioGroup1->ClickItem(1);  // the newest (bad) notice is read at once
    ASSERT_EQ(answerer().boxes().size(), 1);
    EXPECT_EQ(answerer().boxes()[0].text, "'2026-AB-01' is not a valid date");
    EXPECT_EQ(f->Edit1->Text(), "나쁜 날짜");
    EXPECT_EQ(f->memo1->Text(), "나쁜 본문");
    // Nothing after the failing step changed: dates (the server's date, yesterday's just past
    // midnight) and the (emptied on entry) target list.
    const QDate start = f->DateTimePicker1->Date();
    EXPECT_TRUE(start == QDate::currentDate() || start == QDate::currentDate().addDays(-1));
    EXPECT_EQ(f->DateTimePicker2->Date(), QDate(2005, 1, 17));
    EXPECT_EQ(gridRows(f->XStrGrid3, 2), QStringList{"|"});

    // A bad end date after a good start date: the start date is already set.
    answerer().clear();
    // The start date becomes valid and the end date empty, which is reported as '--'.
    exec("UPDATE 공지사항 SET 시작일='20260303', 종료일='' WHERE 공지번호='00000002'");
    clickRow(f->XStrGrid1, 2);  // show the good one first, filling the target list
    // Row 1 is 00000002, the newest notice.
    clickRow(f->XStrGrid1, 1);
    ASSERT_EQ(answerer().boxes().size(), 1);
    EXPECT_EQ(answerer().boxes()[0].text, "'--' is not a valid date");
    // The start date takes the new value, but the end date and the targets keep what the click on
    // row 2 set, because the failure comes before either is replaced.
    EXPECT_EQ(f->DateTimePicker1->Date(), QDate(2026, 3, 3));
    EXPECT_EQ(f->DateTimePicker2->Date(), QDate(2026, 1, 31));
    EXPECT_EQ(gridRows(f->XStrGrid3, 2), QStringList{"S001|종로"});
}

TEST_F(NoticeList, DeletedNoticeSaysSoInsteadOfAConversionError) {
    addNotice("00000001", "첫 공지", "본문1", "20260101", "20260131");
    TForm2* f = open();
    f->RadioGroup1->ClickItem(1);
    exec("DELETE FROM 공지사항");
    // The notice was deleted after loading, so clicking row 1 gives the deletion message instead
    // of a conversion error. The start date is still the one shown at load.
    clickRow(f->XStrGrid1, 1);
    EXPECT_EQ(answerer().texts(), QStringList{"삭제된 공지사항입니다."});
    EXPECT_EQ(f->Edit1->Text(), "");
    EXPECT_EQ(f->memo1->Text(), "");
    EXPECT_EQ(f->DateTimePicker1->Date(), QDate(2026, 1, 1));
}

TEST_F(NoticeList, DatabaseErrorDuringLoadIsReportedAndNoDetailShown) {
    addNotice("00000001", "첫 공지", "본문1", "20260101", "20260131");
    // The table is renamed so the list query fails on load; on PostgreSQL the statement goes to
    // the server through pg_.
    exec("ALTER TABLE 공지사항 RENAME TO 옛공지사항");
    TForm2* f = open();
    f->RadioGroup1->ClickItem(1);
    ASSERT_EQ(answerer().boxes().size(), 1);
    // A single error-icon box appears, and the list keeps one empty row.
    EXPECT_EQ(answerer().boxes()[0].icon(), MB_ICONERROR);
    EXPECT_EQ(f->Edit1->Text(), "");
    EXPECT_EQ(gridRows(f->XStrGrid1, 1), QStringList{""});
}

}  // namespace
