#include <gtest/gtest.h>

#include <QDate>
#include <QThread>
#include <atomic>
#include <thread>

#include "platform/oracle/OraDrivers.h"
#include "platform/oracle/driver/OraError.h"
#include "platform/pg/PgDriver.h"
#include "support/PgServer.h"

// The PostgreSQL driver against a real server started for the suite: rows and Korean names
// through the Oracle forms, the transaction model, array execution, and every way a call can
// end (a server error, a cancel, the deadline, a lost or restarted server).

namespace {

class PgDriver : public testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new PgServer();
        ASSERT_NE(server_->port(), 0) << "the PostgreSQL server did not start";
        ASSERT_EQ(server_->createSchema(), QString());
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(server_, nullptr);
        ASSERT_EQ(server_->exec("DELETE FROM 공지사항확인; DELETE FROM 공지사항; DELETE FROM "
                                "공통거래처마스터"),
                  QString());
    }

    static std::unique_ptr<OraConnection> connect(int callTimeoutMs = 30000,
                                                  const QString& password = PgServer::kPassword) {
        OraConnectOptions options;
        options.connectTimeout = std::chrono::seconds(30);
        options.callTimeout = std::chrono::milliseconds(callTimeoutMs);
        return openOraConnection(server_->url(), PgServer::kUser, password, options);
    }
    static QStringList rows(const QString& sql) { return server_->rows(sql); }
    static std::vector<OraBind> notice(const QString& number, const QString& title) {
        return {{"공지번호", number},
                {"제목", title},
                {"내용", "본문"},
                {"시작일", "20260101"},
                {"종료일", "20260131"}};
    }
    static const QString& insertNotice() {
        static const QString sql = QStringLiteral(
            "INSERT INTO 공지사항(공지번호,제목,내용,시작일,종료일) "
            "VALUES(:공지번호,:제목,:내용,:시작일,:종료일)");
        return sql;
    }
    // The one server process serving the tool's connection.
    static QString backend() {
        const QStringList pids = server_->backends();
        return pids.size() == 1 ? pids[0] : QString();
    }

    static PgServer* server_;
};

PgServer* PgDriver::server_ = nullptr;

TEST_F(PgDriver, RowsComeBackAsTextUnderTheirKoreanNames) {
    auto connection = connect();
    connection->execute(insertNotice(), notice("00000001", "한글 '제목' 😀"), true);
    auto cursor = connection->execute(
        "SELECT NVL(MAX(공지번호), '00000000') 공지번호 FROM 공지사항", {}, false);
    ASSERT_EQ(cursor->columnCount(), 1);
    EXPECT_EQ(cursor->columnName(0), "공지번호");
    ASSERT_TRUE(cursor->fetch());
    EXPECT_EQ(cursor->text(0), "00000001");
    EXPECT_FALSE(cursor->fetch());
    auto date = connection->execute(
        "select to_char(sysdate, 'yyyy-mm-dd') 일자, NVL(NULL, NULL) 빈값 from dual", {}, false);
    ASSERT_TRUE(date->fetch());
    EXPECT_EQ(date->columnName(0), "일자");
    EXPECT_TRUE(QDate::fromString(date->text(0), "yyyy-MM-dd").isValid())
        << date->text(0).toStdString();
    EXPECT_TRUE(date->isNull(1));
    auto titles = connection->execute("SELECT 제목 FROM 공지사항 WHERE 공지번호 = :n",
                                      {{"N", "00000001"}}, false);
    ASSERT_TRUE(titles->fetch());
    EXPECT_EQ(titles->text(0), "한글 '제목' 😀");
    EXPECT_FALSE(connection->inTransaction());
}

