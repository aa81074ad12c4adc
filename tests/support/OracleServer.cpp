/*
 * Runs oracle_server.py under the system python3 and reads the port from a first "PORT n" line,
 * waiting up to 10 s. The destructor closes stdin and kills the server after 5 s.
 */
#include "support/OracleServer.h"

OracleServer::OracleServer(const QStringList& args) {
    process_.start(
        QStringLiteral("/usr/bin/python3"),
        QStringList{QStringLiteral(NOTICES_SOURCE_DIR "/tests/support/oracle_server.py")} + args);
    process_.waitForReadyRead(10000);
    const QByteArray line = process_.readLine().trimmed();
    if (line.startsWith("PORT "))
        port_ = line.mid(5).toInt();
}

OracleServer::~OracleServer() {
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000))
        process_.kill();
}
