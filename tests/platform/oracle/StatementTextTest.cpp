/*
 * Drives the shared statement lexer through a single table of texts. For each text it checks the
 * distinct placeholder names in their first spelling, every occurrence in order, whether the text
 * is a query and whether it inserts one row per execution.
 */
#include <gtest/gtest.h>

#include "platform/oracle/driver/StatementText.h"
#include "support/TestApp.h"

// The one lexer of statement text: the query component's parameters (each name once), the
// network session's binds (every occurrence, by position) and the kind of statement.
namespace {

TEST(StatementText, PlaceholdersOutsideQuotesAndCommentsAndTheKindOfStatement) {
    // Quoted text, quoted identifiers and comments hide colons, and a comment left open swallows
    // the rest of the text; := is not a placeholder; names may begin with a digit or #; :A and :a
    // give one name but two occurrences; WITH, a bracketed SELECT and a leading comment still
    // count as queries; only INSERT ... VALUES counts as one row each, not INSERT ... SELECT;
    // empty text is neither a query nor an insert.
    const struct {
        const char* sql;
        QStringList names;
        QStringList occurrences;
        bool query;
        bool insertsOneRowEach;
    } cases[] = {
        {"INSERT INTO 공지사항(공지번호, 제목) VALUES(:공지번호, :제목)",
         {"공지번호", "제목"},
         {"공지번호", "제목"},
         false,
         true},
        {"SELECT * FROM t WHERE a = :공지번호 OR b = :공지번호",
         {"공지번호"},
         {"공지번호", "공지번호"},
         true,
         false},
        {"DELETE FROM t WHERE a = :A OR b = :a", {"A"}, {"A", "a"}, false, false},
        {"SELECT 'it''s :no' FROM t WHERE x = :x", {"x"}, {"x"}, true, false},
        {"SELECT \"a\"\":b\" FROM t WHERE c = :c", {"c"}, {"c"}, true, false},
        {"-- :a\nSELECT /* :b */ 1 FROM t WHERE c = :c -- :d", {"c"}, {"c"}, true, false},
        {"SELECT 1 FROM t /* :a", {}, {}, true, false},
        {"select to_char(sysdate, 'hh24:mi:ss') from dual where d = :d", {"d"}, {"d"}, true, false},
        {"WITH v AS (SELECT :x x FROM dual) SELECT x FROM v", {"x"}, {"x"}, true, false},
        {"(SELECT 1 FROM dual)", {}, {}, true, false},
        {"UPDATE t SET a = :d_1$, b = :2, c = :#c WHERE d := 1",
         {"d_1$", "2", "#c"},
         {"d_1$", "2", "#c"},
         false,
         false},
        {"INSERT INTO t SELECT :values FROM v", {"values"}, {"values"}, false, false},
        {"INSERT INTO t(\"VALUES\") SELECT 'VALUES' FROM dual", {}, {}, false, false},
        {"SELECT ':x' a, \"b:y\" FROM t -- :z\n WHERE a = :공지번호 OR b = :공지번호 /* :w */",
         {"공지번호"},
         {"공지번호", "공지번호"},
         true,
         false},
        {"  -- list\n select 1 from dual", {}, {}, true, false},
        {"INSERT INTO t SELECT * FROM u", {}, {}, false, false},
        {"DELETE FROM t", {}, {}, false, false},
        {"", {}, {}, false, false},
    };
    for (const auto& c : cases) {
        const QString sql = QString::fromUtf8(c.sql);
        SCOPED_TRACE(c.sql);
        const OraPlaceholders found = oraPlaceholders(sql);
        EXPECT_EQ(found.names, c.names);
        EXPECT_EQ(found.occurrences, c.occurrences);
        EXPECT_EQ(oraIsQuery(sql), c.query);
        EXPECT_EQ(oraInsertsOneRowEach(sql), c.insertsOneRowEach);
    }
}

}  // namespace
