/*
 * Starts the scripted server through ScriptProcess, passing its command-line arguments, and reads
 * two figures from outside that process: the number of lines in the capture file and the process's
 * CPU time taken from /proc.
 */
#include "ScriptedServer.h"

#include <unistd.h>

#include <QFile>

namespace benchdata {

namespace {

QStringList serverArgs(const QString& dbPath, const QString& user, const QString& password,
                       const QString& capturePath) {
    QStringList args{QStringLiteral("--db"),       dbPath,  QStringLiteral("--user"), user,
                     QStringLiteral("--password"), password};
    // The --capture option is added only when a path is given.
    if (!capturePath.isEmpty())
        args << QStringLiteral("--capture") << capturePath;
    return args;
}

}  // namespace

ScriptedServer::ScriptedServer(const QString& dbPath, const QString& user, const QString& password,
                               const QString& capturePath)
    : capturePath_(capturePath),
      script_(QStringLiteral("oracle_server.py"), serverArgs(dbPath, user, password, capturePath),
              true) {}

// Counts the lines by reading through the file; returns 0 while the file cannot be opened. A last
// line with no newline still counts.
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
    QFile f(QStringLiteral("/proc/%1/stat").arg(script_.process().processId()));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // The fields after the command name, which is in parentheses and may hold spaces;
    // utime and stime are the 14th and 15th of the line.
    const QByteArray line = f.readAll();
    // Skipping past ") " makes fields[0] the 3rd field of the line, so fields[11] and fields[12]
    // are utime and stime; for example, 250 ticks at 100 ticks per second gives 2500 ms.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    const double ticks = fields[11].toDouble() + fields[12].toDouble();
    return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace benchdata