TEST_F(PgDriver, ChangesWaitForCommitAndAFailedStatementUndoesOnlyItself) {
    auto connection = connect();
    connection->execute(insertNotice(), notice("00000001", "첫째"), false);
    EXPECT_TRUE(connection->inTransaction());
    EXPECT_EQ(rows("SELECT count(*) FROM 공지사항"), QStringList{"0"});
    connection->execute(insertNotice(), notice("00000002", "둘째"), false);
    try {
        connection->execute(insertNotice(), notice("00000001", "같은 번호"), false);
        ADD_FAILURE() << "a repeated number was taken";
    } catch (const EOraError& e) {
        EXPECT_EQ(e.ErrorCode(), 1) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().startsWith("ORA-00001")) << e.Message().toStdString();
    }
    EXPECT_TRUE(connection->inTransaction());
    connection->commit();
    EXPECT_FALSE(connection->inTransaction());
    EXPECT_EQ(rows("SELECT 공지번호, 제목 FROM 공지사항 ORDER BY 1"),
              (QStringList{"00000001|첫째", "00000002|둘째"}));

    connection->execute("DELETE FROM 공지사항 WHERE 공지번호 = :n", {{"n", "00000002"}}, false);
    connection->rollback();
    EXPECT_EQ(rows("SELECT count(*) FROM 공지사항"), QStringList{"2"});
}

TEST_F(PgDriver, ArrayExecutionWritesEveryRowOrNone) {
    ASSERT_EQ(
        server_->exec("INSERT INTO 공지사항 VALUES('00000001','t','b','20260101','20260131')"),
        QString());
    auto connection = connect();
    const QString sql =
        QStringLiteral("INSERT INTO 공지사항확인(매장코드, 공지번호) VALUES(:매장코드, :공지번호)");
    OraBindColumn codes{"매장코드", {}};
    OraBindColumn numbers{"공지번호", {}};
    for (int i = 0; i < 2000; ++i) {
        codes.values.emplace_back(QStringLiteral("S%1").arg(i, 4, 10, QLatin1Char('0')));
        numbers.values.emplace_back(QStringLiteral("00000001"));
    }
    EXPECT_EQ(connection->executeArray(sql, {codes, numbers}, 2000, true), 2000u);
    EXPECT_FALSE(connection->inTransaction());
    EXPECT_EQ(rows("SELECT count(*), min(매장코드), max(매장코드) FROM 공지사항확인"),
              QStringList{"2000|S0000|S1999"});

    // An empty code is NULL, as on Oracle: the third row is refused, and none of them stays.
    ASSERT_EQ(server_->exec("DELETE FROM 공지사항확인"), QString());
    OraBindColumn some{"매장코드", {"A", "B", QString(), "D"}};
    OraBindColumn same{"공지번호", {"00000001", "00000001", "00000001", "00000001"}};
    try {
        connection->executeArray(sql, {some, same}, 4, true);
        ADD_FAILURE() << "a NULL store code was taken";
    } catch (const EOraError& e) {
        EXPECT_EQ(e.ErrorCode(), 1400) << e.Message().toStdString();
    }
    EXPECT_FALSE(connection->inTransaction());
    EXPECT_EQ(rows("SELECT count(*) FROM 공지사항확인"), QStringList{"0"});
}

TEST_F(PgDriver, AQueryPastTheRowLimitFailsAndTheConnectionGoesOn) {
    OraConnectOptions options;
    options.maxRows = 2;
    auto connection =
        openOraConnection(server_->url(), PgServer::kUser, PgServer::kPassword, options);
    EXPECT_THROW(connection->execute("SELECT generate_series(1, 3) n", {}, false), EOraError);
    EXPECT_TRUE(connection->alive());
    auto two = connection->execute("SELECT generate_series(1, 2) n", {}, false);
    EXPECT_TRUE(two->fetch());
    EXPECT_TRUE(two->fetch());
    EXPECT_FALSE(two->fetch());
}

TEST_F(PgDriver, CancelEndsTheCallAndTheConnectionGoesOn) {
    auto connection = connect();
    std::atomic<bool> cancelled{false};
    std::thread canceller([&] {
        // Cancels once the server is running the statement, as a user's 취소 would.
        for (int i = 0; i < 600 && !cancelled; ++i) {
            if (server_->rows("SELECT count(*) FROM pg_stat_activity WHERE query LIKE "
                              "'SELECT pg_sleep%' AND state = 'active'") == QStringList{"1"})
                cancelled = connection->cancel();
            else
                QThread::msleep(50);
        }
    });
    try {
        connection->execute("SELECT pg_sleep(120)", {}, false);
        ADD_FAILURE() << "the statement was not cancelled";
    } catch (const EOraError& e) {
        EXPECT_EQ(e.ErrorCode(), 1013) << e.Message().toStdString();
    }
    canceller.join();
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(connection->alive());
    connection->execute(insertNotice(), notice("00000003", "취소 뒤"), true);
    EXPECT_EQ(rows("SELECT 제목 FROM 공지사항"), QStringList{"취소 뒤"});
}

