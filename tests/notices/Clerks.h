#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "support/ScriptProcess.h"

// Real window programs (notices_register_clerk), each with its own window and connection.
// Each says READY once its window is up; all are told GO before any answer is read, so they
// press 등록 together; each then reports the boxes it saw, one "BOX text" line each, and DONE.
struct Clerk {
    Clerk(const QString& title, const QStringList& arguments)
        : title(title), arguments(arguments) {}
    QString title;
    QStringList arguments;
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QStringList boxes;
};

// Starts every clerk and waits until each window is up; false when one never came up.
inline bool startClerks(const QString& program, std::vector<Clerk>& clerks) {
    for (Clerk& clerk : clerks) {
        clerk.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        clerk.process->start(program, clerk.arguments);
    }
    for (Clerk& clerk : clerks) {
        if (ScriptProcess::readLine(*clerk.process) != QLatin1String("READY"))
            return false;
    }
    return true;
}

// Lets them all go at once and collects what each window said.
inline void runClerks(std::vector<Clerk>& clerks) {
    // Written out to all before any answer is read: QProcess sends a write only while that
    // process is waited on, which would start the clerks one after another.
    for (Clerk& clerk : clerks)
        clerk.process->write("GO\n");
    for (Clerk& clerk : clerks)
        clerk.process->waitForBytesWritten();
    for (Clerk& clerk : clerks) {
        for (QString line = ScriptProcess::readLine(*clerk.process);
             line != QLatin1String("DONE") && !line.isEmpty();
             line = ScriptProcess::readLine(*clerk.process))
            clerk.boxes << line.mid(4);
        clerk.process->waitForFinished(60000);
    }
}
