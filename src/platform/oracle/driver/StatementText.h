#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>
#include <vector>

// A statement's text as the query component and the drivers read it, through one lexer:
// quoted text, quoted identifiers (a doubled quote stays inside) and comments hold no
// placeholders and no words; a placeholder is a colon followed by a name (letters, Korean
// ones included, digits, _, $ and #).

struct OraPlaceholders {
    // Each name once, in order of first appearance; names that differ only in case count
    // as one: the parameters a query offers.
    QStringList names;
    // Every occurrence, in order: what the server binds, by position.
    QStringList occurrences;
};
OraPlaceholders oraPlaceholders(const QString& sql);

// True for a statement that returns rows (SELECT or WITH first).
bool oraIsQuery(const QString& sql);
// True for INSERT INTO ... VALUES, which adds exactly one row each time it runs.
bool oraInsertsOneRowEach(const QString& sql);

// One word or placeholder of a statement and where it stands in the text, for a driver that
// rewrites what its server spells differently.
struct OraToken {
    bool placeholder = false;  // else a word
    QString text;              // a placeholder's name has no colon
    qsizetype start = 0;       // in the statement, the colon included
    qsizetype length = 0;
};
// The words and placeholders of a statement, in order; anything else only separates them.
std::vector<OraToken> oraTokens(const QString& sql);

// The lock a statement takes besides its rows, for drivers whose database spells or keeps
// locks differently: "LOCK TABLE name IN mode MODE [NOWAIT | WAIT n]" or a query's closing
// "FOR UPDATE [OF t.column, ...] [NOWAIT | WAIT n]".
struct OraLockClause {
    enum class Kind { None, Table, Rows };
    Kind kind = Kind::None;
    qsizetype forUpdateStart = -1;  // Rows: where "FOR UPDATE" starts; the clause runs to the end
    qsizetype ofStart = -1;         // Rows: the "OF ..." list, "OF" included; -1 for none
    qsizetype ofEnd = -1;
    QStringList ofTables;      // the tables (or aliases) the OF list qualifies, once each
    qsizetype waitStart = -1;  // "WAIT n" or "NOWAIT"; -1 for none
    qsizetype waitEnd = -1;
    // How long the lock may be waited for: n for WAIT n, zero for NOWAIT, none for as long
    // as the call may take.
    std::optional<std::chrono::seconds> wait;
};
OraLockClause oraLockClause(const QString& sql);
