#include <gtest/gtest.h>

#include <QFile>
#include <algorithm>

#include "platform/core/Waiting.h"
#include "platform/oracle/OraDrivers.h"
#include "platform/oracle/OraQuery.h"
#include "platform/oracle/OraSession.h"
#include "platform/oracle/SqliteDriver.h"
#include "platform/oracle/driver/OraError.h"
#include "platform/oracle/net/OraWireSession.h"
#include "platform/oracle/net/TtcBuffer.h"
#include "support/OraRows.h"
#include "support/OracleServer.h"
#include "support/TestApp.h"
#include "support/TestFiles.h"

// Queries over the wire as rows stream in, and statements run again on their cursors,
// through the session components against the scripted server; every call it received is
// read back from its capture.
namespace {

// One call the server received: its function code, for a fetch or a statement run again
// its cursor and the rows it asked for (or executions), and the cursors closed in front.
struct Call {
    int function = 0;
    std::uint64_t cursor = 0;
    std::uint64_t rows = 0;
    std::vector<std::uint64_t> closed;
};

std::vector<Call> callsIn(const QString& capture) {
    QFile f(capture);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    std::vector<Call> calls;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QByteArray m = QByteArray::fromHex(line.trimmed());
        if (m.size() < 3 || (m[0] != 3 && m[0] != 17))
            continue;  // the logon's other messages
        try {
            TtcReader r(m);
            Call call;
            std::uint8_t type = r.ub1();
            while (type == 17) {  // a piggyback: close cursors
                r.raw(3);         // its function, sequence, list pointer
                for (std::uint64_t n = r.ub(); n > 0; --n)
                    call.closed.push_back(r.ub());
                type = r.ub1();
            }
            call.function = r.ub1();
            if (call.function == 5 || call.function == 78 || call.function == 4) {
                r.ub1();  // sequence
                call.cursor = r.ub();
                call.rows = r.ub();
            }
            calls.push_back(call);
        } catch (const EOraError&) {
        }
    }
    return calls;
}

int countOf(const std::vector<Call>& calls, int function) {
    return static_cast<int>(std::count_if(
        calls.begin(), calls.end(), [function](const Call& c) { return c.function == function; }));
}

class OraStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = makeTempDir(QStringLiteral("ora_stream"));
        db_ = dir_ + QStringLiteral("/notices.db");
        capture_ = dir_ + QStringLiteral("/calls.hex");
        writeFile(db_, {});  // an empty database file
        embedded_ = openSqliteConnection(db_);
        embedded_->execute(QStringLiteral("CREATE TABLE 좁은(번호 TEXT, 매장 TEXT)"), {}, true);
        embedded_->execute(QStringLiteral("CREATE TABLE 넓은(번호 TEXT, 내용 TEXT)"), {}, true);
    }

    // n rows into a table with a recursive insert: quick even for 100,000.
    void fill(const char* table, int rows, const char* second) {
        embedded_->execute(
            QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                           "WHERE i < %1) INSERT INTO %2 SELECT printf('%08d', i), %3 FROM n")
                .arg(rows)
                .arg(QString::fromUtf8(table), QString::fromUtf8(second)),
            {}, true);
    }

    std::unique_ptr<OraConnection> connect(const QStringList& extra = {}) {
        server_ = std::make_unique<OracleServer>(
            QStringList{QStringLiteral("--db"), db_, QStringLiteral("--capture"), capture_} +
            extra);
        EXPECT_NE(server_->port(), 0);
        auto c = openOraConnection(QStringLiteral("127.0.0.1:%1:ORCL").arg(server_->port()),
                                   QStringLiteral("scott"), QStringLiteral("tiger"));
        QFile::remove(capture_);  // the logon's calls
        return c;
    }

    QStringList truth(const QString& sql) { return oraRows(*embedded_, sql); }
    std::vector<Call> calls() { return callsIn(capture_); }

    QString dir_, db_, capture_;
    std::unique_ptr<OraConnection> embedded_;
    std::unique_ptr<OracleServer> server_;
};

