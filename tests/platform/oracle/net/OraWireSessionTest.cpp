#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "IndependentClients.h"
#include "PacketLayout.h"
#include "WireOptions.h"
#include "notices/NoticeStatements.h"
#include "platform/oracle/SqliteDriver.h"
#include "platform/oracle/driver/OraError.h"
#include "platform/oracle/net/OraReplies.h"
#include "platform/oracle/net/OraRequests.h"
#include "platform/oracle/net/OraWireSession.h"
#include "platform/oracle/net/TtcBuffer.h"
#include "support/OraRows.h"
#include "support/OracleServer.h"
#include "support/TestApp.h"

// Statements over the wire against the scripted server running them on an SQLite file;
// what landed is read back through the embedded driver on the same file.
namespace {

// The scripted server on an SQLite file, optionally recording what it receives.
QStringList wireArgs(const QString& db, const QString& capture = {},
                     const QStringList& extra = {}) {
    QStringList args{QStringLiteral("--db"), db};
    args << extra;
    if (!capture.isEmpty())
        args << QStringLiteral("--capture") << capture;
    return args;
}

OraBind bind(const char* name, const QString& value, bool isNull = false) {
    return OraBind{QString::fromUtf8(name), value, isNull};
}

class OraExecuteTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = makeTempDir(QStringLiteral("ora_execute"));
        db_ = dir_ + QStringLiteral("/notices.db");
        QFile f(db_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        embedded_ = openSqliteConnection(db_);
        for (const char* sql :
             {"CREATE TABLE 공지사항(공지번호 TEXT PRIMARY KEY, 제목 TEXT, 내용 TEXT, 시작일 TEXT)",
              "CREATE TABLE 수치(이름 TEXT, 값 NUMBER)"})
            embedded_->execute(QString::fromUtf8(sql), {}, true);
    }

    // The rows a query returns on the embedded driver, one text line per row.
    QStringList embeddedRows(const QString& sql) {
        return oraRows(*embedded_, sql, QStringLiteral("<null>"));
    }

    static QStringList wireRows(const OraWireResult& result) {
        QStringList out;
        for (const auto& values : result.rows) {
            QStringList row;
            for (const OraWireValue& v : values)
                row << v.value_or(QStringLiteral("<null>"));
            out << row.join(QLatin1Char('|'));
        }
        return out;
    }

    QString dir_;
    QString db_;
    std::unique_ptr<OraConnection> embedded_;
};

// The same calls against servers playing 19c (field version 13), 21c (16) and 12.1 (7):
// their execute calls, descriptions and end-of-call blocks differ, and the session must
// follow the version it agreed on.
class OraExecuteLayoutTest : public OraExecuteTest,
                             public ::testing::WithParamInterface<const char*> {
protected:
    QStringList serverArgs() {
        return wireArgs(db_, {}, {QStringLiteral("--field-version"), QLatin1String(GetParam())});
    }
};
INSTANTIATE_TEST_SUITE_P(FieldVersions, OraExecuteLayoutTest, ::testing::Values("13", "16", "7"));

