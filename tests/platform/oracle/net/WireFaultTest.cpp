#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <functional>

#include "platform/oracle/Ora.h"
#include "platform/oracle/SqliteDriver.h"
#include "support/FaultServer.h"
#include "support/OraRows.h"
#include "support/TestApp.h"

// The session and query components over the network against a line that spoils one reply
// at one stage of the tool's work (tests/support/oracle_faults.py): each fault ends in an
// error, no step reports OK with a wrong answer, and the next statement, on a new
// connection, works.
namespace {

constexpr int kNotices = 500;  // an execute (200 rows) and a fetch of the rest
// A line that stalls or drips is ended by the call's time limit: on the way in (TCP connect,
// handshake and logon) ORA-12170, after it ORA-03156.
bool endsByTheCallLimit(const QString& kind) {
    return kind == QLatin1String("half-stall") || kind == QLatin1String("delay") ||
           kind == QLatin1String("drip");
}
QString callLimitError(const QString& stage) {
    static const QStringList wayIn = {QStringLiteral("connect"), QStringLiteral("protocol"),
                                      QStringLiteral("datatypes"), QStringLiteral("logon1"),
                                      QStringLiteral("logon2")};
    return wayIn.contains(stage) ? QStringLiteral("ORA-12170") : QStringLiteral("ORA-03156");
}

OraConnectOptions shortLimits() {
    OraConnectOptions o;
    o.connectTimeout = std::chrono::milliseconds(1500);
    o.callTimeout = std::chrono::milliseconds(1000);
    o.maxRows = 2000;
    return o;
}

// A session that reaches the scripted server through the fault line, with short limits.
void throughTheLine(TOraSession& session, const FaultServer& server) {
    session.Server = server.address();
    session.Username = QStringLiteral("scott");
    session.Password = QStringLiteral("tiger");
    session.Options = shortLimits();
}

void setSql(TOraQuery& q, const QString& sql) {
    q.Close();
    q.SQL.Clear();
    q.SQL.Add(sql);
}

// One step of the tool's work and what it reported: "OK ..." or the error's text.
struct Outcome {
    QString step;
    QString result;
    bool ok() const { return result.startsWith(QLatin1String("OK")); }
};

class WireFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = makeTempDir(QStringLiteral("wire_fault"));
        db_ = QDir(dir_).filePath(QStringLiteral("notices.db"));
        QFile f(db_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        embedded_ = openSqliteConnection(db_);
        embedded_->execute(
            QStringLiteral("CREATE TABLE 공지사항(공지번호 TEXT PRIMARY KEY, 제목 TEXT)"), {},
            true);
        for (int i = 1; i <= kNotices; ++i) {
            embedded_->execute(
                QStringLiteral("INSERT INTO 공지사항 VALUES(:n, :t)"),
                {OraBind{QStringLiteral("n"), number(i), false},
                 OraBind{QStringLiteral("t"), QStringLiteral("공지 %1").arg(i / 7), false}},
                false);
        }
        embedded_->commit();
    }
    void TearDown() override {
        embedded_.reset();
        QDir(dir_).removeRecursively();
    }

    static QString number(int n) { return QStringLiteral("%1").arg(n, 8, 10, QLatin1Char('0')); }

    // What the embedded driver reads for a query, one text per row.
    QStringList truth(const QString& sql) { return oraRows(*embedded_, sql); }

    static QStringList rowsOf(TOraQuery& q) {
        QStringList out;
        for (; !q.Eof(); q.Next()) {
            QStringList row;
            for (int c = 0; c < q.FieldCount(); ++c)
                row << q.Fields(c).AsString();
            out << row.join(QLatin1Char('|'));
        }
        return out;
    }

    static Outcome run(const QString& step, const std::function<QString()>& action) {
        try {
            return {step, QStringLiteral("OK ") + action()};
        } catch (const std::exception& e) {
            return {step, QString::fromUtf8(e.what())};
        }
    }

