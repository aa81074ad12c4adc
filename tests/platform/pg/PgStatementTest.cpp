#include <gtest/gtest.h>

#include "notices/NoticeStatements.h"
#include "platform/pg/PgStatement.h"

namespace {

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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oracle);
        const PgStatement statement = pgStatement(QString::fromUtf8(c.oracle));
        EXPECT_EQ(statement.text, QString::fromUtf8(c.postgres));
        EXPECT_EQ(statement.params, c.params);
    }
}

TEST(PgStatement, EveryStatementOfTheMainWindowKeepsItsKoreanNames) {
    for (const NoticeSql::Named& named : NoticeSql::all()) {
        SCOPED_TRACE(named.name);
        const PgStatement statement = pgStatement(named.text);
        EXPECT_FALSE(statement.text.contains(QLatin1Char(':')));
        for (const QString& word : {QStringLiteral("공지번호"), QStringLiteral("공지사항")}) {
            if (named.text.contains(word)) {
                EXPECT_TRUE(statement.text.contains(word));
            }
        }
    }
}

}  // namespace
