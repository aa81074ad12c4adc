#include <QElapsedTimer>
#include <QFile>
#include <cstdio>
#include <memory>

#include "NoticeFixture.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/StdCtrls.h"
#include "support/FaultServer.h"
#include "support/TestApp.h"

// The main window against an Oracle server that stops answering: after the logon, or after
// the first statement. The user gets the error in a box once the call limit of the
// settings has passed, the window stays usable, and the next action reconnects.
namespace {

class SilentServer : public NoticeFixture {
protected:
    void SetUp() override {
        NoticeFixture::SetUp();
        server_ = startFaultLine(QStringLiteral("silent-test"));
        ASSERT_NE(server_->port(), 0) << "the scripted Oracle server did not start";
        // A call limit of one second instead of a minute.
        pointAt(*server_, 1);
    }
    void TearDown() override {
        form_.reset();
        server_.reset();
        NoticeFixture::TearDown();
    }

    // Opens the window; the time it took is printed. What ended the wait is judged by the
    // message: the call limit's ORA-03156.
    TForm2* openTimed() {
        QElapsedTimer clock;
        clock.start();
        TForm2* f = open();
        const qint64 elapsed = clock.elapsed();
        std::printf("window open after %lld ms\n", elapsed);
        return f;
    }

    std::unique_ptr<FaultServer> server_;
};

TEST_F(SilentServer, SilentAfterTheLogonTheFirstStatementsErrorReachesTheUser) {
    addStore("S001", "종로점", "종로");
    addNotice("00000001", "첫 공지", "본문", "20260101", "20260131", {"S001"});
    ASSERT_TRUE(server_->arm(QStringLiteral("silent"), QStringLiteral("execute"), 1));
    TForm2* f = openTimed();
    EXPECT_TRUE(f->isVisible());
    ASSERT_EQ(answerer().boxes().size(), 1);
    EXPECT_EQ(answerer().boxes()[0].text,
              QStringLiteral("ORA-03156: call timed out after 1 s; the connection was closed"));
    EXPECT_EQ(answerer().boxes()[0].icon(), MB_ICONERROR);
    EXPECT_EQ(gridRows(f->XStrGrid2, 2), QStringList{"|"});

    // The next action opens a new connection and works.
    f->RadioGroup1->ClickItem(1);
    EXPECT_EQ(gridRows(f->XStrGrid1, 4), QStringList{"00000001|첫 공지|20260101|20260131"});
    EXPECT_EQ(f->Edit1->Text(), "첫 공지");
    EXPECT_EQ(answerer().boxes().size(), 1) << answerer().texts().join("; ").toStdString();
}

TEST_F(SilentServer, SilentAfterAStatementTheNextStatementsErrorReachesTheUser) {
    addStore("S001", "종로점", "종로");
    addStore("S002", "강남점", "강남");
    addNotice("00000001", "첫 공지", "본문", "20260101", "20260131", {"S002"});
    // The stores come; the server's date never does.
    ASSERT_TRUE(server_->arm(QStringLiteral("silent"), QStringLiteral("execute"), 2));
    TForm2* f = openTimed();
    EXPECT_TRUE(f->isVisible());
    EXPECT_EQ(gridRows(f->XStrGrid2, 2), (QStringList{"S001|종로점", "S002|강남점"}));
    ASSERT_EQ(answerer().boxes().size(), 1);
    EXPECT_EQ(answerer().boxes()[0].text,
              QStringLiteral("ORA-03156: call timed out after 1 s; the connection was closed"));
    EXPECT_EQ(f->DateTimePicker1->Date(), QDate(2005, 1, 17));  // the design value stays

    f->RadioGroup1->ClickItem(1);
    EXPECT_EQ(gridRows(f->XStrGrid1, 4), QStringList{"00000001|첫 공지|20260101|20260131"});
    EXPECT_EQ(gridRows(f->XStrGrid3, 2), QStringList{"S002|강남"});
    EXPECT_EQ(answerer().boxes().size(), 1) << answerer().texts().join("; ").toStdString();
}

}  // namespace
