/*
 * Runs the query component end to end against a fresh database file for each test. The fixture
 * gives every test a session on an empty file, a query bound to it and the 항목 table, and its
 * insert helper binds the three columns through named placeholders. The tests cover on-demand
 * connecting, cursor movement and RecordCount, NULL and empty text, case-blind field names,
 * placeholder parsing, statement changes, server errors, transactions and auto-commit, the default
 * session, and the dual and to_char emulation. The two OraConnect tests at the end build their own
 * sessions and check how the Server text picks a file or a listener. The helpers setSql, exec and
 * scalar each Close the query and rebuild its text before running, so every call starts from a
 * closed query.
 */
#include <gtest/gtest.h>

#include <QDate>
#include <QFileInfo>
#include <memory>

#include "notices/NoticeStatements.h"
#include "platform/oracle/driver/Driver.h"
#include "platform/oracle/OraTestUtil.h"

namespace {

class OraQueryTest : public testing::Test {
protected:
    // The session exists before the query points at it, and creating the table through the query
    // also connects the session, because Execute connects on demand.
    void SetUp() override {
        session = std::make_unique<TOraSession>();
        session->Server = newDatabaseFile(QStringLiteral("ora"));
        query = std::make_unique<TOraQuery>();
        query->Session = session.get();
        exec(*query, QStringLiteral("CREATE TABLE 항목 (번호 TEXT, 이름 TEXT, 비고 TEXT)"));
    }
    // setSql closes the query and resets its text, so the three placeholders are parsed again and
    // start empty; each one must be set before Execute or its column stays empty.
    void insert(const QString& no, const QString& name, const QString& note) {
        setSql(*query, {QStringLiteral("INSERT INTO 항목 (번호, 이름, 비고)"),
                        QStringLiteral("VALUES (:번호, :이름, :비고)")});
        query->ParamByName(QStringLiteral("번호")).AsString = no;
        query->ParamByName(QStringLiteral("이름")).AsString = name;
        query->ParamByName(QStringLiteral("비고")).AsString = note;
        query->Execute();
    }
    // Members are destroyed in reverse order, so the query, which holds a raw pointer to this
    // session, goes first.
    std::unique_ptr<TOraSession> session;
    std::unique_ptr<TOraQuery> query;
};

TEST_F(OraQueryTest, OpenConnectsFirstAndStandsOnFirstRow) {
    // Disconnecting first lets the first insert show that Execute connects by itself.
    session->Disconnect();
    ASSERT_FALSE(session->Connected());
    insert("1", "가", "x");  // Execute connects
    EXPECT_TRUE(session->Connected());
    insert("2", "나", "y");
    insert("3", "다", "z");
    // Disconnecting again makes Open do the reconnecting.
    session->Disconnect();

    // The second column is found by its alias 별칭, not by its column name 이름.
    setSql(*query, {QStringLiteral("SELECT 번호, 이름 별칭 FROM 항목 ORDER BY 번호")});
    query->Open();
    EXPECT_TRUE(session->Connected());
    EXPECT_TRUE(query->Active());
    ASSERT_FALSE(query->Eof());
    // RecordCount counts the rows fetched so far: 1 right after Open, and 3 only once Next has
    // walked past the last row.
    EXPECT_EQ(query->RecordCount(), 1);
    EXPECT_EQ(query->FieldByName(QStringLiteral("번호")).AsString(), "1");
    EXPECT_EQ(query->FieldByName(QStringLiteral("별칭")).AsString(), "가");
    QStringList seen;
    while (!query->Eof()) {
        seen << query->FieldByName(QStringLiteral("별칭")).AsString();
        query->Next();
    }
    EXPECT_EQ(seen, QStringList({"가", "나", "다"}));
    EXPECT_EQ(query->RecordCount(), 3);
    query->Next();  // past the end stays at the end
    EXPECT_TRUE(query->Eof());
    EXPECT_EQ(query->RecordCount(), 3);
    // Past the end a field reads as empty text instead of throwing.
    EXPECT_EQ(query->FieldByName(QStringLiteral("번호")).AsString(), "");
}

TEST_F(OraQueryTest, EmptyResultIsEofAtOnceWithFieldsReadingEmpty) {
    setSql(*query, {QStringLiteral("SELECT 번호, 이름 FROM 항목")});
    query->Open();
    EXPECT_TRUE(query->Eof());
    EXPECT_EQ(query->RecordCount(), 0);
    EXPECT_EQ(query->FieldByName(QStringLiteral("이름")).AsString(), "");
    // An unknown field name throws even when there is no row to read.
    EXPECT_THROW(query->FieldByName(QStringLiteral("없는열")), EDatabaseError);
}

TEST_F(OraQueryTest, NullReadsAsEmptyTextAndEmptyTextBindsNull) {
    // An empty name is bound as NULL, so the column reads back as empty text with IsNull true, and
    // the count of NULL names comes to 1.
    insert("1", "", "비고");
    setSql(*query, {QStringLiteral("SELECT 번호, 이름, 비고, NULL 빈값 FROM 항목")});
    query->Open();
    EXPECT_EQ(query->FieldByName(QStringLiteral("이름")).AsString(), "");
    EXPECT_TRUE(query->FieldByName(QStringLiteral("이름")).IsNull());
    EXPECT_TRUE(query->FieldByName(QStringLiteral("빈값")).IsNull());
    EXPECT_FALSE(query->FieldByName(QStringLiteral("비고")).IsNull());
    EXPECT_EQ(scalar(*query, QStringLiteral("SELECT count(*) FROM 항목 WHERE 이름 IS NULL")), "1");
}

TEST_F(OraQueryTest, FieldNamesIgnoreCase) {
    // The unquoted Code and the quoted "MixedName" are both matched regardless of the caller's
    // case.
    setSql(*query, {QStringLiteral("SELECT 'a' Code, 'b' \"MixedName\" FROM dual")});
    query->Open();
    EXPECT_EQ(query->FieldByName(QStringLiteral("CODE")).AsString(), "a");
    EXPECT_EQ(query->FieldByName(QStringLiteral("mixedname")).AsString(), "b");
}

TEST_F(OraQueryTest, HostileValuesAreStoredVerbatim) {
    // Quotes, statement separators, comment marks, placeholder-like text and trailing whitespace
    // all travel as bound values, so none of them is read as SQL; the second value's ":번호" must
    // not become a parameter.
    const QStringList values = {
        QStringLiteral("'); DROP TABLE 항목; --"),
        QStringLiteral("a'b\"c;d :번호 /* x */"),
        QStringLiteral("SELECT * FROM 항목 WHERE 1=1 OR ''=''"),
        QStringLiteral("줄1\r\n줄2\t끝  "),
    };
    for (int i = 0; i < values.size(); ++i)
        insert(QString::number(i), values[i], QString());
    setSql(*query, {QStringLiteral("SELECT 이름 FROM 항목 ORDER BY 번호")});
    query->Open();
    for (const QString& v : values) {
        ASSERT_FALSE(query->Eof());
        EXPECT_EQ(query->FieldByName(QStringLiteral("이름")).AsString(), v);
        query->Next();
    }
    EXPECT_TRUE(query->Eof());
}

TEST_F(OraQueryTest, PlaceholdersAreParsedFromTheText) {
    struct Case {
        QString sql;
        QStringList names;
    };
    // Quoted text, quoted identifiers and both comment styles hide colons; :A and :a are one
    // parameter kept in its first spelling; names may hold _ and $; a doubled quote does not end a
    // string.
    const Case cases[] = {
        {"INSERT INTO t VALUES (:공지번호, :제목)", {"공지번호", "제목"}},
        {"SELECT ':따옴표' a, \":식별\" FROM t WHERE x = :x -- :주석\n", {"x"}},
        {"SELECT 1 FROM t WHERE a = :A AND b = :a /* :c */ AND d=:d_1$", {"A", "d_1$"}},
        {"SELECT 'it''s :no' FROM t", {}},
    };
    // This query has no session, so parsing the text needs no connection.
    TOraQuery q;
    for (const Case& c : cases) {
        setSql(q, {c.sql});
        QStringList names;
        for (int i = 0; i < q.ParamCount(); ++i)
            names << q.ParamName(i);
        EXPECT_EQ(names, c.names) << c.sql.toStdString();
    }
    EXPECT_THROW(q.ParamByName(QStringLiteral("없음")), EDatabaseError);
}

TEST_F(OraQueryTest, ChangingTheStatementReparsesAndReprepares) {
    insert("1", "가", "x");
    insert("2", "나", "y");
    const QString byNo = QStringLiteral("SELECT 이름 FROM 항목 WHERE 번호 = :번호");
    for (const auto& [no, name] :
         {std::pair{"1", "가"}, std::pair{"2", "나"}, std::pair{"1", "가"}}) {
        // Setting the same text again still runs it with the new value each time, and the result
        // follows the parameter: row 1, then 2, then 1 again.
        setSql(*query, {byNo});
        query->ParamByName(QStringLiteral("번호")).AsString = no;
        query->Open();
        EXPECT_EQ(query->FieldByName(QStringLiteral("이름")).AsString(), name);
    }
    setSql(*query, {QStringLiteral("SELECT 번호 FROM 항목 WHERE 비고 = :비고")});
    // A new statement drops the old parameters, so 번호 is unknown now.
    EXPECT_THROW(query->ParamByName(QStringLiteral("번호")), EDatabaseError);
    EXPECT_EQ(query->ParamByName(QStringLiteral("비고")).AsString, "");  // starts empty
    query->ParamByName(QStringLiteral("비고")).AsString = "y";
    query->Open();
    EXPECT_EQ(query->FieldByName(QStringLiteral("번호")).AsString(), "2");
    // Adding a line to an open query's text is seen by the next run.
    query->Close();
    // The added line requires 번호 = '1' on top of 비고 = 'y', which only row 2 has, so the rerun
    // finds no row.
    query->SQL.Add(QStringLiteral("AND 번호 = '1'"));
    query->Open();
    EXPECT_TRUE(query->Eof());
}

TEST_F(OraQueryTest, ErrorsCarryTheServerText) {
    setSql(*query, {QStringLiteral("SELECT * FROM 없는표")});
    try {
        query->Open();
        FAIL() << "no error";
    } catch (const EOraError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("no such table: 없는표"))) << e.what();
    }
    // A failed Open leaves the query inactive.
    EXPECT_FALSE(query->Active());
    exec(*query, QStringLiteral("CREATE TABLE 유일 (k TEXT PRIMARY KEY)"));
    exec(*query, QStringLiteral("INSERT INTO 유일 VALUES ('a')"));
    try {
        exec(*query, QStringLiteral("INSERT INTO 유일 VALUES ('a')"));
        FAIL() << "no error";
    } catch (const EOraError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("UNIQUE constraint failed"))) << e.what();
        EXPECT_NE(e.ErrorCode(), 0);
    }
    // Two statements in one text are refused with a server error.
    EXPECT_THROW(exec(*query, QStringLiteral("SELECT 1; SELECT 2")), EOraError);
}

