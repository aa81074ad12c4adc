#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

#include "platform/oracle/Ora.h"
#include "support/TestApp.h"

// An empty database file (a zero-length file is an empty SQLite database).
inline QString newDatabaseFile(const QString& name) {
    const QString path = makeTempDir(name) + QStringLiteral("/test.db");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    return path;
}

// Close, Clear, Add per line: the way the windows set a statement.
inline void setSql(TOraQuery& q, const QStringList& lines) {
    q.Close();
    q.SQL.Clear();
    for (const QString& line : lines)
        q.SQL.Add(line);
}

inline void exec(TOraQuery& q, const QString& sql) {
    setSql(q, {sql});
    q.Execute();
}

inline QString scalar(TOraQuery& q, const QString& sql) {
    setSql(q, {sql});
    q.Open();
    const QString v = q.Eof() ? QString() : q.Fields(0).AsString();
    q.Close();
    return v;
}
