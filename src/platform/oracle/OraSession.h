#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <memory>

#include "platform/oracle/driver/Driver.h"
#include "platform/oracle/driver/OraError.h"

class TOraQuery;

// A connection to the database with its settings and transaction control.
//
// Commit rule: outside a transaction begun with StartTransaction, a query's statement is
// committed right after it runs only when both the session's and the query's AutoCommit are
// true; with either false its changes stay pending until Commit or Rollback. Inside such a
// transaction nothing is committed before Commit.
class TOraSession : public QObject {
    Q_OBJECT
public:
    // The first session created in the process becomes the default session.
    explicit TOraSession(QObject* owner = nullptr);
    ~TOraSession() override;

    // The earliest created session still alive; null when there is none.
    static TOraSession* DefaultSession();

    QString Server, Username, Password;
    OraConnectOptions Options;
    bool AutoCommit = true;

    bool Connected() const { return connection_ != nullptr; }
    void SetConnected(bool value);
    // Does nothing when connected. A connection the driver gave up on (lost, timed out, out
    // of step) is dropped and opened anew, but not while a transaction is open: its work
    // went with the connection, and until Commit or Rollback ends it every statement raises
    // OraFault::NotConnected rather than run outside it. Raises EOraError when the server
    // cannot be reached.
    void Connect();
    // Closes every open query of this session; pending changes are rolled back.
    void Disconnect();

    // Raises EDatabaseError when a transaction is running. A connection the server closed
    // while it was idle is replaced first, so the transaction never starts on a dead line.
    void StartTransaction();
    // End the transaction (explicit or pending autocommit-off changes). Whether or not they
    // succeed, the session is out of the transaction afterwards and holds no lock. A commit
    // whose answer was lost after it went out raises EOraCommitUnknown: the server may have
    // committed or not.
    void Commit();
    void Rollback();
    bool InTransaction() const { return inTransaction_; }

    // For the query layer: the live connection (connects first). Outside a transaction a
    // connection the server closed while it sat idle is replaced first, as for
    // StartTransaction, so the first statement after a quiet spell does not fail.
    OraConnection& connection();
    void attachQuery(TOraQuery* query);
    void detachQuery(TOraQuery* query);

private:
    // An explicit transaction or changes waiting on the connection.
    bool transactionOpen() const;
    // Before a call goes out: a connection the server closed while idle is dropped and a new
    // one opened, once. Nothing of the call was sent yet, so nothing can run twice; inside a
    // transaction the dead line stays, for Commit or Rollback to end.
    void replaceIfDroppedWhileIdle();
    std::unique_ptr<OraConnection> connection_;
    bool inTransaction_ = false;
    QSet<TOraQuery*> openQueries_;
};
