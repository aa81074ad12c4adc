#pragma once

#include <QString>
#include <QStringList>

#include "support/ScriptProcess.h"

namespace benchdata {

// The scripted Oracle-protocol server of tests/support on 127.0.0.1, running the statements
// on an SQLite file, for the life of this object. With a capture file it writes one line per
// call message it receives, which is one line per round trip.
class ScriptedServer {
public:
    ScriptedServer(const QString& dbPath, const QString& user, const QString& password,
                   const QString& capturePath = {});

    // 0 when the server did not come up.
    int port() const { return script_.port(); }
    QString address() const { return QStringLiteral("127.0.0.1:%1:ORCL").arg(port()); }
    // Call messages received so far; needs a capture file.
    qint64 callsReceived() const;
    // CPU time the server process has used so far (user + system), in milliseconds, at the
    // kernel's clock tick resolution.
    double cpuMs() const;

private:
    QString capturePath_;
    ScriptProcess script_;
};

}  // namespace benchdata
