#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <memory>

#include "NoticeFixture.h"
#include "platform/oracle/OraSession.h"
#include "platform/ui/StdCtrls.h"
#include "support/OracleServer.h"
#include "support/TestApp.h"

namespace {

bool overTheWire() {
    return qgetenv("NOTICES_TEST_DRIVER") == "wire";
}

class SessionFault : public NoticeFixture {
protected:
    void SetUp() override {
        NoticeFixture::SetUp();
        addStore("S001", "종로점", "종로");
        addStore("S002", "강남점", "강남");
    }
    // Another connection writes at once, or fails: no busy wait for a lock left behind.
    bool otherConnectionWrites() {
        sqlite3* db = nullptr;
        sqlite3_open(dbPath_.toUtf8().constData(), &db);
        const int rc = sqlite3_exec(
            db, "BEGIN IMMEDIATE; UPDATE 공통거래처마스터 SET 거래처명=거래처명; COMMIT;", nullptr,
            nullptr, nullptr);
        sqlite3_close(db);
        return rc == SQLITE_OK;
    }
};

// A commit that the database refuses: a target row whose notice does not exist is only
// checked when the transaction commits.
struct CommitFault {
    const char* name;
    bool registering;  // "등록" in the new mode, else "삭제" of the shown notice
    const char* trigger;
    const char* success;
};
void PrintTo(const CommitFault& c, std::ostream* os) {
    *os << c.name;
}

class FailedCommit : public SessionFault, public testing::WithParamInterface<CommitFault> {};

TEST_P(FailedCommit, IsReportedUndoneAndLeavesTheWindowWorking) {
    if (overTheWire())
        GTEST_SKIP() << "the scripted server's SQLite session does not check foreign keys at "
                        "commit; the embedded database does";
    const CommitFault& c = GetParam();
    addNotice("00000001", "옛 공지", "옛 본문", "20260101", "20260131", {"S001"});
    addNotice("00000002", "둘째 공지", "둘째 본문", "20260201", "20260228", {"S002"});
    const QStringList noticesBefore = notices();
    const QStringList targetsBefore = targets();
    exec(c.trigger);

    TForm2* f = open();
    if (c.registering) {
        f->RadioGroup1->ClickItem(0);
        f->Edit1->SetText("새 공지");
        f->memo1->SetText("새 본문");
        doubleClickRow(f->XStrGrid2, 2);
    } else {
        f->RadioGroup1->ClickItem(1);
    }
    QAbstractButton* button = c.registering ? f->SpeedButton1 : f->SpeedButton2;
    button->click();
    // The database's own message, through the general error report.
    ASSERT_EQ(answerer().boxes().size(), 1);
    EXPECT_TRUE(answerer().boxes()[0].text.contains("FOREIGN KEY constraint failed"))
        << answerer().boxes()[0].text.toStdString();
    EXPECT_EQ(answerer().boxes()[0].icon(), MB_ICONERROR);
    EXPECT_EQ(notices(), noticesBefore);
    EXPECT_EQ(targets(), targetsBefore);
    EXPECT_FALSE(f->OraSession1->InTransaction());
    // No lock is left behind: another writer gets in at once.
    EXPECT_TRUE(otherConnectionWrites());

    // With the fault gone the same window writes again.
    exec("DROP TRIGGER fault");
    answerer().clear();
    button->click();
    EXPECT_EQ(answerer().texts(), QStringList{QString::fromUtf8(c.success)});
    if (c.registering) {
        EXPECT_EQ(rows("SELECT 공지번호,제목 FROM 공지사항 WHERE 공지번호='00000003'"),
                  QStringList{"00000003|새 공지"});
    } else {
        EXPECT_EQ(rows("SELECT 공지번호 FROM 공지사항"), QStringList{"00000001"});
    }
    EXPECT_TRUE(otherConnectionWrites());
}

INSTANTIATE_TEST_SUITE_P(
    Writers, FailedCommit,
    testing::Values(CommitFault{"Register", true,
                                "CREATE TRIGGER fault AFTER INSERT ON 공지사항 BEGIN INSERT INTO "
                                "공지사항확인(매장코드,공지번호) VALUES('S001','99999999'); END",
                                "정상적으로 등록되었습니다."},
                    CommitFault{"Delete", false,
                                "CREATE TRIGGER fault AFTER DELETE ON 공지사항 BEGIN INSERT INTO "
                                "공지사항확인(매장코드,공지번호) VALUES('S001','99999999'); END",
                                "삭제되었습니다."}),
    [](const testing::TestParamInfo<CommitFault>& info) { return std::string(info.param.name); });

TEST_F(SessionFault, DatabaseUnreachableAtStartThenReachableWithoutARestart) {
    // Unreachable: on the embedded database a file that is not there yet; over the wire a
    // port nothing listens on yet.
    QString server;
    int port = 0;
    const QString later = QDir(dir_).filePath("later.db");
    if (overTheWire()) {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
        probe.close();
        server = QStringLiteral("127.0.0.1:%1:ORCL").arg(port);
    } else {
        server = later;
    }
    setServer(server);
    TForm2* f = open();
    ASSERT_EQ(answerer().boxes().size(), 1);
    const QString databaseMessage = answerer().boxes()[0].text;
    EXPECT_EQ(answerer().boxes()[0].icon(), MB_ICONERROR);
    EXPECT_FALSE(databaseMessage.isEmpty());
    EXPECT_EQ(gridRows(f->XStrGrid2, 2), QStringList{"|"});

    // Choosing a mode tries the stores again, and says the same.
    answerer().clear();
    f->RadioGroup1->ClickItem(0);
    EXPECT_EQ(answerer().texts(), QStringList{databaseMessage});
    f->Edit1->SetText("새 공지");
    f->memo1->SetText("새 본문");
    // No store can be chosen from an empty list; a target list as one put together before.
    f->XStrGrid3->SetCells(0, 1, "S001");
    f->XStrGrid3->SetCells(1, 1, "종로점");
    answerer().clear();
    f->SpeedButton1->click();
    ASSERT_EQ(answerer().boxes().size(), 1);
    EXPECT_EQ(answerer().boxes()[0].text, databaseMessage);
    EXPECT_EQ(answerer().boxes()[0].icon(), MB_ICONERROR);
    EXPECT_FALSE(f->OraSession1->InTransaction());
    EXPECT_TRUE(notices().isEmpty());
    EXPECT_TRUE(targets().isEmpty());

    // The database comes up; the same window, without a restart.
    std::unique_ptr<OracleServer> reachable;
    if (overTheWire()) {
        reachable = std::make_unique<OracleServer>(QStringList{
            "--db", dbPath_, "--user", "tester", "--password",
            qEnvironmentVariable("NOTICES_MAIN_PASSWORD"), "--port", QString::number(port)});
        ASSERT_EQ(reachable->port(), port);
    } else {
        ASSERT_TRUE(QFile::rename(dbPath_, later));
        dbPath_ = later;
    }
    answerer().clear();
    f->SpeedButton1->click();
    EXPECT_EQ(answerer().texts(), QStringList{"정상적으로 등록되었습니다."});
    EXPECT_EQ(targets(), QStringList{"00000001|S001"});

    // A mode switch now brings the stores to choose from.
    answerer().clear();
    f->RadioGroup1->ClickItem(1);
    f->RadioGroup1->ClickItem(0);
    EXPECT_TRUE(answerer().boxes().isEmpty()) << answerer().texts().join("; ").toStdString();
    EXPECT_EQ(gridRows(f->XStrGrid2, 2), (QStringList{"S001|종로점", "S002|강남점"}));
    f->Edit1->SetText("둘째 공지");
    f->memo1->SetText("둘째 본문");
    doubleClickRow(f->XStrGrid2, 2);
    f->SpeedButton1->click();
    EXPECT_EQ(answerer().texts(), QStringList{"정상적으로 등록되었습니다."});
    EXPECT_EQ(targets(), (QStringList{"00000001|S001", "00000002|S002"}));
}

}  // namespace
