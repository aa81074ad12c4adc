#pragma once

#include <QString>
#include <vector>

#include "platform/oracle/Driver.h"
#include "platform/oracle/net/OraExecute.h"
#include "platform/oracle/net/OraLogon.h"
#include "platform/oracle/net/TnsConnection.h"

// A logged-on session over the network: connect, logon, statements, commit, rollback,
// logoff.
//
// Connect and logon share the connect deadline; every call after them (each execute, each
// fetch, commit, rollback, logoff) has a deadline of its own. A time-out, a lost line or a
// reply that does not fit its call closes the session at once, so no reply is ever read as
// the answer to another call; from then on each call raises ORA-03114. Only the server's
// own error, read to the end of its reply, leaves the session open.
class OraWireSession {
public:
    // Rows one statement may bring; past it the statement fails and the session stays open.
    static constexpr std::size_t kDefaultMaxRows = 1000000;

    ~OraWireSession();
    // Raises EOraError (refusal, time-out, ORA-01017, ...) and stays closed on failure.
    void open(const TnsConnectOptions& options, const QString& user, const QByteArray& password);
    bool isOpen() const { return open_ && connection_.isConnected(); }
    const OraSessionInfo& info() const { return info_; }
    void setMaxRows(std::size_t rows) { maxRows_ = rows; }
    // Runs one statement, binding each placeholder by name (ignoring case) as text; a
    // query's rows are fetched to the end. Raises the server's error, ORA-01008 when a
    // placeholder has no bind, or an error naming the row limit.
    OraWireResult execute(const QString& sql, const std::vector<OraBind>& binds);
    // Runs a writing statement once per row of the columns, in row order, in as few execute
    // calls as the packet budget allows (one for the tool's lists). Returns the rows changed.
    // Raises the failing row's error; rows before it, even of earlier calls, stay pending.
    std::uint64_t executeArray(const QString& sql, const std::vector<OraBindColumn>& binds,
                               std::size_t rows);
    void commit();
    void rollback();
    // Ends the session on the server and closes the connection; never raises.
    void logoff();

private:
    // Sends one call and reads its reply; the server's error is returned in the call end.
    TtcCallEnd roundTrip(const QByteArray& request, const TtcReplyRead& read);
    void call(std::uint8_t function);
    void close();
    std::uint8_t nextSequence();
    void runStatement(const QString& sql, const std::vector<OraWireValue>& values, bool query,
                      OraWireResult& result);
    void checkRowLimit(const OraWireResult& result) const;
    std::vector<std::uint32_t> cursorsToClose_;
    TnsConnection connection_;
    OraSessionInfo info_;
    std::uint8_t sequence_ = 2;  // the logon used 1 and 2
    static constexpr std::uint32_t kFetchRows = 200;
    std::size_t maxRows_ = kDefaultMaxRows;
    // An array execution's values fill at most this many packets of the agreed size.
    static constexpr std::size_t kArrayPackets = 32;
    bool open_ = false;
};
