#include <gtest/gtest.h>

#include <QDir>
#include <QThread>
#include <functional>
#include <memory>
#include <thread>

#include "platform/oracle/OraDrivers.h"
#include "platform/oracle/SqliteDriver.h"
#include "platform/oracle/driver/OraError.h"
#include "support/FaultServer.h"
#include "support/OraRows.h"
#include "support/PgServer.h"
#include "support/TestApp.h"

// OraConnection::cancel() from another thread while a call waits, on every engine: the
// Oracle wire driver against a scripted server that answers the break, answers it with two
// RESETs, or ignores it, and one that answers it over TLS (the break goes in-band); PostgreSQL
// sleeping; SQLite in an endless statement. The call ends with ORA-01013 (ORA-03113 where the break
// went unanswered), an uncommitted insert is gone after the rollback, and the next statement works
// on the same connection, or on a new one where the old had to be dropped.
namespace {

enum class Engine { Wire, WireTls, Postgres, Sqlite };

struct CancelCase {
    const char* name;
    Engine engine;
    const char* hold;  // Wire: the fault kind that holds the statement's reply
    int expectedCode;  // what the cancelled call fails with
    bool survives;     // the connection goes on after it
};

void PrintTo(const CancelCase& c, std::ostream* os) {
    *os << c.name;
}

const QString kCreate = QStringLiteral("CREATE TABLE 취소시험(번호 TEXT PRIMARY KEY, 제목 TEXT)");
const QString kInsert = QStringLiteral("INSERT INTO 취소시험(번호, 제목) VALUES(:n, :t)");
const QString kCount = QStringLiteral("SELECT COUNT(*) FROM 취소시험");

std::vector<OraBind> row(const QString& number) {
    return {OraBind{QStringLiteral("n"), number, false},
            OraBind{QStringLiteral("t"), QStringLiteral("취소 시험"), false}};
}

OraConnectOptions limits() {
    OraConnectOptions o;
    o.connectTimeout = std::chrono::seconds(30);
    o.callTimeout = std::chrono::seconds(120);  // far beyond the wait: only the cancel ends it
    return o;
}

class CancelTest : public testing::TestWithParam<CancelCase> {
protected:
    void SetUp() override {
        dir_ = makeTempDir(QStringLiteral("cancel"));
        const CancelCase& c = GetParam();
        if (c.engine == Engine::Postgres) {
            pg_ = std::make_unique<PgServer>();
            ASSERT_NE(pg_->port(), 0) << "the PostgreSQL server did not start";
            ASSERT_EQ(pg_->exec(kCreate), QString());
            server_ = pg_->url();
            user_ = QString::fromLatin1(PgServer::kUser);
            password_ = QString::fromLatin1(PgServer::kPassword);
            return;
        }
        const QString db = QDir(dir_).filePath(QStringLiteral("notices.db"));
        QFile f(db);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        openSqliteConnection(db)->execute(kCreate, {}, true);
        server_ = db;
        QStringList lineArgs;
        if (c.engine == Engine::WireTls) {
            // The test authority's certificates; the line speaks TLS with the good one.
            const QString certs = QDir(dir_).filePath(QStringLiteral("certs"));
            ASSERT_EQ(makeTestCerts(certs), QString());
            lineArgs =
                QStringList{QStringLiteral("--tls-cert"), certs + QStringLiteral("/good.pem"),
                            QStringLiteral("--tls-key"), certs + QStringLiteral("/good.key")};
            options_.tlsCaFile = certs + QStringLiteral("/ca.pem");
        }
        if (c.engine == Engine::Wire || c.engine == Engine::WireTls) {
            line_ =
                std::make_unique<FaultServer>(QStringList{QStringLiteral("--db"), db}, lineArgs);
            ASSERT_NE(line_->port(), 0);
            server_ = c.engine == Engine::WireTls
                          ? QStringLiteral("tcps://127.0.0.1:%1/orcl").arg(line_->port())
                          : line_->address();
            user_ = QStringLiteral("scott");
            password_ = QStringLiteral("tiger");
        }
    }
    void TearDown() override {
        line_.reset();
        pg_.reset();
        QDir(dir_).removeRecursively();
    }

    std::unique_ptr<OraConnection> connect() {
        return openOraConnection(server_, user_, password_, options_);
    }

