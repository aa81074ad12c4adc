/*
 * Runs the notice and update SQL texts from NoticeSql and UpdateSql against a freshly built demo
 * database through TOraSession and TOraQuery, checking returned rows, affected row counts and the
 * errors that table rules raise. newDemoDatabase creates the schema and demo data in a temp
 * folder; the StatementsTest fixture points a session at it in SetUp and shares one query. Through
 * that query, run executes writes and select returns every row read by readAll. setSql closes the
 * query before replacing its text, and parameters are bound by name as strings. The tests cover a
 * user's whole workflow in one transaction, constraint errors, whole-transaction rollback and two
 * racing sessions.
 */
#include <gtest/gtest.h>

#include <QDate>
#include <memory>

#include "db/DemoData.h"
#include "db/Schema.h"
#include "notices/NoticeStatements.h"
#include "platform/oracle/Ora.h"
#include "support/TestApp.h"
#include "update/UpdateStatements.h"

namespace {

// Default options give demo data with no update source rows, as the workflow test's first step
// expects.
QString newDemoDatabase(const db::DemoDataOptions& options = {}) {
    const QString path = makeTempDir(QStringLiteral("db")) + QStringLiteral("/notices.db");
    db::createSchema(path);
    db::loadDemoData(path, options);
    return path;
}

void setSql(TOraQuery& q, const QStringList& lines) {
    // Close comes first so a query left open by an earlier read can take new text; Clear drops the
    // old lines and each list item becomes one SQL line.
    q.Close();
    q.SQL.Clear();
    for (const QString& line : lines)
        q.SQL.Add(line);
}

// Every row of an open query, columns joined with "|".
QStringList readAll(TOraQuery& q) {
    // Reads from the current row until Eof, so only rows not yet passed are returned; a NULL
    // column shows as an empty field, as in "S0001||".
    QStringList rows;
    while (!q.Eof()) {
        QStringList cols;
        for (int i = 0; i < q.FieldCount(); ++i)
            cols << q.Fields(i).AsString();
        rows << cols.join(QLatin1Char('|'));
        q.Next();
    }
    return rows;
}

// References to the statement strings themselves, so the tests run exactly the text the tool uses.
const QString& kMaxNumber = NoticeSql::NextNumber;
const QString& kInsertNotice = NoticeSql::InsertNotice;
const QString& kInsertTarget = NoticeSql::InsertTarget;
const QString& kDeleteNotice = NoticeSql::DeleteNotice;
const QString& kDeleteTargets = NoticeSql::DeleteTargets;

class StatementsTest : public testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own database file and session; SetUp does not connect, so tests
        // needing a transaction call Connect first.
        session = std::make_unique<TOraSession>();
        session->Server = newDemoDatabase();
        query.Session = session.get();
    }
    // Every value is bound as a string through AsString, including dates such as "20240301".
    void run(const QStringList& lines, const QList<std::pair<QString, QString>>& params) {
        setSql(query, lines);
        for (const auto& [name, value] : params)
            query.ParamByName(name).AsString = value;
        query.Execute();
    }
    QStringList select(const QStringList& lines,
                       const QList<std::pair<QString, QString>>& params = {}) {
        // The query is closed after reading so the next setSql starts from a closed query.
        setSql(query, lines);
        for (const auto& [name, value] : params)
            query.ParamByName(name).AsString = value;
        query.Open();
        const QStringList rows = readAll(query);
        query.Close();
        return rows;
    }
    std::unique_ptr<TOraSession> session;
    TOraQuery query;
};

