#pragma once

#include <QString>
#include <QStringList>

#include "support/ScriptProcess.h"

// The scripted Oracle-protocol server behind the faulty line of tests/support
// (oracle_faults.py), both run with the system python on 127.0.0.1 for the life of this
// object. `serverArgs` go to the scripted server (--db, --field-version, ...). Each arm()
// spoils one reply at one stage; see the script for the kinds and stages.
class FaultServer {
public:
    explicit FaultServer(const QStringList& serverArgs, const QStringList& lineArgs = {});

    // 0 when the server did not come up.
    int port() const { return script_.port(); }
    QString address() const { return QStringLiteral("127.0.0.1:%1:ORCL").arg(port()); }
    // Spoils the reply to the nth call of the stage from now on (value: what some kinds
    // put in); false when the line did not take the order.
    bool arm(const QString& kind, const QString& stage, int nth = 1, const QString& value = {});
    bool disarm();
    // Closes every connection through the line at once, as a server drops idle sessions.
    bool drop();
    // Sends the commits held by "held-commit" on to the server now.
    bool release();
    // The faults that struck so far, "KIND STAGE" each.
    QStringList struck();

private:
    bool order(const QByteArray& line);
    void readLines();
    ScriptProcess script_;
    QProcess& process_;
    QStringList struck_;
    int armedAnswers_ = 0;
};