    // The statement that waits until it is cancelled, and a test of whether it waits now.
    QString waitingStatement() {
        switch (GetParam().engine) {
            case Engine::Wire:
            case Engine::WireTls:
                return kCount;  // its reply held by the line
            case Engine::Postgres:
                return QStringLiteral("SELECT pg_sleep(30)");
            case Engine::Sqlite:
                break;
        }
        return QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000000000) "
            "SELECT COUNT(*) FROM n");
    }
    bool waitsNow() {
        switch (GetParam().engine) {
            case Engine::Wire:
            case Engine::WireTls:
                return line_->struck().contains(QStringLiteral("%1 execute").arg(GetParam().hold));
            case Engine::Postgres:
                return pg_->rows(
                           "SELECT count(*) FROM pg_stat_activity WHERE query LIKE "
                           "'SELECT pg_sleep%' AND state = 'active'") == QStringList{"1"};
            case Engine::Sqlite:
                break;
        }
        return true;  // cancel() itself says whether a statement steps
    }

    QString dir_;
    OraConnectOptions options_ = limits();
    QString server_;
    QString user_;
    QString password_;
    std::unique_ptr<FaultServer> line_;
    std::unique_ptr<PgServer> pg_;
};

TEST_P(CancelTest, CancelEndsTheWaitAndNothingIsStored) {
    const CancelCase& c = GetParam();
    auto connection = connect();
    connection->execute(kInsert, row(QStringLiteral("1")), false);
    ASSERT_TRUE(connection->inTransaction());
    if (line_) {
        ASSERT_TRUE(line_->arm(QString::fromLatin1(c.hold), QStringLiteral("execute")));
    }

    int code = 0;
    QString message;
    std::thread caller([&] {
        try {
            connection->execute(waitingStatement(), {}, false);
            message = QStringLiteral("the statement was not cancelled");
        } catch (const EOraError& e) {
            code = e.ErrorCode();
            message = e.Message();
        }
    });
    // Cancels once the statement waits, as a user's 취소 would; the bound only keeps a
    // broken cancel from hanging the test.
    bool cancelled = false;
    for (int i = 0; i < 3000 && !cancelled; ++i) {
        if (waitsNow())
            cancelled = connection->cancel();
        if (!cancelled)
            QThread::msleep(20);
    }
    caller.join();
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(code, c.expectedCode) << message.toStdString();
    // PostgreSQL words the error itself; the others take the catalogue's.
    if (c.expectedCode == 1013 && c.engine != Engine::Postgres) {
        EXPECT_EQ(message, QStringLiteral("ORA-01013: user requested cancel of current operation"));
    }
    if (line_) {
        EXPECT_TRUE(line_->struck().contains(QStringLiteral("break-seen %1").arg(c.hold)));
    }
    // Once over, there is nothing left to cancel (libpq asks the server regardless).
    if (c.engine != Engine::Postgres) {
        EXPECT_FALSE(connection->cancel());
    }

    EXPECT_EQ(connection->alive(), c.survives);
    if (c.survives) {
        connection->rollback();
    } else {
        try {
            connection->rollback();
        } catch (const EOraError&) {
        }
        connection = connect();  // what the session does for a connection no longer alive
    }
    EXPECT_EQ(oraRows(*connection, kCount), QStringList{QStringLiteral("0")});
    connection->execute(kInsert, row(QStringLiteral("2")), true);
    EXPECT_EQ(oraRows(*connect(), QStringLiteral("SELECT 번호 FROM 취소시험")),
              QStringList{QStringLiteral("2")});
}