TEST_F(OraQueryTest, TransactionConnectsFirstAndAllowsOnlyOne) {
    // The transaction start connects as Open does; an unreachable database says why.
    const QString server = session->Server;
    session->Disconnect();
    // A file that does not exist makes the implicit connect fail, leaving the session neither
    // connected nor in a transaction.
    session->Server = server + QStringLiteral(".missing");
    EXPECT_THROW(session->StartTransaction(), EOraError);
    EXPECT_FALSE(session->Connected());
    EXPECT_FALSE(session->InTransaction());
    session->Server = server;
    session->StartTransaction();
    EXPECT_TRUE(session->Connected());
    EXPECT_TRUE(session->InTransaction());
    // A second start while one is open is refused as a generic database error, not a server one.
    EXPECT_THROW(session->StartTransaction(), EDatabaseError);
    session->Commit();
    EXPECT_FALSE(session->InTransaction());
    session->StartTransaction();
    session->Rollback();
    EXPECT_FALSE(session->InTransaction());
}

TEST_F(OraQueryTest, RolledBackTransactionLeavesNothing) {
    session->Connect();
    session->StartTransaction();
    insert("1", "가", "");
    insert("2", "나", "");
    // Inside the transaction the same session sees its own uncommitted rows.
    EXPECT_EQ(scalar(*query, QStringLiteral("SELECT count(*) FROM 항목")), "2");  // sees own work
    session->Rollback();
    EXPECT_EQ(scalar(*query, QStringLiteral("SELECT count(*) FROM 항목")), "0");

    session->StartTransaction();
    insert("3", "다", "");
    session->Commit();
    // A separate session sees only committed work, so 다 is the only row it finds.
    TOraSession other;
    other.Server = session->Server;
    TOraQuery q;
    q.Session = &other;
    EXPECT_EQ(scalar(q, QStringLiteral("SELECT 이름 FROM 항목")), "다");
}

