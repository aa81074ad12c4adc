#include "platform/oracle/OraSession.h"

#include <QList>

#include "platform/oracle/Driver.h"
#include "platform/oracle/OraQuery.h"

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

void TOraSession::Connect() {
    if (connection_ && connection_->alive())
        return;
    if (connection_)
        Disconnect();
    connection_ = openOraConnection(Server, Username, Password, Options);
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
            connection_->rollback();
        } catch (const EOraError&) {
        }
        connection_.reset();
    }
    inTransaction_ = false;
}

void TOraSession::StartTransaction() {
    Connect();
    if (inTransaction_)
        throw EDatabaseError(QStringLiteral("Cannot start a transaction: one is already running"));
    inTransaction_ = true;
}

void TOraSession::Commit() {
    inTransaction_ = false;
    if (connection_)
        connection_->commit();
}

void TOraSession::Rollback() {
    inTransaction_ = false;
    if (connection_)
        connection_->rollback();
}

OraConnection& TOraSession::connection() {
    Connect();
    return *connection_;
}

void TOraSession::attachQuery(TOraQuery* query) {
    openQueries_.insert(query);
}

void TOraSession::detachQuery(TOraQuery* query) {
    openQueries_.remove(query);
}
