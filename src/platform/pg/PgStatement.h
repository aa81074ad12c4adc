#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

// A statement as the windows write it (Oracle's forms), in the form PostgreSQL takes.
struct PgStatement {
    QString text;
    // The placeholder behind $1, $2, ...: each name once, in order of first appearance.
    QStringList params;
    // A lock clause's "WAIT n": PostgreSQL has no such clause, so the driver bounds the
    // wait with lock_timeout instead. None: wait as long as the call may.
    std::optional<std::chrono::seconds> lockWait;
    // LOCK TABLE or FOR UPDATE: the lock lasts to the end of a transaction, so the statement
    // opens one, as on Oracle.
    bool locks = false;
    bool reading = false;  // a query: it returns rows
};

// Rewrites what PostgreSQL spells differently, reading the text through the one statement
// lexer (quoted text and comments are left alone): `:name` placeholders become $n, NVL
// COALESCE, sysdate LOCALTIMESTAMP(0), and `FROM dual` goes (PostgreSQL selects without a
// FROM). Korean unquoted names stay as they are: PostgreSQL folds only ASCII letters.
// A lock clause loses its "WAIT n" (see lockWait) and FOR UPDATE's "OF t.column" becomes
// "OF t", as PostgreSQL names tables there; WAIT 0 is NOWAIT.
PgStatement pgStatement(const QString& oracleSql);
