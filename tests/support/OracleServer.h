#pragma once

#include <QStringList>

#include "support/ScriptProcess.h"

// The scripted Oracle-protocol server of tests/support (oracle_server.py), run with the
// system python on 127.0.0.1 for the life of this object. `args` are the server's options
// (--db, --verifier, --capture, ...). It exits when its standard input closes.
class OracleServer {
public:
    explicit OracleServer(const QStringList& args)
        : script_(QStringLiteral("oracle_server.py"), args, false) {}

    // 0 when the server did not come up.
    int port() const { return script_.port(); }

private:
    ScriptProcess script_;
};
