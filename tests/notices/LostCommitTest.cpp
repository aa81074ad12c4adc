#include <QDeadlineTimer>
#include <QThread>
#include <memory>

#include "NoticeFixture.h"
#include "platform/oracle/OraQuery.h"
#include "platform/oracle/OraSession.h"
#include "platform/ui/StdCtrls.h"
#include "support/FaultServer.h"
#include "support/PgServer.h"
#include "support/TestApp.h"

// A commit whose reply is lost while the transaction that sent it lives on in the server and
// commits later: the window says the write is done, or that it cannot tell and how to
// check; never that nothing was written, which would make the user write it again.
//
// On the scripted Oracle server the fault line keeps the window's commit back and closes
// the window's line at once; the server's session goes on holding its locks and gets the
// commit three seconds later, or when the test releases it. On PostgreSQL a deferred
// constraint trigger makes the commit itself take three seconds, past the window's call
// limit: the driver closes the connection, and the server's transaction goes on and commits.
namespace lost_commit {

enum class Server { ScriptedOracle, Postgres };
enum class Writer { New, Rewrite, Delete };

struct LostCase {
    Server server;
    Writer writer;
};

std::string nameOf(const testing::TestParamInfo<LostCase>& info) {
    static const char* const servers[] = {"Oracle", "Postgres"};
    static const char* const writers[] = {"New", "Rewrite", "Delete"};
    return std::string(servers[int(info.param.server)]) + writers[int(info.param.writer)];
}

const QString kPassword = QStringLiteral("lost-commit-test");
const QString kRegistered = QStringLiteral("정상적으로 등록되었습니다.");
const QString kDeleted = QStringLiteral("삭제되었습니다.");

// The commit takes three seconds on the server, once per transaction.
const char* const kSlowCommit =
    "CREATE FUNCTION slow_commit() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
    "IF current_setting('notices.slept', true) IS DISTINCT FROM 'yes' THEN "
    "PERFORM set_config('notices.slept', 'yes', true); PERFORM pg_sleep(3); END IF; "
    "RETURN NULL; END $$; "
    "CREATE CONSTRAINT TRIGGER slow_commit AFTER INSERT OR DELETE ON 공지사항 DEFERRABLE "
    "INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION slow_commit()";
// The commit waits for the test's advisory lock 4032, however long (whatever lock wait the
// transaction set for itself).
const char* const kHeldCommit =
    "CREATE FUNCTION held_commit() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
    "PERFORM set_config('lock_timeout', '0', true); "
    "PERFORM pg_advisory_xact_lock_shared(4032); RETURN NULL; END $$; "
    "CREATE CONSTRAINT TRIGGER held_commit AFTER INSERT OR DELETE ON 공지사항 DEFERRABLE "
    "INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION held_commit()";

class LostCommit : public NoticeFixture, public testing::WithParamInterface<LostCase> {
protected:
    // The scripted server runs on the fixture's file; the window reaches it through the line.
    TestEngine engine() const override {
        return GetParam().server == Server::Postgres ? TestEngine::Postgres : TestEngine::Sqlite;
    }
    bool onPostgres() const { return GetParam().server == Server::Postgres; }

    void SetUp() override {
        // PostgreSQL: a call limit shorter than the slow commit, so its reply is lost.
        if (GetParam().server == Server::Postgres)
            extraSettings_ = QStringLiteral("CallTimeout=2");
        NoticeFixture::SetUp();
        if (HasFatalFailure())
            return;
        addStore("S001", "종로점", "종로");
        addStore("S002", "강남점", "강남");
        addStore("S003", "서초점", "서초");
        addNotice("00000001", "첫 공지", "첫 본문", "20260101", "20260131", {"S001"});
        addNotice("00000002", "둘째 공지", "둘째 본문", "20260201", "20260228", {"S001", "S003"});
        addNotice("00000003", "셋째 공지", "셋째 본문", "20260301", "20260331", {"S001", "S002"});
        if (!onPostgres()) {
            line_ = startFaultLine(kPassword);
            ASSERT_NE(line_->port(), 0) << "the scripted Oracle server did not start";
            // Longer than the five seconds the lock statements wait.
            pointAt(*line_, 10);
        }
    }
    void TearDown() override {
        form_.reset();
        holder_.reset();
        line_.reset();
        NoticeFixture::TearDown();
    }

    // The window made ready for the writer: the new mode with the fields and three stores,
    // or the newest notice on screen (for a rewrite its title and stores changed).
    TForm2* ready() {
        TForm2* f = open();
        switch (GetParam().writer) {
            case Writer::New:
                fillNewNotice(f, "새 공지", "새 본문", {1, 2, 3});
                f->DateTimePicker1->SetDate(QDate(2026, 12, 16));
                break;
            case Writer::Rewrite:
                f->RadioGroup1->ClickItem(1);
                f->Edit1->SetText("고친 공지");
                f->N2->trigger();
                doubleClickRow(f->XStrGrid2, 2);
                doubleClickRow(f->XStrGrid2, 3);
                break;
            case Writer::Delete:
                f->RadioGroup1->ClickItem(1);
                break;
        }
        EXPECT_TRUE(answerer().texts().isEmpty()) << answerer().texts().join("; ").toStdString();
        return f;
    }

    void click(TForm2* f) {
        (GetParam().writer == Writer::Delete ? f->SpeedButton2 : f->SpeedButton1)->click();
    }