TEST_P(OraExecuteLayoutTest, WritesWithKoreanBindsCommitAndRollBack) {
    OracleServer server(serverArgs());
    ASSERT_NE(server.port(), 0);
    OraWireSession session;
    session.open(optionsFor(server.port()), QStringLiteral("scott"), "tiger");
    const QString insert = QStringLiteral(
        "INSERT INTO 공지사항(공지번호, 제목, 내용, 시작일) VALUES(:공지번호, :제목, :내용, "
        ":시작일)");

    OraWireResult r = session.execute(
        insert, {bind("공지번호", QStringLiteral("00000001")),
                 bind("제목", QStringLiteral("매장 공지 '하나'")), bind("내용", QString(), true),
                 bind("시작일", QStringLiteral("20261216"))});
    EXPECT_EQ(r.rowCount, 1u);
    session.commit();
    EXPECT_EQ(embeddedRows(QStringLiteral("SELECT * FROM 공지사항")),
              QStringList{QStringLiteral("00000001|매장 공지 '하나'|<null>|20261216")});

    // A failing statement mid-transaction: the server's text, the session still usable,
    // and the rollback takes back the earlier insert.
    session.execute(
        insert, {bind("공지번호", QStringLiteral("00000002")), bind("제목", QStringLiteral("둘")),
                 bind("내용", QStringLiteral("x")), bind("시작일", QStringLiteral("20261217"))});
    try {
        session.execute(insert, {bind("공지번호", QStringLiteral("00000001")),
                                 bind("제목", QStringLiteral("중복")), bind("내용", QString()),
                                 bind("시작일", QString())});
        ADD_FAILURE() << "a duplicate key was accepted";
    } catch (const EOraError& e) {
        EXPECT_EQ(e.ErrorCode(), 1);
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("ORA-00001: ")))
            << e.Message().toStdString();
    }
    session.rollback();
    EXPECT_EQ(embeddedRows(QStringLiteral("SELECT 공지번호 FROM 공지사항")),
              QStringList{QStringLiteral("00000001")});

    r = session.execute(NoticeSql::DeleteNotice, {bind("공지번호", QStringLiteral("00000001"))});
    EXPECT_EQ(r.rowCount, 1u);
    session.commit();
    EXPECT_TRUE(embeddedRows(QStringLiteral("SELECT * FROM 공지사항")).isEmpty());

    try {
        session.execute(NoticeSql::Notice, {});
        ADD_FAILURE() << "a missing bind was accepted";
    } catch (const EOraError& e) {
        EXPECT_EQ(e.ErrorCode(), 1008);
    }
    try {
        session.execute(QStringLiteral("SELECT * FROM 없는표"), {});
        ADD_FAILURE() << "an unknown table was accepted";
    } catch (const EOraError& e) {
        EXPECT_TRUE(
            e.Message().startsWith(QStringLiteral("ORA-00942: table or view does not exist")))
            << e.Message().toStdString();
    }
    EXPECT_TRUE(session.isOpen());
}

// A notice body past 4000 bytes is a long value to the server, sent after the other binds;
// one past the packet size goes in several packets and chunks. Each lands whole, and the
// start date behind it in the statement lands in its own column.
TEST_P(OraExecuteLayoutTest, ALongBodyLandsWholeWithTheValuesAfterIt) {
    OracleServer server(serverArgs());
    ASSERT_NE(server.port(), 0);
    OraWireSession session;
    session.open(optionsFor(server.port()), QStringLiteral("scott"), "tiger");
    const struct {
        const char* number;
        int characters;  // of 3 bytes each, then one more: 3999 bytes, 4002, 60003
    } cases[] = {{"00000001", 1332}, {"00000002", 1333}, {"00000003", 20000}};
    for (const auto& c : cases) {
        session.execute(
            QStringLiteral("INSERT INTO 공지사항(공지번호, 제목, 내용, 시작일) VALUES(:공지번호, "
                           ":제목, :내용, :시작일)"),
            {bind("공지번호", QString::fromLatin1(c.number)), bind("제목", QStringLiteral("긴 글")),
             bind("내용", QString(c.characters, QChar(0xAC00)) + QStringLiteral("끝")),
             bind("시작일", QStringLiteral("20261216"))});
    }
    session.commit();
    EXPECT_EQ(embeddedRows(QStringLiteral(
                  "SELECT 공지번호, 제목, length(내용), substr(내용, -1), 시작일 FROM 공지사항 "
                  "ORDER BY 1")),
              (QStringList{QStringLiteral("00000001|긴 글|1333|끝|20261216"),
                           QStringLiteral("00000002|긴 글|1334|끝|20261216"),
                           QStringLiteral("00000003|긴 글|20001|끝|20261216")}));
}