    // A statement the way the windows write: a failing one is rolled back.
    static void writeInTransaction(TOraSession& session, TOraQuery& q, const QString& number) {
        session.StartTransaction();
        setSql(q, QStringLiteral("INSERT INTO 공지사항(공지번호, 제목) VALUES(:n, '새 공지')"));
        q.ParamByName(QStringLiteral("n")).AsString = number;
        try {
            q.Execute();
        } catch (...) {
            try {
                session.Rollback();
            } catch (const std::exception&) {
            }
            throw;
        }
    }

    // The tool's work in five steps: the list (execute and a fetch), a registration
    // (insert, commit), one taken back (insert, rollback), a count, the end of the session
    // (rollback, logoff).
    std::vector<Outcome> work(TOraSession& session, const QString& tag) {
        TOraQuery q;
        q.Session = &session;
        q.AutoCommit = false;
        std::vector<Outcome> out;
        out.push_back(run(QStringLiteral("list"), [&] {
            setSql(q, QStringLiteral("SELECT 공지번호, 제목 FROM 공지사항 ORDER BY 공지번호"));
            q.Open();
            return rowsOf(q).join(QLatin1Char('/'));
        }));
        out.push_back(run(QStringLiteral("register"), [&] {
            writeInTransaction(session, q, tag + QStringLiteral("R"));
            session.Commit();
            return QString();
        }));
        out.push_back(run(QStringLiteral("undo"), [&] {
            writeInTransaction(session, q, tag + QStringLiteral("U"));
            session.Rollback();
            return QString();
        }));
        out.push_back(run(QStringLiteral("count"), [&] {
            setSql(q, QStringLiteral("SELECT COUNT(*) FROM 공지사항"));
            q.Open();
            return q.Fields(0).AsString();
        }));
        out.push_back(run(QStringLiteral("close"), [&] {
            session.Disconnect();
            return QString();
        }));
        return out;
    }

    QString dir_;
    QString db_;
    std::unique_ptr<OraConnection> embedded_;
};

