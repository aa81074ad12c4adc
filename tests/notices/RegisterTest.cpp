/*
 * Tests how the notice window's register button writes notices and their target stores through the
 * Oracle-style session. Each test starts from five stores, fills the window in new or registered
 * mode, clicks register, and checks the message boxes, the notice and target rows, and the session
 * state. Input covers blank fields, quotes and SQL text, a non-numeric number and a missing mode
 * or store. Parameterised triggers make single statements fail, and the whole registration must be
 * undone. A last test holds the number lock and shows a second session waiting for it.
 */
#include <QTest>

#include "NoticeFixture.h"
#include "notices/NoticeStatements.h"
#include "platform/oracle/OraQuery.h"
#include "platform/oracle/OraSession.h"
#include "platform/ui/StdCtrls.h"
#include "support/TestApp.h"

namespace {

class Register : public NoticeFixture {
protected:
    void SetUp() override {
        NoticeFixture::SetUp();
        // The all-stores list has one row per store, so row n holds S00n: rows {1, 3} passed to
        // newNotice become targets S001 and S003.
        addStore("S001", "종로점", "종로");
        addStore("S002", "강남점", "강남");
        addStore("S003", "서초점", "서초");
        addStore("S004", "마포점", "마포");
        addStore("S005", "용산점", "용산");
    }
    // New mode with the given fields and target stores (all-stores rows).
    TForm2* newNotice(const QString& title, const QString& body, const QList<int>& storeRows) {
        TForm2* f = open();
        fillNewNotice(f, title, body, storeRows);
        return f;
    }
};

TEST_F(Register, FirstNoticeGetsNumber00000001WithDesignEndDate) {
    // The stored title loses its outer blanks, while the body keeps its blanks and its CRLF line
    // break exactly.
    TForm2* f = newNotice("  연말 공지  ", "  본문 앞뒤 공백  \r\n둘째 줄", {1, 3});
    f->DateTimePicker1->SetDate(QDate(2026, 12, 16));
    f->SpeedButton1Click();
    EXPECT_EQ(answerer().texts(), QStringList{"정상적으로 등록되었습니다."});
    // Fields are number, title, body, start date and end date; the picker gives the start
    // 20261216, and the end 20050117 is never set by the test.
    EXPECT_EQ(notices(),
              QStringList{"00000001|연말 공지|  본문 앞뒤 공백  \r\n둘째 줄|20261216|20050117"});
    EXPECT_EQ(targets(), (QStringList{"00000001|S001", "00000001|S003"}));
    // Nothing on screen changes.
    EXPECT_EQ(f->Edit1->Text(), "  연말 공지  ");
    EXPECT_EQ(gridRows(f->XStrGrid3, 2), (QStringList{"S001|종로점", "S003|서초점"}));
}

TEST_F(Register, NextNumberFollowsTheLargest) {
    // Inserted out of order, so the next number must come from the numeric maximum: 41 plus 1
    // gives 00000042, padded to eight digits.
    addNotice("00000041", "옛 공지", "본문", "20260101", "20260131");
    addNotice("00000007", "더 옛 공지", "본문", "20250101", "20250131");
    TForm2* f = newNotice("새 공지", "새 본문", {2});
    f->SpeedButton1Click();
    // The window is not reset after a success, so the second click draws 00000043 and repeats
    // target S002.
    f->SpeedButton1Click();  // a second click stores the same content once more
    EXPECT_EQ(rows("SELECT 공지번호 FROM 공지사항 ORDER BY 1"),
              (QStringList{"00000007", "00000041", "00000042", "00000043"}));
    EXPECT_EQ(targets(), (QStringList{"00000042|S002", "00000043|S002"}));
}

TEST_F(Register, TitleOrBodyOfBlanksIsRefusedWithFocusOnTheField) {
    struct Case {
        QString title, body, message;
        bool titleFocused;
    };
    // The first case has only blanks and a tab in the title and must focus Edit1; the second has
    // only blanks and a line break in the body and must focus memo1.
    for (const Case& c : {Case{" \t ", "본문", "제목을 입력하세요", true},
                          Case{"제목", "  \r\n  ", "공지사항을 입력하세요", false}}) {
        answerer().clear();
        TForm2* f = newNotice(c.title, c.body, {1});
        f->activateWindow();
        f->SpeedButton1Click();
        EXPECT_EQ(answerer().texts(), QStringList{c.message});
        QWidget* expected = c.titleFocused ? static_cast<QWidget*>(f->Edit1) : f->memo1;
        EXPECT_EQ(f->focusWidget(), expected);
    }
    // Neither refused click wrote a notice row.
    EXPECT_TRUE(notices().isEmpty());
}

TEST_F(Register, TextWithQuotesAndSqlIsStoredVerbatim) {
    // The expected row equals the input character for character, so no quote, comment marker, bind
    // name, backslash or percent sign was changed on the way in.
    const QString title = "'; DROP TABLE 공지사항; -- \"인용\"";
    const QString body = "SELECT * FROM 공통거래처마스터 WHERE '1'='1'; :공지번호 \\ %";
    TForm2* f = newNotice(title, body, {1});
    f->SpeedButton1Click();
    EXPECT_EQ(rows("SELECT 제목, 내용 FROM 공지사항"), QStringList{title + "|" + body});
}

TEST_F(Register, NoModeOrNoRegisteredNoticeIsRefusedWithNothingWritten) {
    TForm2* f = open();
    f->Edit1->SetText("제목");
    f->memo1->SetText("본문");
    // Neither radio item is chosen yet, so the mode check refuses before anything else.
    f->SpeedButton1Click();
    EXPECT_EQ(answerer().texts(), QStringList{"신규등록 또는 기등록을 선택하세요"});
    answerer().clear();
    // Item 1 is the registered mode; with no notices there is nothing to rewrite.
    f->RadioGroup1->ClickItem(1);  // empty notice table: the list has no notice
    f->Edit1->SetText("제목");
    f->memo1->SetText("본문");
    f->SpeedButton1Click();
    EXPECT_EQ(answerer().texts(), QStringList{"수정할 공지사항이 없습니다"});
    EXPECT_TRUE(notices().isEmpty());
    EXPECT_TRUE(targets().isEmpty());
}

TEST_F(Register, RewriteKeepsNumberAndEndDateAndReplacesTargets) {
    addStore("V001", "납품업체", "납품", "V");
    // 00000005 is the larger number, so it heads the list and is the notice rewritten; V001 is one
    // of its targets.
    addNotice("00000005", "옛 제목", "옛 본문", "20260101", "20260331", {"S001", "S002", "V001"});
    addNotice("00000004", "다른 공지", "본문", "20250101", "20250131", {"S001"});
    TForm2* f = open();
    f->RadioGroup1->ClickItem(1);
    f->Edit1->SetText("새 제목");
    f->memo1->SetText("새 본문");
    // In registered mode the picker replaces the start date, giving 20260202, while the end date
    // 20260331 is kept.
    f->DateTimePicker1->SetDate(QDate(2026, 2, 2));
    // Row 1 of the target list is S001; selecting it lets N1 remove it.
    clickRow(f->XStrGrid3, 1);
    f->N1->trigger();                 // drop S001
    // Row 4 of the all-stores list is S004.
    doubleClickRow(f->XStrGrid2, 4);  // add S004
    f->SpeedButton1Click();
    EXPECT_EQ(answerer().texts(), QStringList{"정상적으로 등록되었습니다."});
    EXPECT_EQ(notices(), (QStringList{"00000004|다른 공지|본문|20250101|20250131",
                                      "00000005|새 제목|새 본문|20260202|20260331"}));
    // V001 was never shown, and is gone too.
    EXPECT_EQ(targets(), (QStringList{"00000004|S001", "00000005|S002", "00000005|S004"}));
    // The list is not reloaded.
    EXPECT_EQ(f->XStrGrid1->Cells(1, 1), "옛 제목");
}

TEST_F(Register, NumberThatIsNotWholeIsReportedAndTheTransactionRolledBack) {
    // The X makes the largest number non-numeric, so turning it into an integer for the next
    // number fails.
    addNotice("0000000X", "이상한 번호", "본문", "20260101", "20260131");
    TForm2* f = newNotice("제목", "본문", {1});
    f->SpeedButton1->click();  // through the button: the error goes to the general report
    ASSERT_EQ(answerer().boxes().size(), 1);
    EXPECT_EQ(answerer().boxes()[0].text, "'0000000X' is not a valid integer value");
    // After the error the session must not be left inside a transaction.
    EXPECT_FALSE(f->OraSession1->InTransaction());
    // The window is usable afterwards: a transaction can start again.
    exec("DELETE FROM 공지사항");
    answerer().clear();
    f->SpeedButton1->click();
    EXPECT_EQ(answerer().texts(), QStringList{"정상적으로 등록되었습니다."});
}

TEST_F(Register, NoTargetStoreIsRefusedBeforeAnyTransaction) {
    addNotice("00000009", "옛 제목", "옛 본문", "20260101", "20260131", {"S001", "S002"});
    const QStringList noticesBefore = notices();
    const QStringList targetsBefore = targets();
    // New mode with no store chosen; the registered mode with its stores all taken away.
    for (bool registered : {false, true}) {
        SCOPED_TRACE(registered ? "registered" : "new");
        answerer().clear();
        TForm2* f = registered ? open() : newNotice("제목", "본문", {});
        if (registered) {
            f->RadioGroup1->ClickItem(1);
            // N2 empties the target list, so the registered notice has no store left.
            f->N2->trigger();
        }
        // A transaction would connect the session first: it stays unconnected.
        f->OraSession1->Disconnect();
        f->SpeedButton1->click();
        EXPECT_EQ(answerer().texts(), QStringList{"해당매장을 선택하세요"});
        EXPECT_FALSE(f->OraSession1->Connected());
        EXPECT_FALSE(f->OraSession1->InTransaction());
        EXPECT_EQ(notices(), noticesBefore);
        EXPECT_EQ(targets(), targetsBefore);
    }
}

// A real database fault at one statement of the registration; nothing may stay written.
struct FaultCase {
    const char* name;
    bool registeredMode;
    const char* trigger;  // SQL creating a failing trigger
    const char* message;
};
// Lets gtest print a case by its name.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class RegisterFault : public Register, public testing::WithParamInterface<FaultCase> {};

TEST_P(RegisterFault, LeavesTheDatabaseAsItWas) {
    const FaultCase& c = GetParam();
    addNotice("00000009", "옛 제목", "옛 본문", "20260101", "20260131", {"S001", "S002"});
    const QStringList noticesBefore = notices();
    const QStringList targetsBefore = targets();
    // Installs a trigger named f that aborts one chosen insert or delete.
    exec(c.trigger);
    TForm2* f = open();
    f->RadioGroup1->ClickItem(c.registeredMode ? 1 : 0);
    f->Edit1->SetText("새 제목");
    f->memo1->SetText("새 본문");
    // N2 clears the targets, and the five double-clicks add S001 to S005, so the target insert has
    // five rows.
    f->N2->trigger();
    for (int r = 1; r <= 5; ++r)
        doubleClickRow(f->XStrGrid2, r);
    f->SpeedButton1Click();
    EXPECT_EQ(answerer().texts(), QStringList{c.message});
    EXPECT_EQ(notices(), noticesBefore);
    EXPECT_EQ(targets(), targetsBefore);
    EXPECT_FALSE(f->OraSession1->InTransaction());
}

// The last argument names each instance after its FaultCase name.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterFault,
    testing::Values(
        // The target rows go as one array execution: a failing row first, in the middle
        // and last takes all of them back.
        FaultCase{"FirstOfFiveTargetsNew", false,
                  "CREATE TRIGGER f BEFORE INSERT ON 공지사항확인 WHEN NEW.매장코드='S001' "
                  "BEGIN SELECT RAISE(ABORT,'injected'); END",
                  "서버입력오류3"},
        FaultCase{"LastOfFiveTargetsNew", false,
                  "CREATE TRIGGER f BEFORE INSERT ON 공지사항확인 WHEN NEW.매장코드='S005' "
                  "BEGIN SELECT RAISE(ABORT,'injected'); END",
                  "서버입력오류3"},
        FaultCase{"ThirdOfFiveTargetsNew", false,
                  "CREATE TRIGGER f BEFORE INSERT ON 공지사항확인 WHEN NEW.매장코드='S003' "
                  "BEGIN SELECT RAISE(ABORT,'injected'); END",
                  "서버입력오류3"},
        FaultCase{"ThirdOfFiveTargetsRewrite", true,
                  "CREATE TRIGGER f BEFORE INSERT ON 공지사항확인 WHEN NEW.매장코드='S003' "
                  "BEGIN SELECT RAISE(ABORT,'injected'); END",
                  "서버입력오류3"},
        FaultCase{
            "NoticeInsertNew", false,
            "CREATE TRIGGER f BEFORE INSERT ON 공지사항 BEGIN SELECT RAISE(ABORT,'injected'); END",
            "서버입력오류"},
        FaultCase{
            "NoticeInsertRewrite", true,
            "CREATE TRIGGER f BEFORE INSERT ON 공지사항 BEGIN SELECT RAISE(ABORT,'injected'); END",
            "서버입력오류"},
        FaultCase{
            "DeleteNoticeRewrite", true,
            "CREATE TRIGGER f BEFORE DELETE ON 공지사항 BEGIN SELECT RAISE(ABORT,'injected'); END",
            "서버입력오류2"},
        FaultCase{"DeleteTargetsRewrite", true,
                  "CREATE TRIGGER f BEFORE DELETE ON 공지사항확인 BEGIN SELECT "
                  "RAISE(ABORT,'injected'); END",
                  "서버입력오류2"}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(Register, ASecondSessionWaitsForTheNumberLockThenDrawsTheNextNumber) {
    // A second session on its own connection tries to draw a number while ours holds the
    // lock (between reading the number and inserting): it is kept out, and once ours has
    // committed it finds our number as the largest.
    TForm2* f = newNotice("우리 공지", "우리 본문", {1});
    TOraSession other;
    other.Server = dbPath_;
    // This session runs on its own connection, apart from the window's session.
    other.AutoCommit = true;
    other.Connect();
    TOraQuery q;
    q.Session = &other;
    q.AutoCommit = false;
    // Only loads the SQL text; the caller chooses Execute or Open, and Close comes first so the
    // text can be changed.
    auto run = [&](const QString& sql) {
        q.Close();
        q.SQL.Clear();
        q.SQL.Add(sql);
    };
    bool raced = false;
    QString keptOut;
    // beforeExecute fires before each statement of the window's query; only the notice insert,
    // which comes after the number is read, starts the race, and raced makes it run once.
    QObject::connect(f->OraQuery1, &TOraQuery::beforeExecute, f, [&] {
        if (raced || f->OraQuery1->SQL.Text().trimmed() != NoticeSql::InsertNotice)
            return;
        raced = true;
        other.StartTransaction();
        run(NoticeSql::LockNumbers);
        try {
            // Expected to throw while our session holds the lock; the message shows the second
            // session was kept out.
            q.Execute();
        } catch (const std::exception& e) {
            keptOut = QString::fromUtf8(e.what());
        }
        // Rolls back so the second session holds nothing that would block our insert or commit.
        other.Rollback();
    });
    f->SpeedButton1Click();
    ASSERT_TRUE(raced);
    EXPECT_FALSE(keptOut.isEmpty()) << "the second session took the lock ours held";
    EXPECT_EQ(answerer().texts(), QStringList{"정상적으로 등록되었습니다."});
    EXPECT_FALSE(f->OraSession1->InTransaction());

    // Now that ours has committed, the second session can take the lock and read.
    other.StartTransaction();
    run(NoticeSql::LockNumbers);
    q.Execute();
    run(NoticeSql::NextNumber);
    q.Open();
    // The expected value is the number our notice was given.
    EXPECT_EQ(q.FieldByName("공지번호").AsString(), "00000001");
    other.Rollback();
    EXPECT_EQ(rows("SELECT 공지번호, 제목 FROM 공지사항"), QStringList{"00000001|우리 공지"});
}

}  // namespace
