#include "platform/oracle/OraSession.h"

#include <QList>

#include "platform/oracle/OraDrivers.h"
#include "platform/oracle/OraQuery.h"
#include "platform/oracle/OraWait.h"
#include "platform/oracle/driver/OraError.h"

namespace {

// Live sessions in order of creation; the front one is the default session.
QList<TOraSession*>& liveSessions() {
    static QList<TOraSession*> sessions;
    return sessions;
}

}  // namespace

TOraSession::TOraSession(QObject* owner) : QObject(owner) {
    liveSessions().append(this);
}

TOraSession::~TOraSession() {
    Disconnect();
    liveSessions().removeOne(this);
}

TOraSession* TOraSession::DefaultSession() {
    const auto& sessions = liveSessions();
    return sessions.isEmpty() ? nullptr : sessions.front();
}

void TOraSession::SetConnected(bool value) {
    if (value)
        Connect();
    else
        Disconnect();
}

namespace {

EOraError notConnected() {
    return oraError(OraFault::NotConnected);
}

}  // namespace

bool TOraSession::transactionOpen() const {
    return inTransaction_ || (connection_ && connection_->inTransaction());
}

void TOraSession::Connect() {
    if (connection_ && connection_->alive())
        return;
    if (connection_ && transactionOpen())
        throw notConnected();
    if (connection_)
        Disconnect();
    connection_ = oraWait(
        nullptr, false, [this] { return openOraConnection(Server, Username, Password, Options); });
    inTransaction_ = false;
}

void TOraSession::Disconnect() {
    const auto queries = openQueries_;
    for (TOraQuery* query : queries)
        query->Close();
    openQueries_.clear();
    if (connection_) {
        // Uncommitted work does not survive the session.
        try {
            OraConnection* line = connection_.get();
            oraWait(line, true, [line] { line->rollback(); });
        } catch (const EOraError&) {
        }
        connection_.reset();
    }
    inTransaction_ = false;
}

void TOraSession::StartTransaction() {
    if (inTransaction_)
        throw EDatabaseError(QStringLiteral("Cannot start a transaction: one is already running"));
    replaceIfDroppedWhileIdle();
    inTransaction_ = true;
}

void TOraSession::Commit() {
    const bool lost = connection_ && !connection_->alive();
    inTransaction_ = false;
    if (!connection_)
        return;
    if (lost) {
        // Nothing goes out: the transaction died with the connection, uncommitted.
        try {
            connection_->rollback();
        } catch (const EOraError&) {
        }
        throw notConnected();
    }
    try {
        OraConnection* line = connection_.get();
        oraWait(line, true, [line] { line->commit(); });
    } catch (const EOraError& e) {
        // The server's own refusal leaves the connection standing; a commit whose answer
        // never came whole leaves it closed, and then nobody knows what the server did.
        if (!connection_->alive())
            throw EOraCommitUnknown(e.Message(), e.ErrorCode());
        throw;
    }
}

void TOraSession::Rollback() {
    inTransaction_ = false;
    if (connection_) {
        OraConnection* line = connection_.get();
        oraWait(line, true, [line] { line->rollback(); });
    }
}

void TOraSession::replaceIfDroppedWhileIdle() {
    if (connection_ && !transactionOpen()) {
        // A look at the socket without a round trip: nothing to wait for.
        if (!connection_->checkIdle())
            Disconnect();
    }
    Connect();
}

OraConnection& TOraSession::connection() {
    replaceIfDroppedWhileIdle();
    return *connection_;
}

void TOraSession::attachQuery(TOraQuery* query) {
    openQueries_.insert(query);
}

void TOraSession::detachQuery(TOraQuery* query) {
    openQueries_.remove(query);
}