// Narrow rows come many to a fetch, wide ones few: each fetch fills a budget of bytes.
TEST_F(OraStreamTest, RowsPerFetchFollowTheWidthOfTheRows) {
    fill("좁은", 5000, "'M001'");
    fill("넓은", 1000, "printf('%.1000c', '가')");  // 1000 characters of 3 bytes
    auto c = connect();
    const struct {
        const char* sql;
        int rows;
        std::size_t rowBytes;  // what a row's values take on the wire, about
    } cases[] = {{"SELECT 번호, 매장 FROM 좁은 ORDER BY 번호", 5000, 14},
                 {"SELECT 번호, 내용 FROM 넓은 ORDER BY 번호", 1000, 3010}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.sql);
        QFile::remove(capture_);
        const QString sql = QString::fromUtf8(k.sql);
        const QStringList rows = oraRows(*c, sql);
        EXPECT_EQ(rows.size(), k.rows);
        EXPECT_EQ(rows, truth(sql));
        const std::vector<Call> got = calls();
        ASSERT_EQ(countOf(got, 94), 1);
        std::uint64_t fetched = 0;
        for (const Call& call : got) {
            if (call.function != 5)
                continue;
            // At least one row, and no more than a budget of a MiB of them.
            EXPECT_GE(call.rows, 1u);
            EXPECT_LE(call.rows * k.rowBytes, 1024u * 1024u);
            fetched += call.rows;
        }
        EXPECT_GE(fetched + OraWireSession::kFirstRows, std::uint64_t(k.rows));
        if (k.rowBytes < 100)
            EXPECT_EQ(countOf(got, 5), 1) << "narrow rows: the rest in one fetch";
        else
            EXPECT_GE(countOf(got, 5), 4) << "wide rows: a few hundred kilobytes a fetch";
    }
}

// A small result costs one round trip: its rows come back with the execute.
TEST_F(OraStreamTest, ASmallQueryIsOneRoundTrip) {
    fill("좁은", 10, "'M001'");
    auto c = connect();
    const QString sql = QStringLiteral("SELECT 번호, 매장 FROM 좁은 ORDER BY 번호");
    EXPECT_EQ(oraRows(*c, sql), truth(sql));
    const std::vector<Call> got = calls();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].function, 94);
}

// 100,000 rows read to the end: the cursor never holds more than one fetch's rows, and a
// fetch brings at most kMaxFetchRows however narrow the rows.
TEST_F(OraStreamTest, AnOpenQueryHoldsOneFetchOfRows) {
    fill("좁은", 100000, "'M' || (i % 2000)");
    auto c = connect();
    std::size_t held = 0;
    const QStringList rows =
        oraRows(*c, QStringLiteral("SELECT 번호, 매장 FROM 좁은 ORDER BY 번호"), {}, &held);
    ASSERT_EQ(rows.size(), 100000);
    EXPECT_EQ(rows.first(), QStringLiteral("00000001|M1"));
    EXPECT_EQ(rows.last(), QStringLiteral("00100000|M0"));
    std::uint64_t largestFetch = OraWireSession::kFirstRows;
    for (const Call& call : calls())
        largestFetch = std::max(largestFetch, call.rows);
    EXPECT_LE(held, largestFetch);
    EXPECT_LE(held, std::size_t(OraWireSession::kMaxFetchRows));
    EXPECT_GE(countOf(calls(), 5), 3);
}

// The window's way: a list is opened, other statements run and commit on the same session
// while it is read, and its rows still come whole; a query left unfinished has its cursor
// closed on the server with the next call.
TEST_F(OraStreamTest, AListReadAcrossOtherStatementsAndCommits) {
    fill("좁은", 3000, "'M001'");
    auto c = connect();
    TOraSession session;
    // The session opens its own connection; the one above only started the server.
    session.Server = QStringLiteral("127.0.0.1:%1:ORCL").arg(server_->port());
    session.Username = QStringLiteral("scott");
    session.Password = QStringLiteral("tiger");
    TOraQuery list, other;
    list.Session = other.Session = &session;
    list.SQL.Add(QStringLiteral("SELECT 번호, 매장 FROM 좁은 ORDER BY 번호"));
    list.Open();
    QStringList rows;
    for (int i = 0; i < 150; ++i, list.Next())
        rows << list.Fields(0).AsString();
    other.SQL.Add(QStringLiteral("INSERT INTO 넓은(번호, 내용) VALUES(:n, 'x')"));
    other.ParamByName(QStringLiteral("n")).AsString = QStringLiteral("1");
    other.Execute();  // commits
    session.StartTransaction();
    other.ParamByName(QStringLiteral("n")).AsString = QStringLiteral("2");
    other.Execute();
    session.Commit();
    for (; !list.Eof(); list.Next())
        rows << list.Fields(0).AsString();
    ASSERT_EQ(rows.size(), 3000);
    EXPECT_EQ(rows.last(), QStringLiteral("00003000"));
    EXPECT_EQ(truth(QStringLiteral("SELECT 번호 FROM 넓은 ORDER BY 1")),
              (QStringList{QStringLiteral("1"), QStringLiteral("2")}));

    // A query left after its first rows: the next statement closes its cursor.
    list.Close();
    list.SQL.Clear();
    list.SQL.Add(QStringLiteral("SELECT 번호 FROM 좁은 ORDER BY 번호 DESC"));
    list.Open();
    EXPECT_EQ(list.Fields(0).AsString(), QStringLiteral("00003000"));
    list.Close();
    const std::size_t before = calls().size();
    other.ParamByName(QStringLiteral("n")).AsString = QStringLiteral("3");
    other.Execute();
    const std::vector<Call> after = calls();
    ASSERT_GT(after.size(), before);
    const Call& ride = after[before];
    EXPECT_EQ(ride.function, 4);
    ASSERT_EQ(ride.closed.size(), 1u);
    EXPECT_NE(ride.closed[0], ride.cursor);
}

