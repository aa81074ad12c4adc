#include <QFile>
#include <QFrame>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>

#include "Clerks.h"
#include "NoticeFixture.h"
#include "platform/oracle/OraSession.h"
#include "platform/ui/BusyWait.h"
#include "platform/ui/StdCtrls.h"
#include "support/FaultServer.h"
#include "support/PgServer.h"
#include "support/TestApp.h"

// The real main window while the server does not answer a registration: the window keeps
// running its events, a box says what it waits for, Escape or 취소 cancels (nothing is
// stored and the next registration works), and Ctrl+Q or closing the window ends the
// program. Judged by the box, the messages and the rows.
namespace {

const QString kCancelled = QStringLiteral("작업을 취소했습니다. 저장된 내용은 없습니다.");
const QString kStored = QStringLiteral("정상적으로 등록되었습니다.");

// What the test does once the box is up, posted so that it runs inside the wait.
using Gesture = std::function<void(TForm2*)>;

void whenBoxShows(TForm2* f, const Gesture& gesture, bool* shown) {
    QObject::connect(f->Busy(), &BusyWait::boxShown, f, [f, gesture, shown] {
        *shown = true;
        QTimer::singleShot(0, f, [f, gesture] { gesture(f); });
    });
}

// A new notice for the first store.
class BusyFixture : public NoticeFixture {
protected:
    static void fillNewNotice(TForm2* f, const QString& title) {
        f->RadioGroup1->ClickItem(0);
        f->Edit1->SetText(title);
        f->memo1->SetText("본문");
        f->N2->trigger();
        doubleClickRow(f->XStrGrid2, 1);
    }
};

// PostgreSQL kept busy by a trigger that sleeps on every target row: the server is alive
// but silent until the statement is cancelled.
class PgBusy : public BusyFixture {
public:
    TestEngine engine() const override { return TestEngine::Postgres; }
    void SetUp() override {
        NoticeFixture::SetUp();
        if (HasFatalFailure())
            return;
        addStore("S001", "종로점", "종로");
        ASSERT_EQ(pg_->exec("CREATE FUNCTION stall() RETURNS trigger AS $$ BEGIN "
                            "PERFORM pg_sleep(600); RETURN NEW; END $$ LANGUAGE plpgsql"),
                  "");
        ASSERT_EQ(pg_->exec("CREATE TRIGGER stall BEFORE INSERT ON 공지사항확인 "
                            "FOR EACH ROW EXECUTE FUNCTION stall()"),
                  "");
    }
    void wake() { ASSERT_EQ(pg_->exec("DROP TRIGGER stall ON 공지사항확인"), ""); }
};

struct CancelWay {
    const char* name;
    Gesture gesture;
};
void PrintTo(const CancelWay& c, std::ostream* os) {
    *os << c.name;
}

class PgCancel : public PgBusy, public testing::WithParamInterface<CancelWay> {};

TEST_P(PgCancel, EndsTheWaitStoresNothingAndTheNextRegistrationWorks) {
    TForm2* f = open();
    fillNewNotice(f, "첫 공지");
    bool shown = false;
    QString boxText;
    whenBoxShows(
        f,
        [&](TForm2* form) {
            boxText = form->Busy()->boxText();
            // The window takes no second action meanwhile.
            QTest::mouseClick(form->SpeedButton2, Qt::LeftButton);
            GetParam().gesture(form);
        },
        &shown);
    f->SpeedButton1->click();
    EXPECT_TRUE(shown);
    EXPECT_EQ(boxText, "서버에 저장하는 중...");
    EXPECT_EQ(answerer().texts(), QStringList{kCancelled});
    EXPECT_FALSE(f->OraSession1->InTransaction());
    EXPECT_EQ(f->Busy()->box(), nullptr);
    EXPECT_TRUE(notices().isEmpty());
    EXPECT_TRUE(targets().isEmpty());

    // The same connection registers once the server answers.
    wake();
    answerer().clear();
    f->SpeedButton1->click();
    EXPECT_EQ(answerer().texts(), QStringList{kStored});
    EXPECT_EQ(notices().size(), 1);
    EXPECT_EQ(targets(), QStringList{"00000001|S001"});
}

INSTANTIATE_TEST_SUITE_P(
    Ways, PgCancel,
    testing::Values(
        CancelWay{"Escape",
                  [](TForm2* f) { QTest::keyClick(f->Busy()->cancelButton(), Qt::Key_Escape); }},
        CancelWay{"CancelButton",
                  [](TForm2* f) { QTest::mouseClick(f->Busy()->cancelButton(), Qt::LeftButton); }}),
    [](const testing::TestParamInfo<CancelWay>& info) { return std::string(info.param.name); });

class PgQuit : public PgBusy, public testing::WithParamInterface<CancelWay> {};

TEST_P(PgQuit, CancelsRollsBackAndEndsTheProgram) {
    TForm2* f = open();
    fillNewNotice(f, "첫 공지");
    bool quit = false;
    bool abandoned = false;
    f->Busy()->quit = [&] {
        quit = true;
        f->close();
    };
    f->Busy()->abandon = [&] { abandoned = true; };
    bool shown = false;
    whenBoxShows(f, GetParam().gesture, &shown);
    f->SpeedButton1->click();
    // The quit comes right after the handler.
    EXPECT_TRUE(QTest::qWaitFor([&] { return quit; }));
    EXPECT_TRUE(shown);
    EXPECT_TRUE(quit);
    EXPECT_FALSE(abandoned);
    EXPECT_FALSE(f->isVisible());
    EXPECT_FALSE(f->OraSession1->InTransaction());
    EXPECT_TRUE(notices().isEmpty());
    EXPECT_TRUE(targets().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Ways, PgQuit,
                         testing::Values(CancelWay{"CtrlQ",
                                                   [](TForm2* f) {
                                                       QTest::keyClick(f->Busy()->cancelButton(),
                                                                       Qt::Key_Q,
                                                                       Qt::ControlModifier);
                                                   }},
                                         CancelWay{"CloseBox", [](TForm2* f) { f->close(); }}),
                         [](const testing::TestParamInfo<CancelWay>& info) {
                             return std::string(info.param.name);
                         });

// The scripted Oracle server silent on the registration's first statement.
class OracleSilent : public BusyFixture {
protected:
    void SetUp() override {
        BusyFixture::SetUp();
        server_ = startFaultLine(QStringLiteral("silent-test"));
        ASSERT_NE(server_->port(), 0) << "the scripted Oracle server did not start";
        pointAt(*server_, callTimeoutSeconds());
    }
    virtual int callTimeoutSeconds() const { return 5; }
    void TearDown() override {
        form_.reset();
        server_.reset();
        NoticeFixture::TearDown();
    }
    std::unique_ptr<FaultServer> server_;
};

// The server never answers the break either: Ctrl+Q gives the call up and ends the program
// rather than waiting it out; the uncommitted transaction goes with the connection.
TEST_F(OracleSilent, CtrlQGivesTheUnansweredCallUpAndEndsTheProgramWithNothingStored) {
    addStore("S001", "종로점", "종로");
    TForm2* f = open();
    fillNewNotice(f, "첫 공지");
    ASSERT_TRUE(server_->arm(QStringLiteral("silent"), QStringLiteral("execute"), 1));
    bool quit = false;
    bool abandoned = false;
    f->Busy()->quit = [&] { quit = true; };
    f->Busy()->abandon = [&] { abandoned = true; };
    bool shown = false;
    whenBoxShows(
        f,
        [](TForm2* form) {
            QTest::keyClick(form->Busy()->cancelButton(), Qt::Key_Q, Qt::ControlModifier);
        },
        &shown);
    f->SpeedButton1->click();
    EXPECT_TRUE(shown);
    EXPECT_TRUE(abandoned);
    // The call ran on to the driver's own limit after it was given up; no quit came twice.
    EXPECT_FALSE(quit);
    EXPECT_FALSE(f->OraSession1->InTransaction());
    EXPECT_TRUE(notices().isEmpty());
    EXPECT_TRUE(targets().isEmpty());
}

// The real program (the clerk: the main window in a process of its own, running its message
// loop) with the server silent on 등록: Ctrl+Q or the close box during the wait ends the
// process. A server that answers the break ends the call cancelled first (the cancelled
// box, then the loop ends: DONE); one that ignores it has the call given up (the process ends
// without DONE). Nothing is stored either way.
struct QuitCase {
    const char* name;
    const char* fault;
    const char* gesture;
    QStringList lines;  // what the program said after READY
    QStringList struck;
};
void PrintTo(const QuitCase& c, std::ostream* os) {
    *os << c.name;
}

class ProgramQuit : public OracleSilent, public testing::WithParamInterface<QuitCase> {};

TEST_P(ProgramQuit, EndsTheProcessWithNothingStored) {
    addStore("S001", "종로점", "종로");
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(NOTICES_CLERK_EXE),
                  {QStringLiteral("--when-busy=%1").arg(QString::fromLatin1(GetParam().gesture)),
                   QStringLiteral("첫 공지"), QStringLiteral("S001")});
    ASSERT_EQ(ScriptProcess::readLine(program), "READY");
    // The window is up: the server falls silent on the registration's first statement.
    ASSERT_TRUE(server_->arm(QString::fromLatin1(GetParam().fault), QStringLiteral("execute"), 1));
    program.write("GO\n");
    program.waitForBytesWritten();
    QStringList lines;
    for (QString line = ScriptProcess::readLine(program); !line.isEmpty();
         line = ScriptProcess::readLine(program))
        lines << line;
    // The lines end when the program does; the bound only keeps a program that closed its
    // output but hung from stalling the test.
    ASSERT_TRUE(program.state() == QProcess::NotRunning || program.waitForFinished(60000))
        << lines.join("; ").toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(lines, GetParam().lines);
    EXPECT_EQ(server_->struck(), GetParam().struck);
    EXPECT_TRUE(notices().isEmpty());
    EXPECT_TRUE(targets().isEmpty());
}

const QString kBusyLine = QStringLiteral("BUSY 서버에 저장하는 중...");

INSTANTIATE_TEST_SUITE_P(
    Ways, ProgramQuit,
    testing::Values(QuitCase{"SilentCtrlQ", "silent", "ctrlq", {kBusyLine}, {"silent execute"}},
                    QuitCase{"SilentCloseBox", "silent", "close", {kBusyLine}, {"silent execute"}},
                    QuitCase{"BreakCtrlQ",
                             "hold",
                             "ctrlq",
                             {kBusyLine, "BOX " + kCancelled, "DONE"},
                             {"hold execute", "break-seen hold"}},
                    QuitCase{"BreakCloseBox",
                             "hold",
                             "close",
                             {kBusyLine, "BOX " + kCancelled, "DONE"},
                             {"hold execute", "break-seen hold"}}),
    [](const testing::TestParamInfo<QuitCase>& info) { return std::string(info.param.name); });

// The scripted Oracle server holds the registration's first statement until the break:
// answering it (BREAK, RESET, ORA-01013), with two RESETs, or ignoring it (the driver then
// drops the line after its own wait). Escape ends the wait each way, nothing is stored, and
// the next registration works, on the same connection or a new one.
class OracleCancel : public OracleSilent, public testing::WithParamInterface<const char*> {
protected:
    // Past the driver's wait for an answer to the break, so that wait is what ends a call
    // the server will not break.
    int callTimeoutSeconds() const override { return 30; }
};

TEST_P(OracleCancel, EscapeEndsTheWaitStoresNothingAndTheNextRegistrationWorks) {
    addStore("S001", "종로점", "종로");
    TForm2* f = open();
    fillNewNotice(f, "첫 공지");
    ASSERT_TRUE(server_->arm(QString::fromLatin1(GetParam()), QStringLiteral("execute"), 1));
    bool shown = false;
    whenBoxShows(
        f, [](TForm2* form) { QTest::keyClick(form->Busy()->cancelButton(), Qt::Key_Escape); },
        &shown);
    f->SpeedButton1->click();
    EXPECT_TRUE(shown);
    EXPECT_EQ(answerer().texts(), QStringList{kCancelled});
    EXPECT_TRUE(server_->struck().contains(QStringLiteral("break-seen %1").arg(GetParam())));
    EXPECT_FALSE(f->OraSession1->InTransaction());
    EXPECT_TRUE(notices().isEmpty());
    EXPECT_TRUE(targets().isEmpty());

    answerer().clear();
    f->SpeedButton1->click();
    EXPECT_EQ(answerer().texts(), QStringList{kStored});
    EXPECT_EQ(notices().size(), 1);
    EXPECT_EQ(targets(), QStringList{"00000001|S001"});
}

INSTANTIATE_TEST_SUITE_P(Servers, OracleCancel, testing::Values("hold", "hold-resets", "hold-deaf"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
