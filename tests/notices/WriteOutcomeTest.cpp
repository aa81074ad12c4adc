#include <QFile>
#include <memory>

#include "NoticeFixture.h"
#include "platform/oracle/OraSession.h"
#include "platform/ui/StdCtrls.h"
#include "support/FaultServer.h"
#include "support/TestApp.h"

// The main window's writes over a line that drops, repeats, swaps or spoils the server's
// replies (tests/support/oracle_faults.py in front of the scripted server): whatever the
// window says afterwards, the database says the same.
namespace {

class WriteOutcome : public NoticeFixture {
protected:
    void SetUp() override {
        NoticeFixture::SetUp();
        addStore("S001", "종로점", "종로");
        addStore("S002", "강남점", "강남");
        addStore("S003", "서초점", "서초");
        const QString password = QStringLiteral("outcome-test");
        server_ = std::make_unique<FaultServer>(
            QStringList{QStringLiteral("--db"), dbPath_, QStringLiteral("--user"),
                        QStringLiteral("tester"), QStringLiteral("--password"), password});
        ASSERT_NE(server_->port(), 0) << "the scripted Oracle server did not start";
        qputenv("NOTICES_MAIN_PASSWORD", password.toUtf8());
        // A call limit of one second, so a stalled reply ends soon.
        QFile ini(qEnvironmentVariable("NOTICES_CONFIG"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(QStringLiteral("[main]\nServer=%1\nUsername=tester\nCallTimeout=1\n")
                      .arg(server_->address())
                      .toUtf8());
    }
    void TearDown() override {
        form_.reset();
        server_.reset();
        NoticeFixture::TearDown();
    }

    std::unique_ptr<FaultServer> server_;
};

// The server dropped the window's connection while it sat idle: the next "등록" or "삭제"
// opens a new one before its transaction starts, and the user sees no error.
TEST_F(WriteOutcome, AConnectionDroppedWhileIdleIsReplacedBeforeTheWrite) {
    addNotice("00000001", "옛 공지", "옛 본문", "20260101", "20260131", {"S001"});
    TForm2* f = open();

    f->RadioGroup1->ClickItem(0);
    f->Edit1->SetText("새 공지");
    f->memo1->SetText("새 본문");
    doubleClickRow(f->XStrGrid2, 2);
    ASSERT_TRUE(server_->drop());
    f->SpeedButton1->click();
    EXPECT_EQ(answerer().texts(), QStringList{"정상적으로 등록되었습니다."});
    EXPECT_EQ(targets(), (QStringList{"00000001|S001", "00000002|S002"}));

    answerer().clear();
    f->RadioGroup1->ClickItem(1);  // 00000002 on screen
    f->Edit1->SetText("고친 공지");
    ASSERT_TRUE(server_->drop());
    f->SpeedButton1->click();
    EXPECT_EQ(answerer().texts(), QStringList{"정상적으로 등록되었습니다."});
    EXPECT_EQ(rows("SELECT 제목 FROM 공지사항 WHERE 공지번호='00000002'"),
              QStringList{"고친 공지"});

    answerer().clear();
    ASSERT_TRUE(server_->drop());
    f->SpeedButton2->click();
    EXPECT_EQ(answerer().texts(), QStringList{"삭제되었습니다."});
    EXPECT_EQ(targets(), QStringList{"00000001|S001"});
    EXPECT_FALSE(f->OraSession1->InTransaction());
}

}  // namespace