// A commit once sent is not broken off (its outcome would be unknown): cancel() declines
// while it waits, and the commit goes through.
TEST(CancelWire, ACommitOnItsWayIsNotCancelled) {
    const QString dir = makeTempDir(QStringLiteral("cancel_commit"));
    const QString db = QDir(dir).filePath(QStringLiteral("notices.db"));
    QFile f(db);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    openSqliteConnection(db)->execute(kCreate, {}, true);
    {
        FaultServer line({QStringLiteral("--db"), db},
                         {QStringLiteral("--delay"), QStringLiteral("1")});
        ASSERT_NE(line.port(), 0);
        auto connection = openOraConnection(line.address(), QStringLiteral("scott"),
                                            QStringLiteral("tiger"), limits());
        connection->execute(kInsert, row(QStringLiteral("1")), false);
        ASSERT_TRUE(line.arm(QStringLiteral("delay"), QStringLiteral("commit")));
        std::thread committer([&] { connection->commit(); });
        bool declined = false;
        for (int i = 0; i < 3000 && !declined; ++i) {
            if (line.struck().contains(QStringLiteral("delay commit")))
                declined = !connection->cancel();
            else
                QThread::msleep(20);
        }
        committer.join();
        EXPECT_TRUE(declined);
        EXPECT_TRUE(connection->alive());
        EXPECT_EQ(oraRows(*connection, kCount), QStringList{QStringLiteral("1")});
    }
    QDir(dir).removeRecursively();
}

// A lock asked for with a bounded wait, held by another connection: the wait ends with
// ORA-30006 on every engine, the waiting connection goes on, and once the holder rolls back
// the same statement takes the lock and reads the row.
class LockWaitTest : public CancelTest {};

TEST_P(LockWaitTest, ABoundedWaitForAHeldLockEndsWithItsOwnErrorAndTheConnectionGoesOn) {
    std::unique_ptr<OraConnection> holder = connect();
    std::unique_ptr<OraConnection> waiter = connect();
    holder->execute(kInsert, row(QStringLiteral("1")), true);
    const std::vector<OraBind> one = {OraBind{QStringLiteral("n"), QStringLiteral("1"), false}};
    const QString lockRow = QStringLiteral(
        "SELECT 제목 FROM 취소시험 WHERE 번호 = :n FOR UPDATE OF 취소시험.제목 WAIT %1");
    EXPECT_EQ(oraRows(*holder, lockRow.arg(5), QString(), nullptr, one),
              QStringList{QStringLiteral("취소 시험")});
    EXPECT_TRUE(holder->inTransaction());

    for (const QString& sql :
         {lockRow.arg(1), QStringLiteral("LOCK TABLE 취소시험 IN EXCLUSIVE MODE WAIT 1")}) {
        SCOPED_TRACE(sql.toStdString());
        int code = 0;
        try {
            oraRows(*waiter, sql, QString(), nullptr,
                    sql.startsWith(QLatin1String("LOCK")) ? std::vector<OraBind>{} : one);
        } catch (const EOraError& e) {
            code = e.ErrorCode();
        }
        EXPECT_EQ(code, 30006);
        EXPECT_TRUE(waiter->alive());
        waiter->rollback();
    }

    holder->rollback();
    EXPECT_EQ(oraRows(*waiter, lockRow.arg(1), QString(), nullptr, one),
              QStringList{QStringLiteral("취소 시험")});
    EXPECT_TRUE(waiter->inTransaction());
    waiter->rollback();
}

INSTANTIATE_TEST_SUITE_P(Engines, LockWaitTest,
                         testing::Values(CancelCase{"Wire", Engine::Wire, "", 0, true},
                                         CancelCase{"Postgres", Engine::Postgres, "", 0, true},
                                         CancelCase{"Sqlite", Engine::Sqlite, "", 0, true}),
                         [](const testing::TestParamInfo<CancelCase>& info) {
                             return std::string(info.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(
    Engines, CancelTest,
    testing::Values(CancelCase{"WireAnswersTheBreak", Engine::Wire, "hold", 1013, true},
                    CancelCase{"WireSendsTwoResets", Engine::Wire, "hold-resets", 1013, true},
                    CancelCase{"WireIgnoresTheBreak", Engine::Wire, "hold-deaf", 3113, false},
                    CancelCase{"TlsAnswersTheBreak", Engine::WireTls, "hold", 1013, true},
                    CancelCase{"TlsSendsTwoResets", Engine::WireTls, "hold-resets", 1013, true},
                    CancelCase{"TlsIgnoresTheBreak", Engine::WireTls, "hold-deaf", 3113, false},
                    CancelCase{"PostgresSleeping", Engine::Postgres, "", 1013, true},
                    CancelCase{"SqliteEndlessStatement", Engine::Sqlite, "", 1013, true}),
    [](const testing::TestParamInfo<CancelCase>& info) { return std::string(info.param.name); });

}  // namespace
