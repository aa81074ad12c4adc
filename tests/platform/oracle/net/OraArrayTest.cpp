#include <gtest/gtest.h>

#include "ArrayFixture.h"
#include "WireOptions.h"
#include "platform/oracle/Ora.h"
#include "platform/oracle/net/OraRequests.h"
#include "platform/oracle/net/OraWireSession.h"
#include "support/FaultServer.h"

// Array execution through the query component, on the embedded driver and over the wire to
// the scripted server running the same SQLite file: rows land in list order, one execute
// call carries a whole list, and a failing row leaves nothing written once rolled back.
namespace {

void setSql(TOraQuery& q, const QString& sql) {
    q.Close();
    q.SQL.Clear();
    q.SQL.Add(sql);
}

// The texts of one column of the rows, as SetItemAsString takes them.
void fill(TOraQuery& q, const std::vector<ArrayRow>& rows) {
    q.SetArrayLength(static_cast<int>(rows.size()));
    TOraParam& no = q.ParamByName(QStringLiteral("순번"));
    TOraParam& store = q.ParamByName(QStringLiteral("매장코드"));
    TOraParam& notice = q.ParamByName(QStringLiteral("공지번호"));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int row = static_cast<int>(i);
        no.SetItemAsString(row, rows[i].no);
        store.SetItemAsString(row, rows[i].store);
        notice.SetItemAsString(row, rows[i].notice);
    }
}

// Each test runs once on the embedded driver and once over the wire.
class QueryArray : public ArrayFixture, public ::testing::WithParamInterface<const char*> {
protected:
    bool wire() const { return QLatin1String(GetParam()) == QLatin1String("wire"); }
    void SetUp() override {
        ArrayFixture::SetUp();
        session_ = std::make_unique<TOraSession>();
        session_->Server = wire() ? startServer() : db_;
        session_->Username = QStringLiteral("scott");
        session_->Password = QStringLiteral("tiger");
        query_.Session = session_.get();
    }
    void TearDown() override {
        query_.Close();
        session_.reset();
        ArrayFixture::TearDown();
    }
    std::unique_ptr<TOraSession> session_;
    TOraQuery query_;
};
INSTANTIATE_TEST_SUITE_P(Drivers, QueryArray, ::testing::Values("embedded", "wire"));

TEST_P(QueryArray, RowsLandInListOrderWithBlanksAsNullInOneExecution) {
    std::vector<ArrayRow> rows = scriptRows(1, 2000);
    // Text that must stay text, and a value past the longest string the server takes.
    rows[5].store = QStringLiteral("'); DROP TABLE 배열; --");
    rows[6].store = QStringLiteral("줄1\r\n줄2 :순번 끝  ");
    rows[7].store = QString(1500, QChar(0xAC00)) + QStringLiteral("끝");
    query_.AutoCommit = false;
    session_->StartTransaction();
    setSql(query_, QString::fromUtf8(kArrayInsert));
    fill(query_, rows);
    query_.Execute();
    EXPECT_EQ(query_.RowsAffected(), 2000);
    // The rows served that Execute only: setting the same statement again runs it once.
    EXPECT_EQ(query_.ArrayLength(), 0);
    session_->Commit();
    EXPECT_EQ(embeddedRows(QString::fromUtf8(kArraySelect)), shown(rows));
    if (wire()) {
        EXPECT_EQ(callsHolding(QStringLiteral("INSERT INTO 배열")), 1);
    }

    // Changing the statement ends array execution too.
    setSql(query_, QString::fromUtf8(kArrayInsert));
    query_.SetArrayLength(3);
    setSql(query_, QStringLiteral("DELETE FROM 배열 WHERE 순번 = :순번"));
    EXPECT_EQ(query_.ArrayLength(), 0);
    query_.ParamByName(QStringLiteral("순번")).AsString = rows[0].no;
    query_.Execute();
    EXPECT_EQ(query_.RowsAffected(), 1);
}

TEST_P(QueryArray, MisuseIsRefusedBeforeTheServerIsAsked) {
    setSql(query_, QString::fromUtf8(kArrayInsert));
    query_.SetArrayLength(2);
    EXPECT_THROW(query_.ParamByName(QStringLiteral("순번")).SetItemAsString(2, QStringLiteral("x")),
                 EDatabaseError);
    EXPECT_THROW(query_.ParamByName(QStringLiteral("순번")).ItemAsString(-1), EDatabaseError);
    EXPECT_THROW(query_.SetArrayLength(-1), EDatabaseError);
    setSql(query_, QString::fromUtf8(kArraySelect));
    query_.SetArrayLength(3);
    EXPECT_THROW(query_.Open(), EDatabaseError);
    EXPECT_THROW(query_.Execute(), EDatabaseError);
    EXPECT_TRUE(embeddedRows(QString::fromUtf8(kArraySelect)).isEmpty());
}

// A registration's writes: the notice, then its target rows as one array. Whichever row
// fails, the rollback leaves the database as it was: the notice registered before, with its
// targets, and nothing of the new one.
struct FailingRow {
    const char* name;
    int row;  // of five; its store code is blank, which the target table refuses
};
class ArrayRollback : public ArrayFixture,
                      public ::testing::WithParamInterface<std::tuple<const char*, FailingRow>> {};

