/*
 * Checks that pgStatement rewrites Oracle SQL into text PostgreSQL accepts. It also checks the
 * ordered parameter names it returns and the lock facts it records. Each table row pairs an Oracle
 * input with the exact expected output, so spacing left behind by a removed clause is part of the
 * expectation. The last test runs every statement of NoticeSql::all() through the same rewrite and
 * checks that no placeholder colon survives and the Korean table and column names are kept.
 */
#include <gtest/gtest.h>

#include <optional>

#include "notices/NoticeStatements.h"
#include "platform/pg/PgStatement.h"

namespace {

// One row of the rewrite table: params lists the placeholder names in the order they first appear,
// which is the order of $1, $2 and so on.
struct Case {
    const char* oracle;
    const char* postgres;
    QStringList params;
};

TEST(PgStatement, OracleFormsBecomeWhatPostgresTakes) {
    const Case cases[] = {
        {"select to_Char(sysdate,'yyyy-mm-dd') 일자 from dual",
         "select to_Char(LOCALTIMESTAMP(0),'yyyy-mm-dd') 일자 ",
         {}},
        {"SELECT NVL(MAX(공지번호), '00000000') 공지번호    FROM 공지사항",
         "SELECT COALESCE(MAX(공지번호), '00000000') 공지번호    FROM 공지사항",
         {}},
        {"INSERT INTO 공지사항확인(매장코드, 공지번호) VALUES(:매장코드, :공지번호)",
         "INSERT INTO 공지사항확인(매장코드, 공지번호) VALUES($1, $2)",
         {"매장코드", "공지번호"}},
        // One name used twice, in another case, is one parameter.
        {"SELECT :a, :B, :A FROM t", "SELECT $1, $2, $1 FROM t", {"a", "B"}},
        // Quoted text, quoted names and comments keep what looks like a placeholder or a word.
        {"SELECT ':x nvl( from dual', \"sysdate\" /* :y */ FROM t -- :z\n WHERE c = :w",
         "SELECT ':x nvl( from dual', \"sysdate\" /* :y */ FROM t -- :z\n WHERE c = $1",
         {"w"}},
        // Only the function NVL, only sysdate alone, only FROM dual itself.
        {"SELECT nvl, nvl_x(1), t.sysdate, sysdate_x FROM duality",
         "SELECT nvl, nvl_x(1), t.sysdate, sysdate_x FROM duality",
         {}},
        {"SELECT 1 FROM dual WHERE 1 = 1", "SELECT 1  WHERE 1 = 1", {}},
    };
    // SCOPED_TRACE puts the Oracle text in any failure message, so a failing row can be told apart
    // from the others.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oracle);
        const PgStatement statement = pgStatement(QString::fromUtf8(c.oracle));
        EXPECT_EQ(statement.text, QString::fromUtf8(c.postgres));
        EXPECT_EQ(statement.params, c.params);
    }
}

// Checks that OF lists are cut down to table names, with a.x and a.y becoming one a, and that WAIT
// n leaves the text and is kept in lockWait. WAIT 0 becomes NOWAIT and leaves lockWait empty.
TEST(PgStatement, LockClausesLoseWhatPostgresSpellsOtherwise) {
    struct LockCase {
        const char* oracle;
        const char* postgres;
        // The seconds expected in lockWait, or nullopt when the rewritten statement should carry
        // no wait.
        std::optional<int> wait;
    };
    const LockCase cases[] = {
        {"SELECT A.x, B.y FROM t A LEFT OUTER JOIN u B ON B.k = A.k WHERE A.k = :k FOR UPDATE "
         "OF A.k WAIT 5",
         "SELECT A.x, B.y FROM t A LEFT OUTER JOIN u B ON B.k = A.k WHERE A.k = $1 FOR UPDATE "
         "OF A ",
         5},
        {"SELECT * FROM t FOR UPDATE OF a.x, a.y, b.z NOWAIT",
         "SELECT * FROM t FOR UPDATE OF a, b NOWAIT", std::nullopt},
        // A bare column names no table: every table of the query is locked.
        {"SELECT * FROM t FOR UPDATE OF x WAIT 2", "SELECT * FROM t FOR UPDATE  ", 2},
        {"SELECT * FROM t FOR UPDATE WAIT 0", "SELECT * FROM t FOR UPDATE NOWAIT", std::nullopt},
        {"SELECT * FROM t FOR UPDATE", "SELECT * FROM t FOR UPDATE", std::nullopt},
        {"LOCK TABLE 공지사항 IN EXCLUSIVE MODE WAIT 5", "LOCK TABLE 공지사항 IN EXCLUSIVE MODE ",
         5},
        {"LOCK TABLE 공지사항 IN EXCLUSIVE MODE", "LOCK TABLE 공지사항 IN EXCLUSIVE MODE",
         std::nullopt},
        // Words in quotes are not a clause.
        {"SELECT 'for update wait 5' FROM t", "SELECT 'for update wait 5' FROM t", std::nullopt},
    };
    for (const LockCase& c : cases) {
        SCOPED_TRACE(c.oracle);
        const PgStatement statement = pgStatement(QString::fromUtf8(c.oracle));
        EXPECT_EQ(statement.text, QString::fromUtf8(c.postgres));
        // lockWait is turned into an optional int through count(), so an empty lockWait compares
        // as nullopt against the row's expectation.
        EXPECT_EQ(statement.lockWait ? std::optional<int>(int(statement.lockWait->count()))
                                     : std::nullopt,
                  c.wait);
        // The expected locks flag comes from the input: the check is case-sensitive, so the row
        // with lowercase 'for update wait 5' inside quotes expects false.
        EXPECT_EQ(statement.locks, QByteArray(c.oracle).contains("UPDATE") ||
                                       QByteArray(c.oracle).startsWith("LOCK"));
    }
}

// Runs each named statement through the same rewrite and checks its output only, against no
// hand-written expected text.
TEST(PgStatement, EveryStatementOfTheMainWindowKeepsItsKoreanNames) {
    for (const NoticeSql::Named& named : NoticeSql::all()) {
        SCOPED_TRACE(named.name);
        const PgStatement statement = pgStatement(named.text);
        // Any ':' left would be a placeholder that was not turned into $n.
        EXPECT_FALSE(statement.text.contains(QLatin1Char(':')));
        for (const QString& word : {QStringLiteral("공지번호"), QStringLiteral("공지사항")}) {
            if (named.text.contains(word)) {
                EXPECT_TRUE(statement.text.contains(word));
            }
        }
    }
}

}  // namespace