// Every fault at every stage: the work reports an error (the end of the session reports
// none by design), a stalled or dripping line is ended by the call limit, every step that
// says OK said the truth, and the next statement on a new connection reads the right rows.
TEST_F(WireFaultTest, EveryFaultAtEveryStageEndsInAnErrorAndTheNextStatementWorks) {
    FaultServer server({QStringLiteral("--db"), db_});
    ASSERT_NE(server.port(), 0);
    const QStringList stages = {QStringLiteral("connect"),   QStringLiteral("protocol"),
                                QStringLiteral("datatypes"), QStringLiteral("logon1"),
                                QStringLiteral("logon2"),    QStringLiteral("execute"),
                                QStringLiteral("fetch"),     QStringLiteral("commit"),
                                QStringLiteral("rollback"),  QStringLiteral("logoff")};
    const QStringList kinds = {
        QStringLiteral("half-close"), QStringLiteral("half-stall"), QStringLiteral("cut"),
        QStringLiteral("delay"),      QStringLiteral("drip"),       QStringLiteral("duplicate"),
        QStringLiteral("corrupt"),    QStringLiteral("trailing"),   QStringLiteral("break"),
        QStringLiteral("markers"),    QStringLiteral("breaks")};
    const QString listSql = QStringLiteral("SELECT 공지번호, 제목 FROM 공지사항 ORDER BY 공지번호");
    const QString firstNotices = truth(listSql).join(QLatin1Char('/'));
    int caseNumber = 0;
    for (const QString& stage : stages) {
        for (const QString& kind : kinds) {
            const QString name = kind + QLatin1Char(' ') + stage;
            const QString tag = QStringLiteral("C%1").arg(++caseNumber, 4, 10, QLatin1Char('0'));
            TOraSession session;
            throughTheLine(session, server);
            session.AutoCommit = false;
            // What the list reads now: earlier cases registered notices of their own.
            const QString list = truth(listSql).join(QLatin1Char('/'));
            ASSERT_TRUE(server.arm(kind, stage)) << name.toStdString();
            QElapsedTimer clock;
            clock.start();
            const std::vector<Outcome> outcomes = work(session, tag);
            const qint64 elapsed = clock.elapsed();
            ASSERT_TRUE(server.disarm());
            EXPECT_TRUE(server.struck().contains(name)) << name.toStdString();

            QStringList transcript;
            bool failed = false;
            for (const Outcome& o : outcomes) {
                transcript << o.step + QStringLiteral(": ") + o.result.left(120);
                failed = failed || !o.ok();
            }
            const std::string told =
                name.toStdString() + "\n  " + transcript.join(QStringLiteral("\n  ")).toStdString();
            if (endsByTheCallLimit(kind) && stage != QLatin1String("logoff")) {
                const auto firstError = std::find_if(outcomes.begin(), outcomes.end(),
                                                     [](const Outcome& o) { return !o.ok(); });
                ASSERT_NE(firstError, outcomes.end()) << told;
                EXPECT_TRUE(firstError->result.startsWith(callLimitError(stage))) << told;
            }
            // What each step reported, for a reader of the run (NOTICES_SHOW_TRANSCRIPTS=1).
            if (qEnvironmentVariableIsSet("NOTICES_SHOW_TRANSCRIPTS"))
                std::printf("%s (%lld ms)\n", told.c_str(), elapsed);
            if (stage == QLatin1String("logoff")) {
                EXPECT_FALSE(failed) << told;  // the end of a session never raises
            } else {
                EXPECT_TRUE(failed) << told;
            }
            // A step that says OK said the truth.
            const Outcome& listStep = outcomes[0];
            const Outcome& registerStep = outcomes[1];
            const Outcome& countStep = outcomes[3];
            if (listStep.ok()) {
                EXPECT_EQ(listStep.result, QStringLiteral("OK ") + list) << told;
            }
            if (registerStep.ok()) {
                EXPECT_EQ(truth(QStringLiteral("SELECT COUNT(*) FROM 공지사항 WHERE 공지번호 = '") +
                                tag + QStringLiteral("R'")),
                          QStringList{QStringLiteral("1")})
                    << told;
            }
            if (countStep.ok()) {
                EXPECT_EQ(countStep.result,
                          QStringLiteral("OK ") +
                              truth(QStringLiteral("SELECT COUNT(*) FROM 공지사항")).value(0))
                    << told;
            }
            // Nothing taken back ever lands.
            EXPECT_EQ(truth(QStringLiteral("SELECT COUNT(*) FROM 공지사항 WHERE 공지번호 = '") +
                            tag + QStringLiteral("U'")),
                      QStringList{QStringLiteral("0")})
                << told;
            if (kind == QLatin1String("break") && stage != QLatin1String("connect") &&
                stage != QLatin1String("logoff")) {
                EXPECT_TRUE(transcript.join(QLatin1Char(' ')).contains(QLatin1String("ORA-01013")))
                    << told;
            }

            // The next statement, on a new connection with room to spare, reads the list.
            session.Options = OraConnectOptions{};
            const Outcome next = run(QStringLiteral("next"), [&] {
                TOraQuery q;
                q.Session = &session;
                setSql(q,
                       QStringLiteral("SELECT 공지번호, 제목 FROM 공지사항 WHERE 공지번호 <= '") +
                           number(kNotices) + QStringLiteral("' ORDER BY 공지번호"));
                q.Open();
                return rowsOf(q).join(QLatin1Char('/'));
            });
            EXPECT_EQ(next.result, QStringLiteral("OK ") + firstNotices) << told;
        }
    }
}

