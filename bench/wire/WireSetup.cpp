#include "WireSetup.h"

#include <sqlite3.h>
#include <unistd.h>

#include <QFile>
#include <cstdio>
#include <cstdlib>

#include "db/Schema.h"

namespace wirebench {

namespace {

void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
}

}  // namespace

void fillDatabase(const QString& path) {
    db::createSchema(path);
    sqlite3* db = nullptr;
    check(sqlite3_open(path.toUtf8().constData(), &db), db);
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* st = nullptr;
    check(
        sqlite3_prepare_v2(db, "INSERT INTO 공지사항 VALUES (?, ?, '본문', '20261201', '20261231')",
                           -1, &st, nullptr),
        db);
    for (int i = 1; i <= kNotices; ++i) {
        const QByteArray no = QStringLiteral("%1").arg(i, 8, 10, QLatin1Char('0')).toUtf8();
        const QByteArray title =
            QStringLiteral("매장 공지 %1번: 영업시간 변경 안내").arg(i).toUtf8();
        sqlite3_bind_text(st, 1, no.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, title.constData(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(st), db);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    check(sqlite3_prepare_v2(
              db,
              "INSERT INTO 공통거래처마스터(거래처코드,거래처명,거래처약명,거래처구분) "
              "VALUES (?, ?, ?, 'M')",
              -1, &st, nullptr),
          db);
    for (int i = 1; i <= kStores; ++i) {
        const QByteArray code = QStringLiteral("M%1").arg(i, 5, 10, QLatin1Char('0')).toUtf8();
        const QByteArray name = QStringLiteral("행복마트 %1호점").arg(i).toUtf8();
        sqlite3_bind_text(st, 1, code.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, name.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, name.constData(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(st), db);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
}

ScriptedServer::ScriptedServer(const QString& dbPath, const QString& user, const QString& password,
                               const QString& capturePath)
    : capturePath_(capturePath) {
    QStringList args{QStringLiteral(NOTICES_SOURCE_DIR "/tests/support/oracle_server.py"),
                     QStringLiteral("--db"),
                     dbPath,
                     QStringLiteral("--user"),
                     user,
                     QStringLiteral("--password"),
                     password};
    if (!capturePath.isEmpty())
        args << QStringLiteral("--capture") << capturePath;
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral("/usr/bin/python3"), args);
    process_.waitForReadyRead(10000);
    const QByteArray line = process_.readLine().trimmed();
    if (line.startsWith("PORT "))
        port_ = line.mid(5).toInt();
}

ScriptedServer::~ScriptedServer() {
    // The server exits once its standard input closes.
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000))
        process_.kill();
}

qint64 ScriptedServer::callsReceived() const {
    QFile f(capturePath_);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    qint64 lines = 0;
    while (!f.atEnd()) {
        f.readLine();
        ++lines;
    }
    return lines;
}

double ScriptedServer::cpuMs() const {
    QFile f(QStringLiteral("/proc/%1/stat").arg(process_.processId()));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // The fields after the command name, which is in parentheses and may hold spaces;
    // utime and stime are the 14th and 15th of the line.
    const QByteArray line = f.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    const double ticks = fields[11].toDouble() + fields[12].toDouble();
    return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace wirebench