    // Both tables once the write is in.
    QStringList whole() const {
        QStringList notices = {"00000001|첫 공지|첫 본문|20260101|20260131",
                               "00000002|둘째 공지|둘째 본문|20260201|20260228"};
        QStringList targets = {"00000001|S001", "00000002|S001", "00000002|S003"};
        switch (GetParam().writer) {
            case Writer::New:
                notices << "00000003|셋째 공지|셋째 본문|20260301|20260331"
                        << "00000004|새 공지|새 본문|20261216|20050117";
                targets << "00000003|S001"
                        << "00000003|S002"
                        << "00000004|S001"
                        << "00000004|S002"
                        << "00000004|S003";
                break;
            case Writer::Rewrite:
                notices << "00000003|고친 공지|셋째 본문|20260301|20260331";
                targets << "00000003|S002"
                        << "00000003|S003";
                break;
            case Writer::Delete:
                break;
        }
        return notices + QStringList{"--"} + targets;
    }
    QStringList tables() { return notices() + QStringList{"--"} + targets(); }

    QString done() const { return GetParam().writer == Writer::Delete ? kDeleted : kRegistered; }
    QString unsettled() const {
        if (GetParam().writer == Writer::Delete)
            return QStringLiteral(
                "서버 응답을 받지 못해 삭제 여부를 확인할 수 없습니다. (공지번호 00000003)\n"
                "기등록을 다시 선택해 공지번호 00000003의 공지사항이 목록에 남아 있는지 "
                "확인하세요.");
        const QString number = GetParam().writer == Writer::New ? QStringLiteral("00000004")
                                                                : QStringLiteral("00000003");
        return QStringLiteral(
                   "서버 응답을 받지 못해 등록 여부를 확인할 수 없습니다. (공지번호 %1)\n"
                   "다시 등록하기 전에 기등록에서 공지번호 %1의 공지사항을 선택해 입력한 "
                   "내용으로 저장되었는지 확인하세요. 이미 저장되었으면 다시 등록하지 마세요.")
            .arg(number);
    }

    // Waits until the transaction the window lost has ended on the server: the scripted
    // server has answered the held commit, or no PostgreSQL session of the window's account
    // is left once the window is closed. The bound only turns a hang into a failure.
    void waitForTheLostTransaction() {
        form_.reset();
        QDeadlineTimer safety(30000);
        if (onPostgres()) {
            while (!pg_->backends().isEmpty() && !safety.hasExpired())
                QThread::msleep(50);
            EXPECT_TRUE(pg_->backends().isEmpty());
            return;
        }
        auto sent = [&] { return line_->struck().filter(QStringLiteral("sent ")).size() == 1; };
        while (!sent() && !safety.hasExpired())
            QThread::msleep(50);
        EXPECT_TRUE(sent()) << line_->struck().join("; ").toStdString();
    }

    std::unique_ptr<FaultServer> line_;
    std::unique_ptr<TOraSession> holder_;  // holds the advisory lock the held commit waits for
};

// The lost transaction commits three seconds after its reply was lost, while it still holds
// the lock the window takes first: the window waits for it and says the write is done (or,
// should the wait run out, that it cannot tell), never that it failed.
TEST_P(LostCommit, ACommitThatGoesThroughLateIsNeverReportedAsFailed) {
    TForm2* f = ready();
    if (onPostgres())
        exec(kSlowCommit);
    else
        ASSERT_TRUE(line_->arm("late-commit", "commit"));
    click(f);
    const QStringList texts = answerer().texts();
    ASSERT_EQ(texts.size(), 1) << texts.join("; ").toStdString();
    EXPECT_TRUE(texts[0] == done() || texts[0] == unsettled()) << texts[0].toStdString();
    RecordProperty("said", texts[0] == done() ? "done" : "unknown");
    EXPECT_FALSE(f->OraSession1->InTransaction());
    waitForTheLostTransaction();
    EXPECT_EQ(tables(), whole());
}

// The lost transaction holds its lock past the window's wait: the window cannot know, says
// so with the number and how to check, and writes nothing again. The transaction commits
// once let go, so "not written" would have been wrong. On the scripted server the lock
// statement's own five seconds run out (ORA-30006); on PostgreSQL the window's call limit of
// two seconds ends the wait first.
TEST_P(LostCommit, ALockNeverReleasedInTheWaitLeavesTheOutcomeUnknown) {
    TForm2* f = ready();
    if (onPostgres()) {
        exec(kHeldCommit);
        holder_ = std::make_unique<TOraSession>();
        holder_->Server = pg_->url();
        holder_->Username = QString::fromLatin1(PgServer::kUser);
        holder_->Password = QString::fromLatin1(PgServer::kPassword);
        TOraQuery lock;
        lock.Session = holder_.get();
        lock.SQL.Add("SELECT pg_advisory_lock(4032)");
        lock.Open();
    } else {
        ASSERT_TRUE(line_->arm("held-commit", "commit"));
    }
    click(f);
    EXPECT_EQ(answerer().texts(), QStringList{unsettled()});
    EXPECT_FALSE(f->OraSession1->InTransaction());
    if (onPostgres())
        holder_.reset();
    else
        ASSERT_TRUE(line_->release());
    waitForTheLostTransaction();
    EXPECT_EQ(tables(), whole());
}

INSTANTIATE_TEST_SUITE_P(Writes, LostCommit,
                         testing::Values(LostCase{Server::ScriptedOracle, Writer::New},
                                         LostCase{Server::ScriptedOracle, Writer::Rewrite},
                                         LostCase{Server::ScriptedOracle, Writer::Delete},
                                         LostCase{Server::Postgres, Writer::New},
                                         LostCase{Server::Postgres, Writer::Rewrite},
                                         LostCase{Server::Postgres, Writer::Delete}),
                         nameOf);

}  // namespace lost_commit