// The ways a reply used to be read as the answer to another call, each with the steps that
// showed it: every step reports its own error, never OK.
TEST_F(WireFaultTest, RepliesOutOfStepAreNeverTakenAsAnotherCallsAnswer) {
    using Step = std::pair<std::function<QString(TOraSession&, TOraQuery&)>, const char*>;
    const auto openOne = [](TOraSession&, TOraQuery& q) {
        setSql(q,
               QStringLiteral("SELECT 공지번호, 제목 FROM 공지사항 WHERE 공지번호 = '00000001'"));
        q.Open();
        return rowsOf(q).join(QLatin1Char('/'));
    };
    // The whole list, over several fetches: "as stored" when it reads what the database
    // holds.
    const auto openList = [this](TOraSession&, TOraQuery& q) {
        const QString sql = QStringLiteral("SELECT 공지번호, 제목 FROM 공지사항 ORDER BY 공지번호");
        setSql(q, sql);
        q.Open();
        const QStringList rows = rowsOf(q);
        return rows == truth(sql) ? QStringLiteral("as stored") : QString::number(rows.size());
    };
    const auto insert = [](const char* key) {
        return [key](TOraSession&, TOraQuery& q) {
            setSql(q, QStringLiteral("INSERT INTO 공지사항(공지번호, 제목) VALUES(:n, '새 공지')"));
            q.ParamByName(QStringLiteral("n")).AsString = QString::fromLatin1(key);
            q.Execute();
            return QString::number(q.RowsAffected());
        };
    };
    const auto begin = [](TOraSession& s, TOraQuery&) {
        s.StartTransaction();
        return QString();
    };
    const auto commit = [](TOraSession& s, TOraQuery&) {
        s.Commit();
        return QString();
    };
    const struct {
        const char* name;
        QStringList serverArgs;
        const char* kind;
        const char* stage;
        std::vector<Step> steps;
    } cases[] = {
        {"a column the driver cannot read, then a duplicate key",
         {},
         "raw-column",
         "execute",
         {{openOne, "Column 공지번호 has data type 23"}, {insert("00000001"), "ORA-00001"}}},
        {"a commit broken off with ORA-01013",
         {},
         "break",
         "commit",
         {{begin, "OK"}, {insert("X1"), "OK 1"}, {commit, "ORA-01013"}, {openOne, "OK 00000001|"}}},
        {"a reply late past the limit, then a failing commit",
         {QStringLiteral("--error-on"), QStringLiteral("14")},
         "delay",
         "execute",
         {{begin, "OK"},
          {insert("X2"), "ORA-03156"},
          {commit, "ORA-03114"},
          {openList, "OK as stored"}}},
        // The second copy is there as the first is read: the call it came with fails.
        {"a reply sent twice, then a duplicate key",
         {},
         "duplicate",
         "execute",
         {{openOne, "ORA-03106"},
          {insert("00000001"), "ORA-00001"},
          {insert("00000001"), "ORA-00001"}}},
        {"bytes after the end of a reply",
         {},
         "trailing",
         "execute",
         {{openOne, "ORA-03106"}, {openList, "OK as stored"}}},
        {"half a reply, then a duplicate key",
         {},
         "half-stall",
         "fetch",
         {{openList, "ORA-03156"}, {insert("00000001"), "ORA-00001"}}},
        {"a fetch with no rows that says more are coming",
         {},
         "empty-more",
         "fetch",
         {{openList, "ORA-03106"}, {openOne, "OK 00000001|"}}},
        {"a fetch that gives the same rows for ever",
         {},
         "endless",
         "fetch",
         {{openList, "The query returned more than 2000 rows"}, {openOne, "OK 00000001|"}}},
    };
    for (const auto& c : cases) {
        FaultServer server(QStringList{QStringLiteral("--db"), db_} + c.serverArgs);
        ASSERT_NE(server.port(), 0) << c.name;
        ASSERT_TRUE(server.arm(QLatin1String(c.kind), QLatin1String(c.stage))) << c.name;
        TOraSession session;
        throughTheLine(session, server);
        TOraQuery q;
        q.Session = &session;
        q.AutoCommit = false;
        QStringList got, expected;
        for (const Step& step : c.steps) {
            const Outcome o = run(QString(), [&] { return step.first(session, q); });
            const QString want = QString::fromUtf8(step.second);
            got << (o.result.startsWith(want) ? want : o.result);
            expected << want;
        }
        EXPECT_EQ(got, expected) << c.name;
        q.Close();
    }
}

