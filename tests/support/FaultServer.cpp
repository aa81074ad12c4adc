/*
 * Drives the fault script through its standard input: each order writes one command line, then
 * waits until the script prints another "armed" line. The wait ends early after 30 s or if the
 * script exits. Every "FAULT ..." line read along the way is kept for struck().
 */
#include "support/FaultServer.h"

#include <QDeadlineTimer>

namespace {

// Only turns a line that never answers into a failure.
constexpr int kSafetyMs = 30000;

}  // namespace

FaultServer::FaultServer(const QStringList& serverArgs, const QStringList& lineArgs)
    : script_(QStringLiteral("oracle_faults.py"),
              lineArgs + QStringList{QStringLiteral("--")} + serverArgs, true),
      process_(script_.process()) {}

void FaultServer::readLines() {
    while (process_.canReadLine()) {
        const QByteArray line = process_.readLine().trimmed();
        if (line == "armed")
            ++armedAnswers_;
        else if (line.startsWith("FAULT "))
            struck_ << QString::fromUtf8(line.mid(6));
    }
}

bool FaultServer::order(const QByteArray& line) {
    readLines();
    // readLines() has already consumed older output, so only an "armed" line that arrives after
    // this write raises the count above this snapshot.
    const int before = armedAnswers_;
    process_.write(line + '\n');
    QDeadlineTimer safety(kSafetyMs);
    while (armedAnswers_ == before && !safety.hasExpired() &&
           process_.state() == QProcess::Running) {
        process_.waitForReadyRead(100);
        readLines();
    }
    return armedAnswers_ > before;
}

bool FaultServer::arm(const QString& kind, const QString& stage, int nth, const QString& value) {
    // trimmed() drops the trailing space left by an empty value, so "arm K S 1 " goes out as "arm
    // K S 1".
    return order(
        QStringLiteral("arm %1 %2 %3 %4").arg(kind, stage).arg(nth).arg(value).trimmed().toUtf8());
}

bool FaultServer::disarm() {
    return order("disarm");
}

bool FaultServer::drop() {
    return order("drop");
}

bool FaultServer::release() {
    return order("release");
}

QStringList FaultServer::struck() {
    process_.waitForReadyRead(0);
    readLines();
    return struck_;
}