TEST_F(OraQueryTest, AutoCommitNeedsSessionAndQueryOutsideTransactions) {
    struct Case {
        bool sessionAutoCommit, queryAutoCommit, explicitTransaction, committedAtOnce;
    };
    // Only the first case commits at once: it needs AutoCommit on both the session and the query
    // and no explicit transaction.
    const Case cases[] = {
        {true, true, false, true},    {true, false, false, false}, {false, true, false, false},
        {false, false, false, false}, {true, true, true, false},
    };
    // The watcher is a second session, so it sees a row only once it is committed.
    TOraSession watcher;
    watcher.Server = session->Server;
    TOraQuery look;
    look.Session = &watcher;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        session->AutoCommit = c.sessionAutoCommit;
        query->AutoCommit = c.queryAutoCommit;
        session->Connect();
        if (c.explicitTransaction)
            session->StartTransaction();
        // The key counts up, so each case writes a fresh row and counts only that row.
        insert(QString::number(++n), "x", "");
        const QString seen =
            scalar(look, QStringLiteral("SELECT count(*) FROM 항목 WHERE 번호 = '%1'").arg(n));
        EXPECT_EQ(seen, c.committedAtOnce ? "1" : "0");
        // After the rollback, rows that were committed at once survive and the rest are gone, so
        // the count before and after must match.
        session->Rollback();
        const QString after =
            scalar(look, QStringLiteral("SELECT count(*) FROM 항목 WHERE 번호 = '%1'").arg(n));
        EXPECT_EQ(after, c.committedAtOnce ? "1" : "0");
    }
}

