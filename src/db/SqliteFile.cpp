/*
 * Wraps one sqlite3 connection. The constructor opens the file (creating it only when asked),
 * turns on foreign-key checks and sets a 5-second wait on locks. exec() and scalar() each prepare,
 * bind, step and finalize one statement, raising Exception with SQLite's message followed by the
 * statement on one line.
 */
#include "db/SqliteFile.h"

#include <sqlite3.h>

#include <QFile>

#include "platform/core/Exception.h"

namespace db {

SqliteFile::SqliteFile(const QString& path, bool create) {
    const QByteArray name = QFile::encodeName(path);
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    // A failed open can still hand back a handle, so its message is read before the handle is
    // closed. db_ is then nulled so that nothing uses the closed handle.
    if (sqlite3_open_v2(name.constData(), &db_, flags, nullptr) != SQLITE_OK) {
        const QString message = QString::fromUtf8(sqlite3_errmsg(db_));
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw Exception(QStringLiteral("Cannot open \"%1\": %2").arg(path, message));
    }
    sqlite3_busy_timeout(db_, 5000);
    // Foreign-key checking is per connection; the deferred notice reference in the schema relies
    // on it.
    sqlite3_exec(db_, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
}

SqliteFile::~SqliteFile() {
    sqlite3_close_v2(db_);
}

void SqliteFile::fail(const QString& sql) const {
    throw Exception(
        QStringLiteral("%1 (%2)").arg(QString::fromUtf8(sqlite3_errmsg(db_)), sql.simplified()));
}

void SqliteFile::exec(const QString& sql, const QStringList& values) {
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, utf8.constData(), static_cast<int>(utf8.size()), &stmt, nullptr) !=
        SQLITE_OK)
        fail(sql);
    // Values bind as text to positions 1, 2, …; SQLITE_TRANSIENT makes SQLite copy each one, since
    // v is gone after each turn of the loop.
    for (int i = 0; i < values.size(); ++i) {
        const QByteArray v = values[i].toUtf8();
        sqlite3_bind_text(stmt, i + 1, v.constData(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    int rc;
    // Result rows are stepped past and ignored.
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    // The statement is released before fail() throws, so an error does not leak it.
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE)
        fail(sql);
}

// Returns the first column of the first row as text; no row, or a NULL there, gives a null
// QString.
QString SqliteFile::scalar(const QString& sql) {
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, utf8.constData(), static_cast<int>(utf8.size()), &stmt, nullptr) !=
        SQLITE_OK)
        fail(sql);
    QString result;
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW)
        result = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        fail(sql);
    return result;
}

}  // namespace db