// Only calls that go to the server are handed to the window's waiter (each hand-over is a
// thread and a nested event loop): rows already here come straight from the cursor, so a
// long list costs a hand-over per fetch, not per row.
TEST_F(OraStreamTest, OnlyCallsToTheServerAreHandedToTheWaiter) {
    struct CountingWaiter : Waiter {
        void wait(const BlockingCall& call) override {
            ++waits;
            call.work();
        }
        int waits = 0;
    } waiter;
    fill("좁은", 5000, "'M001'");
    auto c = connect();
    TOraSession session;
    session.Server = QStringLiteral("127.0.0.1:%1:ORCL").arg(server_->port());
    session.Username = QStringLiteral("scott");
    session.Password = QStringLiteral("tiger");
    TOraQuery list;
    list.Session = &session;
    list.SQL.Add(QStringLiteral("SELECT 번호, 매장 FROM 좁은 ORDER BY 번호"));
    session.Connect();
    QFile::remove(capture_);
    setWaiter(&waiter);
    int rows = 0;
    for (list.Open(); !list.Eof(); list.Next())
        ++rows;
    setWaiter(nullptr);
    EXPECT_EQ(rows, 5000);
    const std::vector<Call> got = calls();
    ASSERT_GE(countOf(got, 5), 1);
    EXPECT_EQ(waiter.waits, static_cast<int>(got.size()));
}

// A statement run again with the same text runs on its cursor without a new parse, and a
// cursor the server has lost is parsed afresh.
TEST_F(OraStreamTest, AStatementRunAgainReusesItsCursor) {
    fill("좁은", 500, "'M' || (i % 7)");
    auto c = connect({QStringLiteral("--forget-cursors-on"), QStringLiteral("15")});
    const QString query =
        QStringLiteral("SELECT 번호, 매장 FROM 좁은 WHERE 매장 = :m ORDER BY 번호");
    const QString insert = QStringLiteral("INSERT INTO 넓은(번호, 내용) VALUES(:n, :t)");
    for (const char* store : {"M1", "M2", "M3"}) {
        const std::vector<OraBind> binds{{QStringLiteral("m"), QString::fromLatin1(store)}};
        std::size_t held = 0;
        EXPECT_EQ(oraRows(*c, query, {}, &held, binds),
                  truth(QString(query).replace(QStringLiteral(":m"),
                                               QStringLiteral("'%1'").arg(QLatin1String(store)))));
    }
    for (const char* number : {"00000001", "00000002", "00000003"})
        c->execute(insert,
                   {{QStringLiteral("n"), QString::fromLatin1(number)},
                    {QStringLiteral("t"), QStringLiteral("가나")}},
                   false);
    c->commit();
    std::vector<Call> got = calls();
    EXPECT_EQ(countOf(got, 94), 2) << "one parse for each text";
    EXPECT_EQ(countOf(got, 78), 2) << "the query run again, its rows with it";
    EXPECT_EQ(countOf(got, 4), 2) << "the insert run again";
    EXPECT_EQ(truth(QStringLiteral("SELECT 번호, 내용 FROM 넓은 ORDER BY 1")),
              (QStringList{QStringLiteral("00000001|가나"), QStringLiteral("00000002|가나"),
                           QStringLiteral("00000003|가나")}));

    // A longer value than the parse declared room for: parsed again.
    QFile::remove(capture_);
    c->execute(insert,
               {{QStringLiteral("n"), QStringLiteral("00000004")},
                {QStringLiteral("t"), QStringLiteral("가나다라")}},
               false);
    EXPECT_EQ(countOf(calls(), 94), 1);

    // The server forgets its cursors with the rollback: the query's run again fails with
    // ORA-01001 and it is parsed once more, its rows as before.
    c->rollback();
    QFile::remove(capture_);
    const std::vector<OraBind> m1{{QStringLiteral("m"), QStringLiteral("M1")}};
    EXPECT_EQ(oraRows(*c, query, {}, nullptr, m1).size(), 72);
    got = calls();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].function, 78);
    EXPECT_EQ(got[1].function, 94);
    EXPECT_TRUE(c->alive());
}

}  // namespace