TEST_P(OraExecuteLayoutTest, QueriesReadTheSameRowsAsTheEmbeddedDriverAcrossFetches) {
    // Enough rows for several fetch calls; runs of equal values make the server leave
    // columns out and mark them in bit vectors.
    for (int i = 0; i < 450; ++i) {
        embedded_->execute(
            QStringLiteral("INSERT INTO 공지사항 VALUES(:a, :b, :c, :d)"),
            {bind("a", QStringLiteral("%1").arg(i, 8, 10, QLatin1Char('0'))),
             bind("b", QStringLiteral("제목 %1").arg(i / 10)),
             bind("c", QStringLiteral("내용 %1").arg(i), i % 3 == 0),
             bind("d", QStringLiteral("2026%1").arg(i / 100, 4, 10, QLatin1Char('0')))},
            false);
    }
    embedded_->commit();
    embedded_->execute(QStringLiteral("INSERT INTO 수치 VALUES('하나', 1), ('음수', -12.5), "
                                      "('큰수', 12345678901), ('작은수', 0.05), ('영', 0)"),
                       {}, true);
    OracleServer server(serverArgs());
    OraWireSession session;
    session.open(optionsFor(server.port()), QStringLiteral("scott"), "tiger");

    const QString notices = QStringLiteral("SELECT * FROM 공지사항 ORDER BY 공지번호 DESC");
    const OraWireResult r = session.execute(notices, {});
    EXPECT_EQ(r.columns, (QStringList{QStringLiteral("공지번호"), QStringLiteral("제목"),
                                      QStringLiteral("내용"), QStringLiteral("시작일")}));
    EXPECT_EQ(r.rows.size(), 450u);
    EXPECT_EQ(wireRows(r), embeddedRows(notices));

    const OraWireResult numbers =
        session.execute(QStringLiteral("SELECT 이름, 값 FROM 수치 WHERE 이름 <> :x ORDER BY 값"),
                        {bind("X", QStringLiteral("영"))});
    EXPECT_EQ(numbers.types, (std::vector<std::uint8_t>{ttc::kTypeVarchar, ttc::kTypeNumber}));
    EXPECT_EQ(wireRows(numbers),
              (QStringList{QStringLiteral("음수|-12.5"), QStringLiteral("작은수|0.05"),
                           QStringLiteral("하나|1"), QStringLiteral("큰수|12345678901")}));

    const OraWireResult none = session.execute(
        QStringLiteral("SELECT NVL(MAX(공지번호), '00000000') 공지번호 FROM 공지사항 WHERE 1 = 0"),
        {});
    EXPECT_EQ(wireRows(none), QStringList{QStringLiteral("00000000")});
}

TEST_F(OraExecuteTest, ALineDroppedMidFetchClosesTheSession) {
    for (int i = 0; i < 300; ++i)
        embedded_->execute(QStringLiteral("INSERT INTO 수치 VALUES('행', :n)"),
                           {bind("n", QString::number(i))}, false);
    embedded_->commit();
    OracleServer server(wireArgs(db_, {}, {QStringLiteral("--drop-on"), QStringLiteral("5")}));
    OraWireSession session;
    session.open(optionsFor(server.port()), QStringLiteral("scott"), "tiger");
    // The first rows come with the execute; the server drops the line on the fetch.
    try {
        session.execute(QStringLiteral("SELECT * FROM 수치"), {});
        ADD_FAILURE() << "the fetch went through";
    } catch (const EOraError& e) {
        EXPECT_EQ(e.ErrorCode(), 3113) << e.Message().toStdString();
    }
    EXPECT_FALSE(session.isOpen());
    try {
        session.execute(QStringLiteral("SELECT 1 FROM dual"), {});
        ADD_FAILURE() << "a closed session ran a statement";
    } catch (const EOraError& e) {
        EXPECT_EQ(e.ErrorCode(), 3114);
    }
}

