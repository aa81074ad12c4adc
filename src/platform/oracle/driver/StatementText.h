#pragma once

#include <QString>
#include <QStringList>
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