TEST_P(ArrayRollback, LeavesNothingWritten) {
    const bool wire = QLatin1String(std::get<0>(GetParam())) == QLatin1String("wire");
    const FailingRow failing = std::get<1>(GetParam());
    for (const char* sql : {
             "CREATE TABLE 공지사항(공지번호 TEXT PRIMARY KEY, 제목 TEXT)",
             "CREATE TABLE 공지사항확인(매장코드 TEXT NOT NULL CHECK (매장코드 <> ''), "
             "공지번호 TEXT NOT NULL)",
             "INSERT INTO 공지사항 VALUES('00000001', '먼저')",
             "INSERT INTO 공지사항확인 VALUES('S001', '00000001'), ('S002', '00000001')",
         })
        embeddedExec(QString::fromUtf8(sql));
    const QStringList noticesBefore = embeddedRows(QStringLiteral("SELECT * FROM 공지사항"));
    const QStringList targetsBefore =
        embeddedRows(QStringLiteral("SELECT * FROM 공지사항확인 ORDER BY 1"));

    TOraSession session;
    session.Server = wire ? startServer() : db_;
    session.Username = QStringLiteral("scott");
    session.Password = QStringLiteral("tiger");
    TOraQuery q;
    q.Session = &session;
    q.AutoCommit = false;
    session.StartTransaction();
    setSql(q, QStringLiteral("INSERT INTO 공지사항(공지번호, 제목) VALUES(:공지번호, :제목)"));
    q.ParamByName(QStringLiteral("공지번호")).AsString = QStringLiteral("00000002");
    q.ParamByName(QStringLiteral("제목")).AsString = QStringLiteral("새 공지");
    q.Execute();
    setSql(q, QStringLiteral(
                  "INSERT INTO 공지사항확인(매장코드, 공지번호) VALUES(:매장코드, :공지번호)"));
    q.SetArrayLength(5);
    for (int row = 0; row < 5; ++row) {
        q.ParamByName(QStringLiteral("매장코드"))
            .SetItemAsString(row,
                             row == failing.row ? QString() : QStringLiteral("S%1").arg(row + 10));
        q.ParamByName(QStringLiteral("공지번호")).SetItemAsString(row, QStringLiteral("00000002"));
    }
    EXPECT_THROW(q.Execute(), EOraError);
    session.Rollback();

    EXPECT_EQ(embeddedRows(QStringLiteral("SELECT * FROM 공지사항")), noticesBefore);
    EXPECT_EQ(embeddedRows(QStringLiteral("SELECT * FROM 공지사항확인 ORDER BY 1")), targetsBefore);
    // The session goes on: the same list without the blank row goes in.
    session.StartTransaction();
    q.SetArrayLength(1);
    q.ParamByName(QStringLiteral("매장코드")).SetItemAsString(0, QStringLiteral("S099"));
    q.ParamByName(QStringLiteral("공지번호")).SetItemAsString(0, QStringLiteral("00000001"));
    q.Execute();
    session.Commit();
    EXPECT_EQ(embeddedRows(QStringLiteral("SELECT count(*) FROM 공지사항확인")),
              QStringList{QStringLiteral("3")});
}

INSTANTIATE_TEST_SUITE_P(FailingRows, ArrayRollback,
                         ::testing::Combine(::testing::Values("embedded", "wire"),
                                            ::testing::Values(FailingRow{"first", 0},
                                                              FailingRow{"middle", 2},
                                                              FailingRow{"last", 4})),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) + "_" +
                                    std::get<1>(info.param).name;
                         });

// Outside a transaction, with the query's commit asked for, a failing row takes the whole
// call back by itself: nothing stays pending, nothing is committed.
TEST_P(QueryArray, AFailingRowOutsideATransactionLeavesNothingPending) {
    std::vector<ArrayRow> rows = scriptRows(1, 5);
    rows[3].no = rows[0].no;  // the key again
    setSql(query_, QString::fromUtf8(kArrayInsert));
    fill(query_, rows);
    EXPECT_THROW(query_.Execute(), EOraError);
    EXPECT_FALSE(session_->connection().inTransaction());
    session_->Rollback();
    EXPECT_TRUE(embeddedRows(QString::fromUtf8(kArraySelect)).isEmpty());

    // The same without the repeated key goes in and is committed by itself.
    rows = scriptRows(1, 5);
    fill(query_, rows);
    query_.Execute();
    EXPECT_FALSE(session_->connection().inTransaction());
    EXPECT_EQ(embeddedRows(QString::fromUtf8(kArraySelect)), shown(rows));
}

// Outside a transaction with the commit asked for, a failed array execution leaves no
// transaction behind, whichever row fails and also when the line is lost on the way: the
// session is in none, the next statement runs, and the table holds what it held before.
struct ArrayFailure {
    const char* name;
    int repeatedKey;  // the row of five that repeats a stored key; -1: the line is lost
};
void PrintTo(const ArrayFailure& failure, std::ostream* os) {
    *os << failure.name;
}
class FailedCommittedArray : public ArrayFixture,
                             public ::testing::WithParamInterface<ArrayFailure> {};

