#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/oracle/driver/OraError.h"
#include "platform/oracle/driver/StatementText.h"

// The seam between the session/query components and whatever talks to the database.
// Everything above this header sees only OraConnection and OraCursor; which driver runs
// is decided by openOraConnection (platform/oracle/OraDrivers.h) from the server text
// alone.
//
// Transactions follow the server's model: a transaction begins with the first statement
// that changes data and lasts until commit or rollback; reading statements never open one.

// One value bound to a placeholder. Every value travels as text; a null bind is SQL NULL.
struct OraBind {
    QString name;  // placeholder name without the colon
    QString value;
    bool isNull = false;
};

// One placeholder's values for an array execution, one per row (std::nullopt binds NULL).
struct OraBindColumn {
    QString name;  // placeholder name without the colon
    std::vector<std::optional<QString>> values;
};

// The bind (or bind column) a placeholder takes: matched by name as the server matches it,
// ignoring case; null when there is none.
template <typename Bind>
const Bind* oraFindBind(const std::vector<Bind>& binds, const QString& name) {
    for (const Bind& bind : binds) {
        if (bind.name == name || bind.name.compare(name, Qt::CaseInsensitive) == 0)
            return &bind;
    }
    return nullptr;
}

// Every column of an array execution holds one value per row; raises EDatabaseError naming
// the first that does not.
inline void oraCheckBindColumns(const std::vector<OraBindColumn>& binds, std::size_t rows) {
    for (const OraBindColumn& column : binds) {
        if (column.values.size() != rows)
            throw EDatabaseError(QStringLiteral("Parameter '%1' has %2 values for %3 rows")
                                     .arg(column.name)
                                     .arg(column.values.size())
                                     .arg(rows));
    }
}

// What every driver checks before an array execution sends anything: one value per row in
// every column, and a statement that changes data (rows of a query would have nowhere to go).
inline void oraCheckArrayExecution(const QString& sql, const std::vector<OraBindColumn>& binds,
                                   std::size_t rows) {
    oraCheckBindColumns(binds, rows);
    if (oraIsQuery(sql))
        throw EDatabaseError(
            QStringLiteral("Array execution runs only statements that change data"));
}

// The result of one executed statement. A cursor of a reading statement stands before its
// first row; fetch() moves to the next row and returns false once no row is left.
class OraCursor {
public:
    virtual ~OraCursor() = default;
    virtual int columnCount() const = 0;
    virtual QString columnName(int column) const = 0;
    virtual bool fetch() = 0;  // keeps returning false once past the last row
    // Values of the current row; only valid after fetch() returned true.
    virtual bool isNull(int column) const = 0;
    virtual QString text(int column) const = 0;
    // Rows changed by a writing statement; 0 for a reading one.
    virtual int rowsAffected() const = 0;
    // Rows read ahead from the database and held, the current one included: what an open
    // query costs in memory.
    virtual std::size_t rowsBuffered() const { return 0; }
    // Whether the next fetch() may wait on the server; false when it answers from rows
    // already here, so a caller need not hand it to a waiter (a list of 100,000 notices
    // would otherwise pay for a hand-over per row).
    virtual bool fetchWaits() const { return true; }
};

class OraConnection {
public:
    virtual ~OraConnection() = default;
    // Runs one statement with its binds, matched to placeholders by name, ignoring case.
    // commitAfter: on success, commit the transaction the statement ran in (if any).
    // A failing statement undoes only its own work. Raises EOraError with the server text.
    virtual std::unique_ptr<OraCursor> execute(const QString& sql,
                                               const std::vector<OraBind>& binds,
                                               bool commitAfter) = 0;
    // Array execution: runs one writing statement once per row, in row order, as one
    // execution (one round trip over the network, or a few for very long lists). Every
    // column holds `rows` values; binds match placeholders by name, ignoring case. Returns
    // the rows changed in all. When a row fails the whole call fails with that row's
    // EOraError; rows before it may still be pending in a transaction that was already
    // open, so the caller rolls back. commitAfter: on success, commit as execute does; on
    // failure nothing of the call is committed or left pending outside a transaction.
    // A reading statement raises EDatabaseError; zero rows run nothing.
    virtual std::uint64_t executeArray(const QString& sql, const std::vector<OraBindColumn>& binds,
                                       std::size_t rows, bool commitAfter) = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
    // True while changes wait for commit or rollback, and still after the connection was
    // lost with them: they are gone, and only a commit or rollback ends that.
    virtual bool inTransaction() const = 0;
    // False once the connection can no longer be trusted (lost, timed out, out of step with
    // the server): the session then opens a new one on its next use outside a transaction.
    virtual bool alive() const { return true; }
    // Looks at an idle connection without a round trip: false (and no longer alive) when
    // the server has closed it, as servers do with sessions idle too long.
    virtual bool checkIdle() { return alive(); }
    // Asks the server to stop the call now running on this connection; may be called from
    // any thread. The call then fails with ORA-01013 and the connection stays usable. False
    // when the driver cannot ask.
    virtual bool cancel() { return false; }
};

// How long a connection may take. Every call to the server has a total deadline, so a
// silent server ends in an error instead of a hang; and how much one statement may bring.
//
// The defaults live here, with the driver, because no connection may go without limits,
// whether or not the program has a settings file; the settings keys (db/SettingsKeys.h)
// take these same constants as their defaults.
struct OraConnectOptions {
    // A WAN to the data centre needs room, a silent server must still end.
    static constexpr std::chrono::seconds kDefaultConnectTimeout{10};
    static constexpr std::chrono::seconds kDefaultCallTimeout{60};
    // A server that never stops sending ends in an error instead of filling memory.
    static constexpr int kDefaultMaxRows = 1000000;

    // TCP connect, TLS and listener handshakes, and logon
    std::chrono::milliseconds connectTimeout = kDefaultConnectTimeout;
    // each execute, fetch, commit, rollback, logoff
    std::chrono::milliseconds callTimeout = kDefaultCallTimeout;
    int maxRows = kDefaultMaxRows;  // rows one query may fetch; past it the query fails
    // For tcps:// addresses: a PEM file of the authorities the server's certificate must
    // chain to; empty: the system's trusted authorities.
    QString tlsCaFile;
};

// A server text naming an Oracle listener: "host:port:SID", "host:port/service" (an
// optional leading "//" or "tcp://" allowed), or the same behind "tcps://" for a listener
// that speaks TLS: "tcps://host:port/service", "tcps://host:port:SID".
struct OraServerAddress {
    QString host;
    int port = 0;
    QString sid;
    QString serviceName;
    bool tls = false;
};
bool parseOraServerAddress(const QString& server, OraServerAddress& address);