// A query's description of `columns` text columns, as a 19c server writes it.
QByteArray describeOf(int columns) {
    TtcWriter w;
    w.ub1(ttc::kMsgDescribeInfo);
    w.ub1(0);  // no statement description
    w.ub(4000);
    w.ub(static_cast<std::uint64_t>(columns));
    w.ub1(0);
    for (int i = 0; i < columns; ++i) {
        w.ub1(ttc::kTypeVarchar);
        for (int b = 0; b < 3; ++b)
            w.ub1(0);  // flags, precision, scale
        w.ub(4000);
        w.ub(0);
        w.ub(0);
        w.ub(0);
        w.ub(0);
        w.ub(ttc::kCharsetAl32Utf8);
        w.ub1(1);
        w.ub(4000);
        w.ub(0);  // column id
        w.ub1(1);
        w.ub1(0);
        const QByteArray name = "C" + QByteArray::number(i);
        w.ub(static_cast<std::uint64_t>(name.size()));
        w.bytesWithLength(name);
        w.ub(0);
        w.ub(0);
        w.ub(static_cast<std::uint64_t>(i + 1));
        w.ub(0);
    }
    for (int i = 0; i < 6; ++i)
        w.ub(0);
    return w.bytes();
}

// A row header whose bit vector is shorter than the row it stands for (one byte for 64
// columns) used to be read past its end; a bit vector message likewise. Both are refused,
// and a full bit vector repeats the values it leaves out.
TEST(OraStatementReply, BitVectorsShorterThanTheRowAreRefused) {
    auto rowHeader = [](const QByteArray& bits) {
        TtcWriter w;
        w.ub1(ttc::kMsgRowHeader);
        w.ub1(0);
        for (int i = 0; i < 4; ++i)
            w.ub(0);
        w.ub(static_cast<std::uint64_t>(bits.size() + 1));
        w.ub1(0);
        w.raw(bits);
        w.ub(0);
        return w.bytes();
    };
    auto row = [](int values, const QByteArray& text) {
        TtcWriter w;
        w.ub1(ttc::kMsgRowData);
        for (int i = 0; i < values; ++i)
            w.bytesWithLength(text);
        return w.bytes();
    };
    auto bitVector = [](int sent, const QByteArray& bits) {
        TtcWriter w;
        w.ub1(ttc::kMsgBitVector);
        w.ub(static_cast<std::uint64_t>(sent));
        w.raw(bits);
        return w.bytes();
    };
    const QByteArray end = QByteArray::fromHex("04") + QByteArray(28, '\0') +
                           QByteArray::fromHex(
                               "0205"
                               "7b") +
                           QByteArray(1, '\0') +
                           QByteArray::fromHex("0142");  // ORA-01403 and its text "B"
    const QByteArray first = describeOf(64) + row(64, "a");
    const struct {
        const char* name;
        QByteArray reply;
        const char* expected;
    } cases[] = {
        {"row header, 1 byte for 64 columns", first + rowHeader("\x01") + row(1, "b") + end,
         "ORA-03106: fatal two-task communication protocol error (bit vector of 1 bytes for 64 "
         "columns)"},
        {"bit vector, 8 bytes for 64 columns, cut short",
         first + bitVector(1, QByteArray("\x01", 1)), "ORA-03146"},
        {"bit vector naming more columns than described",
         first + bitVector(65, QByteArray(8, '\xff')) + row(64, "b") + end,
         "ORA-03106: fatal two-task communication protocol error (more columns sent than "
         "described)"},
        {"full bit vector",
         first + bitVector(1, QByteArray("\x01\0\0\0\0\0\0\0", 8)) + row(1, "b") + end,
         "2 rows, b|a"},
    };
    for (const auto& c : cases) {
        // Exactly as long as the reply, so a read past its end would be seen by ASan.
        TtcReader r(QByteArray(c.reply.constData(), c.reply.size()));
        r.setFieldVersion(13);
        OraWireResult result;
        QString outcome;
        try {
            ttcReadStatementReply(r, result, TtcStatementCall::Query);
            outcome = QStringLiteral("%1 rows, %2|%3")
                          .arg(result.rows.size())
                          .arg(result.rows.back()[0].value_or(QString()),
                               result.rows.back()[1].value_or(QString()));
        } catch (const EOraError& e) {
            outcome = e.Message();
        }
        EXPECT_TRUE(outcome.startsWith(QLatin1String(c.expected)))
            << c.name << ": " << outcome.toStdString();
    }
}