// The tool's statements, as its windows run them, in the order a user's work runs them.
TEST_F(StatementsTest, EveryStatementOfTheToolRunsVerbatim) {
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    struct Step {
        const char* what;
        QStringList lines;
        QList<std::pair<QString, QString>> params;
        bool reads;
        // Reading steps list every row; writing steps hold one entry, RowsAffected as text.
        QStringList expectedRows;  // reading steps: every row; writing: {rows affected}
    };
    // Order matters: next number gives 00000000 on the empty table and 00000001 after the insert;
    // targets inserted as M0002, M0001, S0001 come back ordered by code; deleting removes 1 notice
    // and 3 targets, and a second delete affects 0.
    const QList<Step> steps = {
        {"update source rows", UpdateSql::SourceRows, {}, true, {}},
        {"server date", {NoticeSql::ServerDate}, {}, true, {today}},
        {"next number, empty table", {kMaxNumber}, {}, true, {"00000000"}},
        {"insert notice",
         {kInsertNotice},
         {{"공지번호", "00000001"},
          {"제목", "첫 공지"},
          {"내용", " 본문\r\n둘째 줄 "},
          {"시작일", "20240301"},
          {"종료일", "20050117"}},
         false,
         {"1"}},
        {"insert target",
         {kInsertTarget},
         {{"매장코드", "M0002"}, {"공지번호", "00000001"}},
         false,
         {"1"}},
        {"insert target",
         {kInsertTarget},
         {{"매장코드", "M0001"}, {"공지번호", "00000001"}},
         false,
         {"1"}},
        {"insert target, partner not a store",
         {kInsertTarget},
         {{"매장코드", "S0001"}, {"공지번호", "00000001"}},
         false,
         {"1"}},
        {"next number", {kMaxNumber}, {}, true, {"00000001"}},
        {"notice list", {NoticeSql::NoticeList}, {}, true, {"00000001|첫 공지|20240301|20050117"}},
        {"notice detail",
         {NoticeSql::Notice},
         {{"공지번호", "00000001"}},
         true,
         {"00000001|첫 공지| 본문\r\n둘째 줄 |20240301|20050117"}},
        {"notice targets",
         {NoticeSql::Targets},
         {{"공지번호", "00000001"}},
         true,
         {"M0001|강남점|M", "M0002|역삼점|M", "S0001||"}},
        {"delete notice", {kDeleteNotice}, {{"공지번호", "00000001"}}, false, {"1"}},
        {"delete targets", {kDeleteTargets}, {{"공지번호", "00000001"}}, false, {"3"}},
        {"delete again matches nothing", {kDeleteNotice}, {{"공지번호", "00000001"}}, false, {"0"}},
        {"all stores", {NoticeSql::Stores}, {}, true, {}},
    };
    // All steps run inside one transaction, committed only after the last one.
    session->Connect();
    session->StartTransaction();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.reads) {
            const QStringList rows = select(step.lines, step.params);
            // Two steps cannot be checked row for row and are matched by name instead.
            if (QLatin1String(step.what) == QLatin1String("server date")) {
                // The day may turn while the test runs.
                const QString now = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
                // Either the date taken before the steps or the date now passes, so a run across
                // midnight still succeeds.
                EXPECT_TRUE(rows == step.expectedRows || rows == QStringList{now})
                    << rows.join(',').toStdString();
            } else if (QLatin1String(step.what) == QLatin1String("all stores")) {
                // The store list must have demoStoreCount rows, start with M0001 and be sorted as
                // strings.
                ASSERT_EQ(rows.size(), db::demoStoreCount());
                EXPECT_EQ(rows.first(), "M0001|행복마트 강남점");
                EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
            } else {
                EXPECT_EQ(rows, step.expectedRows);
            }
        } else {
            run(step.lines, step.params);
            // value(0) is the single expected count; an empty list would give an empty string.
            EXPECT_EQ(QString::number(query.RowsAffected()), step.expectedRows.value(0));
        }
    }
    session->Commit();
}

TEST_F(StatementsTest, UpdateSourceRowsAppearOnlyWhenAsked) {
    db::DemoDataOptions options;
    // With updateLocation set, the source rows query must return exactly one row, the FTP2 code
    // joined to that location.
    options.updateLocation = QStringLiteral("user:pw@127.0.0.1:2121/update");
    TOraSession s;
    s.Server = newDemoDatabase(options);
    TOraQuery q;
    q.Session = &s;
    setSql(q, UpdateSql::SourceRows);
    q.Open();
    EXPECT_EQ(readAll(q), QStringList({"FTP2|user:pw@127.0.0.1:2121/update"}));
}

TEST_F(StatementsTest, TableRulesRefuseWhatTheServerWould) {
    struct Case {
        const char* what;
        QString sql;
        QList<std::pair<QString, QString>> params;
        const char* error;
    };
    // Seeds notice 00000007 so the repeated-number case has a row to clash with.
    run({kInsertNotice}, {{"공지번호", "00000007"}, {"제목", "t"}, {"내용", "b"}});
    // An empty string is expected to bind as NULL; each error text is matched as a substring of
    // the message.
    const Case cases[] = {
        {"empty store code binds NULL",
         kInsertTarget,
         {{"매장코드", ""}, {"공지번호", "00000007"}},
         "NOT NULL constraint failed: 공지사항확인.매장코드"},
        {"repeated notice number",
         kInsertNotice,
         {{"공지번호", "00000007"}, {"제목", "u"}},
         "UNIQUE constraint failed: 공지사항.공지번호"},
        {"empty notice number",
         kInsertNotice,
         {{"공지번호", ""}, {"제목", "u"}},
         "NOT NULL constraint failed: 공지사항.공지번호"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            run({c.sql}, c.params);
            ADD_FAILURE() << "accepted";
        } catch (const EOraError& e) {
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.error))) << e.what();
        }
    }
    // A target row needs its notice by the time the transaction commits.
    session->StartTransaction();
    run({kInsertTarget}, {{"매장코드", "M0001"}, {"공지번호", "99999999"}});
    EXPECT_THROW(session->Commit(), EOraError);
    session->Rollback();
    EXPECT_EQ(select({"SELECT count(*) FROM 공지사항확인"}), QStringList({"0"}));
}

