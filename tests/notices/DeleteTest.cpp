/*
 * Checks the notice window's 삭제 button against one store (S001) and two notices that each target
 * it, so four rows exist across the notice and target tables before any test. Each test opens the
 * window, presses SpeedButton2 in a given mode, then compares the boxes the answerer recorded with
 * the rows left behind.
 */
#include "NoticeFixture.h"
#include "platform/oracle/OraSession.h"
#include "platform/ui/StdCtrls.h"
#include "support/TestApp.h"

namespace {

class Delete : public NoticeFixture {
protected:
    void SetUp() override {
        NoticeFixture::SetUp();
        addStore("S001", "종로점", "종로");
        addNotice("00000002", "둘째", "본문2", "20260201", "20260228", {"S001"});
        addNotice("00000001", "첫째", "본문1", "20260101", "20260131", {"S001"});
    }
    // Notice numbers, then store code joined to notice number, so each deleted notice drops one
    // row from each half: 2 notices plus 2 targets make the 4 expected when nothing is deleted.
    QStringList all() {
        return rows(
            "SELECT 공지번호 FROM 공지사항 UNION ALL SELECT 매장코드||공지번호 FROM 공지사항확인");
    }
};

TEST_F(Delete, RefusedOutsideTheRegisteredMode) {
    TForm2* f = open();
    f->SpeedButton2Click();
    f->RadioGroup1->ClickItem(0);
    f->SpeedButton2Click();
    EXPECT_EQ(answerer().texts(),
              (QStringList{"기등록만 삭제 가능합니다.", "기등록만 삭제 가능합니다."}));
    EXPECT_EQ(all().size(), 4);
}

TEST_F(Delete, DeletesTheCurrentNoticeAndItsTargetsTwiceSaysDeletedBothTimes) {
    TForm2* f = open();
    f->RadioGroup1->ClickItem(1);
    clickRow(f->XStrGrid1, 2);  // 00000001
    f->SpeedButton2Click();
    // The second press finds the notice already gone yet still reports it deleted.
    f->SpeedButton2Click();
    EXPECT_EQ(answerer().texts(), (QStringList{"삭제되었습니다.", "삭제되었습니다."}));
    EXPECT_EQ(all(), (QStringList{"00000002", "S00100000002"}));
    // Nothing on screen changes.
    EXPECT_EQ(gridRows(f->XStrGrid1, 2), (QStringList{"00000002|둘째", "00000001|첫째"}));
    EXPECT_EQ(f->Edit1->Text(), "첫째");
    EXPECT_EQ(gridRows(f->XStrGrid3, 2), QStringList{"S001|종로"});
}

TEST_F(Delete, FailureOfEitherDeleteLeavesBothTables) {
    for (const char* table : {"공지사항", "공지사항확인"}) {
        answerer().clear();
        // One trigger per pass, dropped at the end of it, so each pass fails on only one table;
        // the cleared answerer keeps each pass's boxes apart.
        exec(QStringLiteral(
                 "CREATE TRIGGER f BEFORE DELETE ON %1 BEGIN SELECT RAISE(ABORT,'injected'); END")
                 .arg(table));
        TForm2* f = open();
        f->RadioGroup1->ClickItem(1);
        f->SpeedButton2Click();
        EXPECT_EQ(answerer().texts(), QStringList{"서버입력오류2"}) << table;
        EXPECT_EQ(all().size(), 4) << table;
        EXPECT_FALSE(f->OraSession1->InTransaction());
        exec("DROP TRIGGER f");
    }
}

}  // namespace
