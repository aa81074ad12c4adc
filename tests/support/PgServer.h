#pragma once

#include <QString>
#include <QStringList>
#include <memory>

#include "support/ScriptProcess.h"

// A throwaway PostgreSQL 15 server (tests/support/pg_server.py) for the life of this object:
// initdb in a temporary folder, 127.0.0.1 on a free port and a Unix socket in that folder,
// stopped and removed when the object goes, or when the test program dies. A role `tester`
// with kPassword owns the database `notices`.
class PgServer {
public:
    static constexpr const char* kUser = "tester";
    static constexpr const char* kPassword = "pg-test-password";

    // `args`: more options of the script (--tls-cert, --tls-key).
    explicit PgServer(const QStringList& args = {});
    ~PgServer();

    // 0 when the server did not come up.
    int port() const { return script_->port(); }
    // The folder the server lives in, its socket included.
    const QString& dir() const { return dir_; }
    // The address the tool's settings take.
    QString url() const { return QStringLiteral("postgresql://127.0.0.1:%1/notices").arg(port()); }

    // One command of the script (kill, start, restart, stop-backend P, cont-backend P);
    // false with the script's reason in `why` when it failed.
    bool command(const QString& line, QString* why = nullptr);

    // Statements as the table owner, straight through libpq over the Unix socket: the
    // tests see the database as a peer would. exec() returns the server's error, empty
    // when none; rows() gives each row's columns joined with "|", NULL as "<null>".
    QString exec(const QString& sql);
    QStringList rows(const QString& sql);
    // The tool's tables, as the embedded database has them.
    QString createSchema();
    // The server processes serving `user` (one per connection).
    QStringList backends(const QString& user = QString::fromLatin1(kUser));

private:
    std::unique_ptr<ScriptProcess> script_;
    QString dir_;
};
