#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <memory>

#include "platform/oracle/OraError.h"

class OraConnection;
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
    bool AutoCommit = true;

    bool Connected() const { return connection_ != nullptr; }
    void SetConnected(bool value);
    // Does nothing when already connected. Raises EOraError when the server cannot be reached.
    void Connect();
    // Closes every open query of this session; pending changes are rolled back.
    void Disconnect();

    // Needs a connected session with no transaction running (raises EDatabaseError).
    void StartTransaction();
    // End the transaction (explicit or pending autocommit-off changes).
    void Commit();
    void Rollback();
    bool InTransaction() const { return inTransaction_; }

    // For the query layer: the live connection (connects first).
    OraConnection& connection();
    void attachQuery(TOraQuery* query);
    void detachQuery(TOraQuery* query);

private:
    std::unique_ptr<OraConnection> connection_;
    bool inTransaction_ = false;
    QSet<TOraQuery*> openQueries_;
};