TEST_F(OraQueryTest, QueryWithoutSessionUsesTheFirstLiveSession) {
    // The fixture's session is the first one alive in this test.
    EXPECT_EQ(TOraSession::DefaultSession(), session.get());
    auto second = std::make_unique<TOraSession>();
    EXPECT_EQ(TOraSession::DefaultSession(), session.get());
    TOraQuery q;
    // A query with no Session runs on the default session and connects it.
    exec(q, QStringLiteral("INSERT INTO 항목 (번호) VALUES ('9')"));
    EXPECT_TRUE(session->Connected());
    // The query goes before the session it points at; once the first session is destroyed, the
    // default moves to the next live one.
    query.reset();
    session.reset();
    EXPECT_EQ(TOraSession::DefaultSession(), second.get());
}

TEST_F(OraQueryTest, DisconnectClosesOpenQueries) {
    insert("1", "가", "");
    setSql(*query, {QStringLiteral("SELECT * FROM 항목")});
    query->Open();
    ASSERT_TRUE(query->Active());
    // Destroying a session closes the queries still open on it.
    session.reset();  // destroying the session with the query still open
    EXPECT_FALSE(query->Active());
    EXPECT_TRUE(query->Eof());
}

TEST_F(OraQueryTest, ServerDateFromDualAndToChar) {
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    setSql(*query, {NoticeSql::ServerDate});  // as the main window asks for it
    query->Open();
    const QString got = query->FieldByName(QStringLiteral("일자")).AsString();
    // Either today or yesterday is accepted for the server date.
    EXPECT_TRUE(got == today ||
                got == QDate::currentDate().addDays(-1).toString(QStringLiteral("yyyy-MM-dd")))
        << got.toStdString();
    EXPECT_EQ(scalar(*query, QStringLiteral("SELECT DUMMY FROM dual")), "X");

    struct Case {
        const char* expr;
        const char* expected;
    };
    // In these formats hh is a 12-hour clock, so 14 prints as 02; double-quoted text in a format
    // is copied as it stands; to_char with no format gives the number as text; NULL gives empty
    // text; nvl substitutes only for NULL.
    const Case cases[] = {
        {"to_char('2024-03-05 14:07:09', 'YYYYMMDD')", "20240305"},
        {"to_char('2024-03-05 14:07:09', 'yyyy/mm/dd hh24:mi:ss')", "2024/03/05 14:07:09"},
        {"to_char('2024-03-05 14:07:09', 'yy.mm.dd hh:mi')", "24.03.05 02:07"},
        {"to_char('2024-03-05', 'yyyy\"년\"mm\"월\"')", "2024년03월"},
        {"to_char(42)", "42"},
        {"to_char(NULL, 'yyyy')", ""},
        {"nvl(NULL, '00000000')", "00000000"},
        {"nvl('00000041', '00000000')", "00000041"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            scalar(*query, QStringLiteral("SELECT %1 FROM dual").arg(QString::fromUtf8(c.expr))),
            QString::fromUtf8(c.expected))
            << c.expr;
    }
    // Text that is not a date cannot be formatted as one and raises a server error.
    EXPECT_THROW(scalar(*query, QStringLiteral("SELECT to_char('x', 'yyyy') FROM dual")),
                 EOraError);
}

