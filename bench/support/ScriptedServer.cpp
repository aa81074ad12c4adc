#include "ScriptedServer.h"

#include <unistd.h>

#include <QFile>

namespace benchdata {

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

}  // namespace benchdata
