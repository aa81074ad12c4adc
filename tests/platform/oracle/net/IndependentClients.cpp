/*
 * Describes the two independent thin clients and runs their scripts as child processes. Each
 * client is a function-local static built on its first call, so every caller shares one instance
 * and the Node runtime is looked up on the PATH once. runIndependentClient starts the client's
 * runtime on a script of the test source folder with the client's extension appended, then returns
 * its standard output trimmed and split into lines. isInstalled runs a throwaway connect and takes
 * a first line of NO-CLIENT as absence.
 */
#include "IndependentClients.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

const IndependentClient& pythonClient() {
    // The program is a fixed path and never empty; false keeps this client away from a server
    // playing the later field version.
    static const IndependentClient client{"python3-oracledb", QStringLiteral("/usr/bin/python3"),
                                          QStringLiteral(".py"), false};
    return client;
}

const IndependentClient& nodeClient() {
    // findExecutable gives an empty string when node is not on the PATH, and that empty program is
    // what runIndependentClient turns into NO-CLIENT.
    static const IndependentClient client{"npm oracledb",
                                          QStandardPaths::findExecutable(QStringLiteral("node")),
                                          QStringLiteral(".js"), true};
    return client;
}

std::vector<const IndependentClient*> independentClients() {
    return {&pythonClient(), &nodeClient()};
}

QStringList runIndependentClient(const IndependentClient& client, const char* script,
                                 const QStringList& args) {
    return runIndependentClient(client, script, args, {});
}

QStringList runIndependentClient(const IndependentClient& client, const char* script,
                                 const QStringList& args, const QStringList& environment) {
    // No process is started at all for a missing runtime.
    if (client.program.isEmpty())
        return {QStringLiteral("NO-CLIENT")};
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Lets node resolve the oracledb module from the source tree's node_modules.
    env.insert(QStringLiteral("NODE_PATH"),
               QStringLiteral(NOTICES_SOURCE_DIR "/tests/support/node/node_modules"));
    // Each setting is split at its first '=' only: "A=b=c" inserts A with value "b=c". A later
    // setting with the same name overwrites an earlier one.
    for (const QString& setting : environment)
        env.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
    p.setProcessEnvironment(env);
    p.start(client.program,
            QStringList{QStringLiteral(NOTICES_SOURCE_DIR "/tests/platform/oracle/net/") +
                        QLatin1String(script) + client.extension} +
                args);
    // After 60 seconds the child is killed, and whatever it had already written is still read and
    // returned.
    if (!p.waitForFinished(60000))
        p.kill();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(QLatin1Char('\n'));
}

bool isInstalled(const IndependentClient& client) {
    // Port 1 and SID X are never expected to connect; only the first output line is looked at.
    return runIndependentClient(client, "oracledb_client",
                                {QStringLiteral("127.0.0.1"), QStringLiteral("1"),
                                 QStringLiteral("sid"), QStringLiteral("X")})
               .value(0) != QLatin1String("NO-CLIENT");
}