TEST_F(PgDriver, SilentServerRunsOutTheDeadlineAndNothingIsWritten) {
    auto connection = connect(1500);
    connection->execute(insertNotice(), notice("00000001", "반쯤"), false);
    const QString pid = backend();
    ASSERT_FALSE(pid.isEmpty());
    ASSERT_TRUE(server_->command("stop-backend " + pid));
    try {
        connection->execute(insertNotice(), notice("00000002", "둘째"), false);
        ADD_FAILURE() << "a silent server answered";
    } catch (const EOraError& e) {
        EXPECT_EQ(e.ErrorCode(), 3156) << e.Message().toStdString();
    }
    EXPECT_FALSE(connection->alive());
    EXPECT_TRUE(connection->inTransaction());  // until the caller ends it
    connection->rollback();
    ASSERT_TRUE(server_->command("cont-backend " + pid));
    // The server drops the session once it reads the closed line; no commit was sent.
    for (int i = 0; i < 200 && !server_->backends().isEmpty(); ++i)
        QThread::msleep(50);
    EXPECT_TRUE(server_->backends().isEmpty());
    EXPECT_EQ(rows("SELECT count(*) FROM 공지사항"), QStringList{"0"});
    auto next = connect();
    next->execute(insertNotice(), notice("00000001", "다시"), true);
    EXPECT_EQ(rows("SELECT 제목 FROM 공지사항"), QStringList{"다시"});
}

TEST_F(PgDriver, KilledServerIsALostConnectionAndARestartedOneIsNoticedWhileIdle) {
    auto connection = connect();
    connection->execute(insertNotice(), notice("00000001", "반쯤"), false);
    ASSERT_TRUE(server_->command("kill"));
    try {
        connection->execute(insertNotice(), notice("00000002", "둘째"), false);
        ADD_FAILURE() << "a dead server answered";
    } catch (const EOraError& e) {
        EXPECT_EQ(e.ErrorCode(), 3113) << e.Message().toStdString();
    }
    EXPECT_FALSE(connection->alive());
    EXPECT_TRUE(connection->inTransaction());  // until the caller ends it
    connection->rollback();
    ASSERT_TRUE(server_->command("start"));
    EXPECT_EQ(rows("SELECT count(*) FROM 공지사항"), QStringList{"0"});

    auto idle = connect();
    EXPECT_TRUE(idle->checkIdle());
    ASSERT_TRUE(server_->command("restart"));
    EXPECT_FALSE(idle->checkIdle());
    EXPECT_FALSE(idle->alive());
}

TEST_F(PgDriver, AddressAndLogOnFaultsSayWhich) {
    const QStringList refused = {
        server_->url() + "?user=postgres", "postgresql://postgres:secret@127.0.0.1:1/notices",
        server_->url() + "?passfile=/etc/passwd", server_->url() + "?service=x"};
    for (const QString& address : refused) {
        SCOPED_TRACE(address.toStdString());
        EXPECT_FALSE(pgServerAddressProblem(address).isEmpty());
        EXPECT_THROW(openOraConnection(address, PgServer::kUser, PgServer::kPassword), EOraError);
    }
    EXPECT_EQ(pgServerAddressProblem(server_->url() + "?sslmode=disable&sslrootcert=/x"),
              QString());
    try {
        connect(30000, "wrong password");
        ADD_FAILURE() << "a wrong password logged on";
    } catch (const EOraError& e) {
        EXPECT_EQ(e.ErrorCode(), 1017) << e.Message().toStdString();
        EXPECT_FALSE(e.Message().contains("wrong password"));
    }
}

}  // namespace
