#pragma once

#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

// One of the Python servers of tests/support run with the system python for the life of
// this object: it prints "PORT <n>" once it listens on 127.0.0.1 and exits as soon as its
// standard input closes. Header-only, so the benchmarks use it too.
class ScriptProcess {
public:
    ScriptProcess(const QString& script, const QStringList& args, bool forwardErrors) {
        if (forwardErrors)
            process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(
            QStringLiteral("/usr/bin/python3"),
            QStringList{QStringLiteral(NOTICES_SOURCE_DIR "/tests/support/") + script} + args);
        // The bound only turns a server that never comes up into a failure.
        QDeadlineTimer safety(30000);
        while (!process_.canReadLine() && !safety.hasExpired() &&
               process_.state() != QProcess::NotRunning)
            process_.waitForReadyRead(100);
        const QByteArray line = process_.readLine().trimmed();
        if (line.startsWith("PORT "))
            port_ = line.mid(5).toInt();
    }
    ~ScriptProcess() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000))
            process_.kill();
    }
    ScriptProcess(const ScriptProcess&) = delete;
    ScriptProcess& operator=(const ScriptProcess&) = delete;

    // 0 when the server did not come up.
    int port() const { return port_; }
    QProcess& process() { return process_; }
    const QProcess& process() const { return process_; }

private:
    QProcess process_;
    int port_ = 0;
};
