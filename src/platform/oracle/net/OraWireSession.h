#pragma once

#include <QString>

#include "platform/oracle/net/OraLogon.h"
#include "platform/oracle/net/TnsConnection.h"

// A logged-on session over the network: connect, logon, commit, rollback, logoff. Running
// statements is not part of it yet, so openOraConnection does not use it.
class OraWireSession {
public:
    ~OraWireSession();
    // Raises EOraError (refusal, time-out, ORA-01017, ...) and stays closed on failure.
    void open(const TnsConnectOptions& options, const QString& user, const QByteArray& password);
    bool isOpen() const { return open_ && connection_.isConnected(); }
    const OraSessionInfo& info() const { return info_; }
    // Each raises the server's error; after a lost connection (ORA-03113) the session is
    // closed, after any other error it stays usable.
    void commit();
    void rollback();
    // Ends the session on the server and closes the connection; never raises.
    void logoff();

private:
    void call(std::uint8_t function);
    TnsConnection connection_;
    OraSessionInfo info_;
    std::uint8_t sequence_ = 2;  // the logon used 1 and 2
    bool open_ = false;
};