TEST(OraValueText, NumbersAndDatesInTheServersFormatReadAsText) {
    const struct {
        QByteArray bytes;
        const char* text;
    } numbers[] = {
        {QByteArray::fromHex("80"), "0"},
        {QByteArray::fromHex("c102"), "1"},
        {QByteArray::fromHex("c202"), "100"},
        {QByteArray::fromHex("c20218"), "123"},
        {QByteArray::fromHex("c10d33"), "12.5"},
        {QByteArray::fromHex("3e593366"), "-12.5"},
        {QByteArray::fromHex("3e6466"), "-1"},
        {QByteArray::fromHex("c006"), "0.05"},
        {QByteArray::fromHex("c602182e445a02"), "12345678901"},
    };
    for (const auto& c : numbers)
        EXPECT_EQ(oraNumberText(c.bytes), QString::fromUtf8(c.text)) << c.bytes.toHex().data();
    EXPECT_EQ(oraDateText(QByteArray::fromHex("787a0c1003") + QByteArray::fromHex("2d1b")),
              QStringLiteral("2022-12-16 02:44:26"));
    EXPECT_THROW(oraDateText(QByteArray::fromHex("7878")), EOraError);
}

}  // namespace

namespace {

// The tool's own statements through the independent thin clients against the same scripted
// server; then our execute message laid beside python3-oracledb's.
class IndependentStatementsTest : public OraExecuteTest {
protected:
    void SetUp() override {
        OraExecuteTest::SetUp();
        for (const char* sql : {
                 "CREATE TABLE 공지사항확인(매장코드 TEXT, 공지번호 TEXT)",
                 "CREATE TABLE 공통거래처마스터(거래처코드 TEXT, 거래처명 TEXT, 거래처약명 TEXT, "
                 "거래처구분 TEXT)",
                 "ALTER TABLE 공지사항 ADD COLUMN 종료일 TEXT",
                 "INSERT INTO 공지사항 VALUES('00000001','첫 공지','내용','20261201','20261215')",
                 "INSERT INTO 공지사항확인 VALUES('M001','00000001')",
                 "INSERT INTO 공통거래처마스터 VALUES('M001','강남점','강남','M'), "
                 "('M002','서초점','서초','M'), ('S001','본사','본사','S')",
             })
            embedded_->execute(QString::fromUtf8(sql), {}, true);
    }

    static QByteArray insertMessage(const QString& captureFile) {
        QFile f(captureFile);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        const QByteArray marker = QStringLiteral("INSERT INTO 공지사항(").toUtf8().toHex();
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (line.contains(marker))
                return QByteArray::fromHex(line);
        }
        return {};
    }

    // Runs the client's statements script against a server on the fixture's database; what
    // it printed, one line per step.
    // The main window's statements are handed over in a file, as the window has them.
    QStringList runStatements(const IndependentClient& client, const QStringList& serverArgs) {
        const QString statements = dir_ + QStringLiteral("/statements.json");
        QJsonObject texts;
        for (const NoticeSql::Named& s : NoticeSql::all())
            texts.insert(QLatin1String(s.name), s.text);
        QFile file(statements);
        if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(texts).toJson()) < 0)
            ADD_FAILURE() << "cannot write " << statements.toStdString();
        file.close();
        OracleServer server(wireArgs(db_, {}, serverArgs));
        return runIndependentClient(client, "oracledb_statements",
                                    {QString::number(server.port()), statements});
    }

    // What each client prints for its steps, and the target rows they leave.
    void expectTheToolsStatementsRan(const QStringList& output) {
        const QStringList expected = {
            QStringLiteral("next 00000001"),
            QStringLiteral("inserted 1"),
            QStringLiteral("list 00000002|두번째 공지|20261216|20261231 / "
                           "00000001|첫 공지|20261201|20261215"),
            QStringLiteral("detail 00000002|두번째 공지|매장 점검 안내"),
            QStringLiteral("내일 10시|20261216|20261231"),
            QStringLiteral("targets M001|강남|M / M002|서초|M"),
            QStringLiteral("deleted targets 1"),
            QStringLiteral("deleted 1"),
            QStringLiteral("after rollback 00000002|두번째 공지|20261216|20261231 / "
                           "00000001|첫 공지|20261201|20261215"),
            QStringLiteral("after commit 00000002|두번째 공지|20261216|20261231"),
        };
        EXPECT_EQ(output, expected);
        EXPECT_EQ(embeddedRows(QStringLiteral("SELECT * FROM 공지사항확인 ORDER BY 1")),
                  (QStringList{QStringLiteral("M001|00000001"), QStringLiteral("M001|00000002"),
                               QStringLiteral("M002|00000002")}));
    }
};

