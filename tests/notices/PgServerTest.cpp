#include <QProcess>
#include <QThread>

#include "Clerks.h"
#include "NoticeFixture.h"
#include "notices/NoticeStatements.h"
#include "platform/oracle/OraQuery.h"
#include "platform/oracle/OraSession.h"
#include "platform/ui/StdCtrls.h"
#include "support/PgServer.h"
#include "support/TestApp.h"

// The main window on a real PostgreSQL server that fails under it: killed while the target
// rows go out, silent past the call limit, restarted between two registrations; and two
// real programs registering at the same moment.

namespace {

class PgWindow : public NoticeFixture {
public:
    TestEngine engine() const override { return TestEngine::Postgres; }
    void SetUp() override {
        // A silent server ends the call after two seconds instead of a minute.
        extraSettings_ = QStringLiteral("CallTimeout=2");
        NoticeFixture::SetUp();
        if (HasFatalFailure())
            return;
        addStore("S001", "종로점", "종로");
        addStore("S002", "강남점", "강남");
        addStore("S003", "서초점", "서초");
    }
    void fillNewNotice(TForm2* f, const QString& title) {
        f->RadioGroup1->ClickItem(0);
        f->Edit1->SetText(title);
        f->memo1->SetText("본문");
        f->N2->trigger();
        for (int row : {1, 2, 3})
            doubleClickRow(f->XStrGrid2, row);
    }
    PgServer& server() { return *pg_; }
};

struct ServerFault {
    const char* name;
    const char* during;  // the script's command while the target rows are about to go out
    const char* after;   // and the one after the window has spoken
};
void PrintTo(const ServerFault& c, std::ostream* os) {
    *os << c.name;
}

class PgServerFault : public PgWindow, public testing::WithParamInterface<ServerFault> {};

TEST_P(PgServerFault, SaysSoWritesNothingAndTheNextRegistrationWorks) {
    const ServerFault& c = GetParam();
    TForm2* f = open();
    fillNewNotice(f, "첫 공지");
    bool struck = false;
    QString pid;
    QObject::connect(f->OraQuery1, &TOraQuery::beforeExecute, f, [&] {
        if (struck || f->OraQuery1->SQL.Text().trimmed() != NoticeSql::InsertTarget)
            return;
        struck = true;
        pid = server().backends().value(0);
        QString why;
        EXPECT_TRUE(server().command(QString::fromLatin1(c.during).arg(pid), &why))
            << why.toStdString();
    });
    f->SpeedButton1->click();
    ASSERT_TRUE(struck);
    EXPECT_EQ(answerer().texts(), QStringList{"서버입력오류3"});
    EXPECT_FALSE(f->OraSession1->InTransaction());
    QString why;
    ASSERT_TRUE(server().command(QString::fromLatin1(c.after).arg(pid), &why)) << why.toStdString();
    // The session the window gave up on ends on the server without its commit.
    for (int i = 0; i < 200 && !server().backends().isEmpty(); ++i)
        QThread::msleep(50);
    EXPECT_TRUE(notices().isEmpty());
    EXPECT_TRUE(targets().isEmpty());

    answerer().clear();
    f->SpeedButton1->click();
    EXPECT_EQ(answerer().texts(), QStringList{"정상적으로 등록되었습니다."});
    EXPECT_EQ(rows("SELECT 공지번호, 제목 FROM 공지사항"), QStringList{"00000001|첫 공지"});
    EXPECT_EQ(targets(), (QStringList{"00000001|S001", "00000001|S002", "00000001|S003"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PgServerFault,
    testing::Values(ServerFault{"KilledThenStarted", "kill", "start"},
                    ServerFault{"SilentUntilTheCallLimit", "stop-backend %1", "cont-backend %1"}),
    [](const testing::TestParamInfo<ServerFault>& info) { return std::string(info.param.name); });

TEST_F(PgWindow, RestartBetweenTwoRegistrationsGoesUnnoticed) {
    TForm2* f = open();
    fillNewNotice(f, "첫 공지");
    f->SpeedButton1->click();
    QString why;
    ASSERT_TRUE(server().command("restart", &why)) << why.toStdString();
    f->Edit1->SetText("둘째 공지");
    f->SpeedButton1->click();
    EXPECT_EQ(answerer().texts(),
              (QStringList{"정상적으로 등록되었습니다.", "정상적으로 등록되었습니다."}));
    EXPECT_EQ(rows("SELECT 공지번호, 제목 FROM 공지사항 ORDER BY 1"),
              (QStringList{"00000001|첫 공지", "00000002|둘째 공지"}));
}

// Two programs, each with its own window and connection, press 등록 at the same moment.
// The second waits for the first one's number lock and draws the next number, so both are
// registered; and whatever a window says must be what the rows show: a window that said
// "registered" has its notice and stores, one that said "서버입력오류" has nothing.
TEST_F(PgWindow, TwoProgramsRegisteringAtOnceSayWhatTheRowsShow) {
    std::vector<Clerk> clerks;
    clerks.emplace_back("가 공지", QStringList{"가 공지", "S001"});
    clerks.emplace_back("나 공지", QStringList{"나 공지", "S002"});
    ASSERT_TRUE(startClerks(QStringLiteral(NOTICES_CLERK_EXE), clerks));
    runClerks(clerks);
    int registered = 0;
    for (const Clerk& clerk : clerks) {
        SCOPED_TRACE(clerk.title.toStdString());
        ASSERT_EQ(clerk.boxes.size(), 1) << clerk.boxes.join(" / ").toStdString();
        const QStringList stored =
            rows(QStringLiteral("SELECT A.공지번호, B.매장코드 FROM 공지사항 A LEFT JOIN "
                                "공지사항확인 B ON B.공지번호 = A.공지번호 WHERE A.제목 = '%1'")
                     .arg(clerk.title));
        if (clerk.boxes[0] == "정상적으로 등록되었습니다.") {
            ++registered;
            ASSERT_EQ(stored.size(), 1);
            EXPECT_TRUE(stored[0].endsWith("|" + clerk.arguments.last()))
                << stored[0].toStdString();
        } else {
            EXPECT_EQ(clerk.boxes[0], "서버입력오류");
            EXPECT_TRUE(stored.isEmpty());
        }
    }
    EXPECT_EQ(registered, 2);
    EXPECT_EQ(rows("SELECT count(*) FROM 공지사항"), QStringList{QString::number(registered)});
    EXPECT_EQ(rows("SELECT count(*) FROM 공지사항확인"), QStringList{QString::number(registered)});
}

}  // namespace
