/*
 * Runs pg_server.py with a fixed user and password, then reads a "DIR path" line naming the
 * directory that libpq uses as host. Control lines go over the script's stdin, and each is
 * answered by one reply line. SQL goes over a new libpq connection to database "notices" for every
 * call. exec() returns only the error text. rows() turns an error into a single "<error> ..."
 * entry, so tests can compare lists.
 */
#include "support/PgServer.h"

#include <libpq-fe.h>

#include <QDeadlineTimer>

#include "db/Schema.h"

namespace {

// The bound only turns a script that never answers into a failure.
constexpr int kScriptAnswerMs = 120000;

QString readLine(QProcess& process) {
    return ScriptProcess::readLine(process, kScriptAnswerMs);
}

struct Result {
    QString error;
    QStringList rows;
};

// Each call connects, runs one statement and disconnects, so session settings never carry over
// between calls. An empty error means success. Columns are joined with "|" and NULL is written as
// "<null>".
Result run(const QString& dir, int port, const QString& sql) {
    const QByteArray host = dir.toUtf8();
    const QByteArray portText = QByteArray::number(port);
    const char* keys[] = {"host", "port", "dbname", "user", "client_encoding", nullptr};
    const char* values[] = {
        host.constData(), portText.constData(), "notices", PgServer::kUser, "UTF8", nullptr};
    Result out;
    // With expand_dbname 0, libpq takes every value literally, never parsing it as a connection
    // string.
    PGconn* conn = PQconnectdbParams(keys, values, 0);
    if (PQstatus(conn) != CONNECTION_OK) {
        out.error = QString::fromUtf8(PQerrorMessage(conn));
        PQfinish(conn);
        return out;
    }
    PGresult* result = PQexec(conn, sql.toUtf8().constData());
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        out.error = QString::fromUtf8(PQresultErrorMessage(result));
    } else {
        for (int row = 0; row < PQntuples(result); ++row) {
            QStringList columns;
            for (int column = 0; column < PQnfields(result); ++column)
                columns << (PQgetisnull(result, row, column)
                                ? QStringLiteral("<null>")
                                : QString::fromUtf8(PQgetvalue(result, row, column)));
            out.rows << columns.join(QLatin1Char('|'));
        }
    }
    PQclear(result);
    PQfinish(conn);
    return out;
}

}  // namespace

PgServer::PgServer(const QStringList& args) {
    script_ = std::make_unique<ScriptProcess>(
        QStringLiteral("pg_server.py"),
        QStringList{QStringLiteral("--user"), QString::fromLatin1(kUser),
                    QStringLiteral("--password"), QString::fromLatin1(kPassword)} +
            args,
        true);
    // A port of 0 means the script never came up, and dir_ then stays empty.
    if (script_->port() == 0)
        return;
    const QString line = readLine(script_->process());
    if (line.startsWith(QLatin1String("DIR ")))
        dir_ = line.mid(4);
}

PgServer::~PgServer() = default;

bool PgServer::command(const QString& line, QString* why) {
    script_->process().write((line + QLatin1Char('\n')).toUtf8());
    const QString reply = readLine(script_->process());
    if (why)
        *why = reply;
    // Any reply other than exactly "OK", including an empty line, counts as failure; why still
    // receives it.
    return reply == QLatin1String("OK");
}

QString PgServer::exec(const QString& sql) {
    return run(dir_, port(), sql).error;
}

QStringList PgServer::rows(const QString& sql) {
    const Result result = run(dir_, port(), sql);
    if (!result.error.isEmpty())
        return {QStringLiteral("<error> ") + result.error};
    return result.rows;
}

QString PgServer::createSchema() {
    // Stops at the first failing statement and returns its error. Earlier statements stay applied,
    // since each one ran on its own connection.
    for (const QString& statement : db::schemaStatements()) {
        const QString error = exec(statement);
        if (!error.isEmpty())
            return error;
    }
    return {};
}

QStringList PgServer::backends(const QString& user) {
    // Excluding the query's own backend leaves only the other sessions of that user, oldest first.
    return rows(QStringLiteral("SELECT pid FROM pg_stat_activity WHERE usename = '%1' AND pid "
                               "<> pg_backend_pid() ORDER BY backend_start")
                    .arg(user));
}
