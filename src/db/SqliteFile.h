#pragma once

#include <QString>
#include <QStringList>

struct sqlite3;

namespace db {

// A plain SQLite handle for setting up a database file (schema, demo rows). Statements
// are run with their values bound, never spliced in.
class SqliteFile {
public:
    // create: make the file when missing. Raises Exception when it cannot be opened.
    SqliteFile(const QString& path, bool create);
    ~SqliteFile();
    SqliteFile(const SqliteFile&) = delete;
    SqliteFile& operator=(const SqliteFile&) = delete;

    void exec(const QString& sql, const QStringList& values = {});
    // First column of the first row as text; empty when no row.
    QString scalar(const QString& sql);

private:
    [[noreturn]] void fail(const QString& sql) const;
    sqlite3* db_ = nullptr;
};

}  // namespace db
