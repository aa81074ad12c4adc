#pragma once

#include <QString>
#include <list>
#include <map>
#include <vector>

#include "platform/oracle/driver/Driver.h"
#include "platform/oracle/net/OraLogon.h"
#include "platform/oracle/net/OraReplies.h"
#include "platform/oracle/net/OraRequests.h"
#include "platform/oracle/net/TnsConnection.h"

// A logged-on session over the network: connect, logon, statements, commit, rollback,
// logoff. It keeps what outlives one call (cursors, the statement cache, the row limit);
// each call itself is a call object (OraCall.h, OraRequests.h) that goes out through the
// call layer's one run function, ttcRun.
//
// Connect and logon share the connect deadline; every call after them (each execute, each
// fetch, commit, rollback, logoff) has a deadline of its own. A time-out, a lost line or a
// reply that does not fit its call closes the session at once, so no reply is ever read as
// the answer to another call; from then on each call raises OraFault::NotConnected. Only
// the server's own error, read to the end of its reply, leaves the session open.
class OraWireSession {
public:
    ~OraWireSession();
    // Raises EOraError (refusal, time-out, a wrong password, ...) and stays closed on
    // failure.
    void open(const TnsConnectOptions& options, const QString& user, const QByteArray& password);
    bool isOpen() const { return open_ && connection_.isConnected(); }
    // Between calls: false, and the session closed, when the server has ended the
    // connection. Costs no round trip. (Anything else that arrived unasked fails the next
    // call, as a reply out of step.)
    bool checkIdle();
    // From any thread: breaks off the call now running (see TnsConnection::interrupt).
    bool cancel() { return connection_.interrupt(); }
    const OraSessionInfo& info() const { return info_; }
    void setMaxRows(std::size_t rows) { maxRows_ = rows; }
    // How many used cursors to keep parsed (kCachedStatements unless set); 0 closes each.
    void setStatementCacheSize(std::size_t statements) { cacheSize_ = statements; }
    // Rows of one fetch are chosen by bytes: as many as the described columns can fill in
    // this budget, at least 1, at most kMaxFetchRows. A statement parsed afresh brings
    // kFirstRows with its execute (its columns are not known before).
    static constexpr std::size_t kFetchBytes = 512 * 1024;
    static constexpr std::uint32_t kMaxFetchRows = 32767;
    static constexpr std::uint32_t kFirstRows = 200;
    // Cursors kept parsed after use, by statement text, for the same text to run again.
    static constexpr std::size_t kCachedStatements = 20;
    static std::uint32_t rowsPerFetch(const std::vector<std::uint32_t>& columnSizes);

    // Runs one statement, binding each placeholder by name (ignoring case) as text. A
    // query's first rows come with it in result.rows; fetchMore brings the rest, and
    // finish gives its cursor back. A statement run before with the same text runs again
    // on its kept cursor without a new parse. Raises the server's error, NotAllBound when a
    // placeholder has no bind, or an error naming the row limit.
    OraWireResult start(const QString& sql, const std::vector<OraBind>& binds);
    // Replaces result.rows by the query's next rows; false (rows left empty) once none are
    // left. Past the row limit, counted over all of the query's rows, raises its error and
    // the query ends; the session stays open.
    bool fetchMore(OraWireResult& result);
    // The query is no longer read: its cursor is kept for the statement to run again when
    // all its rows were read, and closed with the next call otherwise. Never raises.
    void finish(OraWireResult& result) noexcept;
    // start, every row fetched into one result, finish.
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
    // Closes the connection without logging off: the server rolls back what is pending.
    void abandon() noexcept { close(); }

private:
    // Every call of the session goes through the call layer's run (ttcRun); a call that
    // fails there leaves the connection closed, and with it every cursor of this session.
    TtcCallEnd run(TtcCall& call);
    // The cursors this session holds open: a parse may answer for none of them. Cursors
    // closed by the very call may be handed out again; they have left these lists.
    std::vector<std::uint32_t> openCursors() const;
    // Commit, rollback or logoff; raises the server's error.
    void call(std::uint8_t function);
    void close() noexcept;
    // A statement kept parsed on its cursor: what it declared and described.
    struct Statement {
        QString sql;
        std::uint32_t cursor = 0;
        bool query = false;
        bool insertsRows = false;          // an INSERT ... VALUES: one row each run
        bool locks = false;                // LOCK TABLE, or a query's FOR UPDATE
        std::vector<qsizetype> bindSizes;  // per placeholder occurrence
        QStringList columns;
        std::vector<std::uint8_t> types;
        std::vector<std::uint32_t> sizes;
    };
    void parseAndRun(Statement& statement, const std::vector<OraWireValue>& values,
                     OraWireResult& result);
    void runAgain(const Statement& statement, const std::vector<OraWireValue>& values,
                  OraWireResult& result);
    void checkRowLimit(OraWireResult& result);
    void keep(Statement statement);
    void endQuery(OraWireResult& result, bool keepCursor) noexcept;
    std::vector<std::uint32_t> takeCursorsToClose();
    std::vector<std::uint32_t> cursorsToClose_;
    std::list<Statement> cache_;                  // most recently used first
    std::map<std::uint32_t, Statement> reading_;  // queries handed out, by cursor
    std::size_t cacheSize_ = kCachedStatements;
    std::uint64_t generation_ = 0;  // counts connections: cursors die with one
    TnsConnection connection_;
    OraSessionInfo info_;
    TtcSequence sequence_;  // numbers the calls; each logon starts it over
    // Rows one statement may bring; past it the statement fails and the session stays open.
    std::size_t maxRows_ = OraConnectOptions::kDefaultMaxRows;
    // An array execution's values fill at most this many packets of the agreed size.
    static constexpr std::size_t kArrayPackets = 32;
    bool open_ = false;
};