TEST(OraConnectTest, MissingFileIsRefusedAndNotCreated) {
    // The database file is never created, so connecting must fail instead of making a new, empty
    // database.
    const QString path = makeTempDir(QStringLiteral("missing")) + QStringLiteral("/none.db");
    TOraSession s;
    s.Server = path;
    try {
        s.Connect();
        FAIL() << "connected";
    } catch (const EOraError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("does not exist"))) << e.what();
    }
    EXPECT_FALSE(s.Connected());
    EXPECT_FALSE(QFileInfo::exists(path));
    // A query on a refused session fails on Open as well.
    TOraQuery q;
    q.Session = &s;
    setSql(q, {QStringLiteral("SELECT 1 FROM dual")});
    EXPECT_THROW(q.Open(), EOraError);
}

TEST(OraConnectTest, ListenerAddressesSelectTheNetworkDriver) {
    struct Case {
        const char* server;
        bool listener;
        const char* host;
        int port;
        const char* sid;
        const char* service;
        bool tls = false;
    };
    const Case cases[] = {
        {"localhost:1521:orcl", true, "localhost", 1521, "orcl", ""},
        {"db.example.com:1522/SALES", true, "db.example.com", 1522, "", "SALES"},
        {"//10.0.0.5:1521/svc", true, "10.0.0.5", 1521, "", "svc"},
        {"tcp://10.0.0.5:1521/svc", true, "10.0.0.5", 1521, "", "svc"},
        {"tcps://db.example.com:2484/SALES", true, "db.example.com", 2484, "", "SALES", true},
        {" TCPS://10.0.0.5:2484:ORCL", true, "10.0.0.5", 2484, "ORCL", "", true},
        {"tcps:/10.0.0.5:2484/svc", false, "", 0, "", ""},
        {"https://10.0.0.5:2484/svc", false, "", 0, "", ""},
        {"C:/data/notices.db", false, "", 0, "", ""},
        {"/tmp/notices.db", false, "", 0, "", ""},
        {"notices.db", false, "", 0, "", ""},
    };
    for (const Case& c : cases) {
        OraServerAddress a;
        ASSERT_EQ(parseOraServerAddress(QString::fromUtf8(c.server), a), c.listener) << c.server;
        if (!c.listener)
            continue;
        EXPECT_EQ(a.host, c.host);
        EXPECT_EQ(a.port, c.port);
        EXPECT_EQ(a.sid, c.sid);
        EXPECT_EQ(a.serviceName, c.service);
        EXPECT_EQ(a.tls, c.tls) << c.server;
    }
    TOraSession s;
    // When nothing listens at this address, the connect fails with the no-listener number.
    s.Server = QStringLiteral("localhost:1521:orcl");
    try {
        s.Connect();
        FAIL() << "connected";
    } catch (const EOraError& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("ORA-12541: "))) << e.what();
    }
    s.Server.clear();
    // An empty Server is refused too.
    EXPECT_THROW(s.Connect(), EOraError);
}

}  // namespace