TEST_F(StatementsTest, FailedStatementInTransactionIsRolledBackWhole) {
    session->Connect();
    session->StartTransaction();
    run({kInsertNotice}, {{"공지번호", "00000001"}, {"제목", "t"}, {"내용", "b"}});
    run({kInsertTarget}, {{"매장코드", "M0001"}, {"공지번호", "00000001"}});
    // The third statement fails, and Rollback must discard the two earlier successful inserts as
    // well, leaving both tables empty.
    EXPECT_THROW(run({kInsertTarget}, {{"매장코드", ""}, {"공지번호", "00000001"}}), EOraError);
    session->Rollback();
    EXPECT_EQ(select({"SELECT count(*) FROM 공지사항"}), QStringList({"0"}));
    EXPECT_EQ(select({"SELECT count(*) FROM 공지사항확인"}), QStringList({"0"}));
}

// Two windows on two connections draw the same next number; the later insert loses.
TEST_F(StatementsTest, RacingSessionsCannotShareANoticeNumber) {
    // A second session on the same database file with its own query; both queries have AutoCommit
    // off so each statement stays in the transaction its session started.
    TOraSession other;
    other.Server = session->Server;
    other.AutoCommit = true;
    TOraQuery otherQuery;
    otherQuery.Session = &other;
    otherQuery.AutoCommit = false;
    query.AutoCommit = false;

    // Adds one to the largest number and left-pads to eight digits: "00000000" gives "00000001";
    // text that is not a number reads as 0 and also gives "00000001".
    auto nextNumber = [](TOraQuery& q) {
        setSql(q, {kMaxNumber});
        q.Open();
        const int n = q.FieldByName(QStringLiteral("공지번호")).AsString().toInt() + 1;
        q.Close();
        return QStringLiteral("%1").arg(n, 8, 10, QLatin1Char('0'));
    };
    auto insertNotice = [](TOraQuery& q, const QString& number, const QString& title) {
        setSql(q, {kInsertNotice});
        q.ParamByName(QStringLiteral("공지번호")).AsString = number;
        q.ParamByName(QStringLiteral("제목")).AsString = title;
        q.ParamByName(QStringLiteral("내용")).AsString = QStringLiteral("본문");
        q.Execute();
    };
    session->Connect();
    other.Connect();
    session->StartTransaction();
    other.StartTransaction();
    // Both sessions read before either inserts, so they draw the same number; after the first
    // commits, the second insert must fail on UNIQUE and only the first row remains.
    const QString first = nextNumber(query);
    const QString second = nextNumber(otherQuery);
    ASSERT_EQ(first, second);
    insertNotice(query, first, QStringLiteral("먼저"));
    session->Commit();
    try {
        insertNotice(otherQuery, second, QStringLiteral("나중"));
        FAIL() << "second insert accepted";
    } catch (const EOraError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("UNIQUE"))) << e.what();
    }
    other.Rollback();
    EXPECT_EQ(select({"SELECT 공지번호, 제목 FROM 공지사항"}), QStringList({"00000001|먼저"}));
}

TEST(SchemaTest, CreatingTwiceKeepsRowsAndDemoHasStoresAndOthers) {
    const QString path = newDemoDatabase();
    // Creating the schema again over a filled database must keep its rows: the partner groups
    // still include M with demoStoreCount rows, at least three groups remain, and no FT codes
    // exist in 공통기초코드.
    db::createSchema(path);
    TOraSession s;
    s.Server = path;
    TOraQuery q;
    q.Session = &s;
    setSql(q, {"SELECT 거래처구분, count(*) FROM 공통거래처마스터 GROUP BY 1 ORDER BY 1"});
    q.Open();
    const QStringList rows = readAll(q);
    EXPECT_TRUE(rows.contains(QStringLiteral("M|%1").arg(db::demoStoreCount())));
    EXPECT_GE(db::demoStoreCount(), 24);
    EXPECT_GE(rows.size(), 3);
    setSql(q, {"SELECT count(*) FROM 공통기초코드 WHERE 구분 = 'FT'"});
    q.Open();
    EXPECT_EQ(q.Fields(0).AsString(), "0");
}

}  // namespace
