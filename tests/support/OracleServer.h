#pragma once

#include <QProcess>
#include <QStringList>

// The scripted Oracle-protocol server of tests/support (oracle_server.py), run with the
// system python on 127.0.0.1 for the life of this object. `args` are the server's options
// (--db, --verifier, --capture, ...). It exits when its standard input closes.
class OracleServer {
public:
    explicit OracleServer(const QStringList& args);
    ~OracleServer();
    OracleServer(const OracleServer&) = delete;
    OracleServer& operator=(const OracleServer&) = delete;

    // 0 when the server did not come up.
    int port() const { return port_; }

private:
    QProcess process_;
    int port_ = 0;
};