TEST_F(IndependentStatementsTest, PythonOracledbRunsTheToolsStatementsAndSendsOurLayout) {
    // Our session sends the insert first and takes it back.
    const QString ourCapture = dir_ + QStringLiteral("/ours.hex");
    {
        OracleServer server(wireArgs(db_, ourCapture));
        OraWireSession session;
        session.open(optionsFor(server.port()), QStringLiteral("scott"), "tiger");
        session.execute(NoticeSql::InsertNotice,
                        {bind("공지번호", QStringLiteral("00000002")),
                         bind("제목", QStringLiteral("두번째 공지")),
                         bind("내용", QStringLiteral("매장 점검 안내\n내일 10시")),
                         bind("시작일", QStringLiteral("20261216")),
                         bind("종료일", QStringLiteral("20261231"))});
        session.rollback();
    }
    const QString pythonCapture = dir_ + QStringLiteral("/python.hex");
    const QStringList output =
        runStatements(pythonClient(), {QStringLiteral("--capture"), pythonCapture});
    if (output.value(0) == QLatin1String("NO-CLIENT"))
        GTEST_SKIP() << "python3-oracledb is not installed";
    expectTheToolsStatementsRan(output);

    // Field for field the message python3-oracledb sent, but for the call's sequence number
    // and the room each bind declares (theirs 4 bytes a character, ours its UTF-8 bytes).
    QMap<QString, QByteArray> theirs = fieldsOf(insertMessage(pythonCapture), decodeExecute);
    QMap<QString, QByteArray> ours = fieldsOf(insertMessage(ourCapture), decodeExecute);
    ASSERT_TRUE(theirs.contains(QStringLiteral("bind 5 value")));
    for (auto* fields : {&theirs, &ours}) {
        fields->remove(QStringLiteral("sequence"));
        for (int b = 1; b <= 5; ++b)
            fields->remove(QStringLiteral("bind %1 buffer size").arg(b));
    }
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(ours.value(QStringLiteral("bind 3 value")),
              QByteArray("\x21") + QStringLiteral("매장 점검 안내\n내일 10시").toUtf8());
}

// Each client against other server versions: npm oracledb, a newer client, steps down to a
// 21c server's field version and reads its longer end-of-call blocks; both step down to a
// 12.1 server's, whose execute calls and descriptions are shorter.
class ClientStatementsTest
    : public IndependentStatementsTest,
      public ::testing::WithParamInterface<std::pair<const IndependentClient* (*)(), const char*>> {
};

TEST_P(ClientStatementsTest, RunsTheToolsStatements) {
    const IndependentClient& client = *GetParam().first();
    const QStringList output = runStatements(
        client, {QStringLiteral("--field-version"), QLatin1String(GetParam().second)});
    if (output.value(0) == QLatin1String("NO-CLIENT"))
        GTEST_SKIP() << client.name << " is not installed";
    expectTheToolsStatementsRan(output);
}

const IndependentClient* python() {
    return &pythonClient();
}
const IndependentClient* node() {
    return &nodeClient();
}
INSTANTIATE_TEST_SUITE_P(ServerVersions, ClientStatementsTest,
                         ::testing::Values(std::make_pair(&node, "16"), std::make_pair(&node, "7"),
                                           std::make_pair(&python, "7")));

}  // namespace