// A connection lost in the middle of a transaction takes the transaction with it: nothing
// more may run as if it were still open, or a commit would write only what came after the
// loss. Every statement fails with ORA-03114 until the transaction is ended; then the
// session connects afresh.
TEST_F(WireFaultTest, AConnectionLostInsideATransactionFailsEveryStatementUntilItEnds) {
    const auto insert = [](TOraQuery& q, const QString& key) {
        setSql(q, QStringLiteral("INSERT INTO 공지사항(공지번호, 제목) VALUES(:n, '새 공지')"));
        q.ParamByName(QStringLiteral("n")).AsString = key;
        q.Execute();
        return QString::number(q.RowsAffected());
    };
    const auto count = [](TOraQuery& q) {
        setSql(q, QStringLiteral("SELECT COUNT(*) FROM 공지사항 WHERE 공지번호 LIKE 'L%'"));
        q.Open();
        return q.Fields(0).AsString();
    };
    for (const bool endWithCommit : {true, false}) {
        SCOPED_TRACE(endWithCommit ? "ended by a commit" : "ended by a rollback");
        FaultServer server({QStringLiteral("--db"), db_});
        ASSERT_NE(server.port(), 0);
        TOraSession session;
        throughTheLine(session, server);
        TOraQuery q;
        q.Session = &session;
        q.AutoCommit = false;
        QStringList got;
        const auto step = [&](const std::function<QString()>& action) {
            const Outcome o = run(QString(), action);
            got << (o.ok() ? o.result : o.result.left(9));
        };
        session.StartTransaction();
        step([&] { return insert(q, QStringLiteral("L1")); });
        ASSERT_TRUE(server.arm(QStringLiteral("half-close"), QStringLiteral("execute")));
        step([&] { return insert(q, QStringLiteral("L2")); });
        step([&] { return insert(q, QStringLiteral("L3")); });
        step([&] { return count(q); });
        step([&] {
            session.Connect();
            return QString();
        });
        if (endWithCommit) {
            step([&] {
                session.Commit();
                return QString();
            });
        } else {
            step([&] {
                session.Rollback();
                return QString();
            });
        }
        EXPECT_FALSE(session.InTransaction());
        // Ended, the session connects afresh and works.
        step([&] { return count(q); });
        EXPECT_EQ(got, (QStringList{"OK 1", "ORA-03113", "ORA-03114", "ORA-03114", "ORA-03114",
                                    "ORA-03114", "OK 0"}));
        EXPECT_EQ(truth(QStringLiteral("SELECT COUNT(*) FROM 공지사항 WHERE 공지번호 LIKE 'L%'")),
                  QStringList{QStringLiteral("0")});
        q.Close();
    }
}

// Text that is not UTF-8, in a session that declared AL32UTF8, is refused by name: never
// shown with replacement characters as if the server had sent them.
TEST_F(WireFaultTest, TextThatIsNotUtf8FailsTheCallWithAClearMessage) {
    embedded_->execute(QStringLiteral("INSERT INTO 공지사항 VALUES('U1', '깨진 제목')"), {}, true);
    FaultServer server({QStringLiteral("--db"), db_});
    ASSERT_NE(server.port(), 0);
    TOraSession session;
    throughTheLine(session, server);
    TOraQuery q;
    q.Session = &session;
    const auto title = [&] {
        setSql(q, QStringLiteral("SELECT 제목 FROM 공지사항 WHERE 공지번호 = 'U1'"));
        q.Open();
        return q.Fields(0).AsString();
    };
    ASSERT_TRUE(server.arm(QStringLiteral("bad-utf8"), QStringLiteral("execute"), 1,
                           QStringLiteral("깨진")));
    EXPECT_EQ(
        run(QString(), title).result,
        QStringLiteral("The server sent text that is not valid UTF-8 (a value of column 제목)"));
    EXPECT_EQ(server.struck(), QStringList{QStringLiteral("bad-utf8 execute")});
    EXPECT_EQ(run(QString(), title).result, QStringLiteral("OK 깨진 제목"));
    q.Close();
}

}  // namespace
