#pragma once

#include <QString>
#include <QStringList>

// A statement as the windows write it (Oracle's forms), in the form PostgreSQL takes.
struct PgStatement {
    QString text;
    // The placeholder behind $1, $2, ...: each name once, in order of first appearance.
    QStringList params;
};

// Rewrites what PostgreSQL spells differently, reading the text through the one statement
// lexer (quoted text and comments are left alone): `:name` placeholders become $n, NVL
// COALESCE, sysdate LOCALTIMESTAMP(0), and `FROM dual` goes (PostgreSQL selects without a
// FROM). Korean unquoted names stay as they are: PostgreSQL folds only ASCII letters.
PgStatement pgStatement(const QString& oracleSql);
