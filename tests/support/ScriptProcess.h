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
        const QString line = readLine(process_, 30000);
        if (line.startsWith(QLatin1String("PORT ")))
            port_ = line.mid(5).toInt();
    }
    ~ScriptProcess() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000))
            process_.kill();
    }
    // The next line a child process prints, trimmed; empty when it ended first or when
    // `boundMs` ran out (-1: no bound).
    static QString readLine(QProcess& process, int boundMs = -1) {
        const QDeadlineTimer safety(boundMs);
        while (!process.canReadLine() && !safety.hasExpired() &&
               process.state() != QProcess::NotRunning)
            process.waitForReadyRead(100);
        return QString::fromUtf8(process.readLine()).trimmed();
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