TEST_P(FailedCommittedArray, LeavesNoTransactionAndTheNextStatementRuns) {
    const ArrayFailure failure = GetParam();
    const std::vector<ArrayRow> stored = scriptRows(1, 1);
    embedded_->executeArray(QString::fromUtf8(kArrayInsert), columnsOf(stored), 1, true);
    FaultServer line({QStringLiteral("--db"), db_});
    ASSERT_NE(line.port(), 0) << "the scripted Oracle server did not start";
    TOraSession session;
    session.Server = line.address();
    session.Username = QStringLiteral("scott");
    session.Password = QStringLiteral("tiger");
    TOraQuery q;
    q.Session = &session;

    std::vector<ArrayRow> rows = scriptRows(2, 5);
    if (failure.repeatedKey >= 0)
        rows[static_cast<std::size_t>(failure.repeatedKey)].no = stored[0].no;
    else  // the server runs the rows; half its answer comes, then the line is closed
        ASSERT_TRUE(line.arm(QStringLiteral("half-close"), QStringLiteral("execute")));
    setSql(q, QString::fromUtf8(kArrayInsert));
    fill(q, rows);
    EXPECT_THROW(q.Execute(), EOraError);
    EXPECT_FALSE(session.InTransaction());

    setSql(q, QString::fromUtf8(kArraySelect));
    ASSERT_NO_THROW(q.Open());
    QStringList read;
    for (; !q.Eof(); q.Next()) {
        read << QStringList{q.FieldByName(QStringLiteral("순번")).AsString(),
                            q.FieldByName(QStringLiteral("매장코드")).AsString(),
                            q.FieldByName(QStringLiteral("공지번호")).AsString()}
                    .join(QLatin1Char('|'));
    }
    q.Close();
    EXPECT_EQ(read, shown(stored));
    EXPECT_EQ(embeddedRows(QString::fromUtf8(kArraySelect)), shown(stored));
    EXPECT_FALSE(session.InTransaction());
    EXPECT_FALSE(session.connection().inTransaction());
}

INSTANTIATE_TEST_SUITE_P(Failures, FailedCommittedArray,
                         ::testing::Values(ArrayFailure{"first_row", 0},
                                           ArrayFailure{"middle_row", 2},
                                           ArrayFailure{"last_row", 4},
                                           ArrayFailure{"line_lost", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A list too long for one execute call goes in several, each within the packet budget, and
// still lands whole and in order.
TEST_F(ArrayFixture, ALongListTakesAFewExecutionsBoundedByThePacketSize) {
    std::vector<ArrayRow> rows = scriptRows(1, 20000);
    for (ArrayRow& r : rows)
        r.store = QStringLiteral("%1 매장 이름이 조금 긴 편입니다").arg(r.no);
    OraWireSession session;
    const QString address = startServer();
    Q_UNUSED(address);
    session.open(optionsFor(server_->port()), QStringLiteral("scott"), "tiger");
    const std::vector<OraBindColumn> columns = columnsOf(rows);
    EXPECT_EQ(session.executeArray(QString::fromUtf8(kArrayInsert), columns, rows.size()), 20000u);
    session.commit();
    EXPECT_EQ(embeddedRows(QString::fromUtf8(kArraySelect)), shown(rows));

    const int calls = callsHolding(QStringLiteral("INSERT INTO 배열"));
    EXPECT_GT(calls, 1);
    EXPECT_LE(calls, 8);
    QFile f(capture_);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.contains(QStringLiteral("INSERT INTO 배열").toUtf8().toHex())) {
            EXPECT_LE(line.size() / 2, 32 * 8192 + 1024);
        }
    }
}

TEST(OraArrayEncoding, RowsPerExecutionKeepToTheBudgetAndTakeAtLeastOne) {
    const TtcBindValues small(100, QByteArray("M0001"));  // 6 bytes each
    const TtcBindValues huge(3, QByteArray(10000, 'x'));
    const std::vector<const TtcBindValues*> one{&small};
    EXPECT_EQ(ttcArrayRowBytes(one, 0), 7u);
    EXPECT_EQ(ttcArrayRowsThatFit(one, 0, 100, 70), 10u);
    EXPECT_EQ(ttcArrayRowsThatFit(one, 95, 100, 70), 5u);
    EXPECT_EQ(ttcArrayRowsThatFit(one, 0, 100, 1), 1u);
    const std::vector<const TtcBindValues*> big{&huge};
    EXPECT_EQ(ttcArrayRowsThatFit(big, 0, 3, 15000), 1u);
    const TtcBindValues many(ttc::kMaxArrayRows + 10, std::nullopt);
    const std::vector<const TtcBindValues*> nulls{&many};
    EXPECT_EQ(ttcArrayRowsThatFit(nulls, 0, many.size(), 1 << 30), ttc::kMaxArrayRows);
}

}  // namespace
