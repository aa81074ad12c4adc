#include "platform/oracle/net/OraWireDriver.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSysInfo>
#include <memory>

#include "platform/oracle/driver/OraError.h"
#include "platform/oracle/net/OraWireSession.h"

namespace {

// A cursor over a query's rows as they stream in: it holds one fetch's rows at a time and
// asks for the next ones when those are used up. Its cursor goes back to the session when
// the rows run out or the cursor is dropped.
class WireCursor : public OraCursor {
public:
    WireCursor(const std::shared_ptr<OraWireSession>& session, OraWireResult result)
        : session_(session), result_(std::move(result)) {}
    ~WireCursor() override { release(); }
    int columnCount() const override { return static_cast<int>(result_.columns.size()); }
    QString columnName(int column) const override { return result_.columns.value(column); }
    bool fetch() override {
        for (;;) {
            if (next_ < result_.rows.size()) {
                at_ = next_++;
                onRow_ = true;
                return true;
            }
            onRow_ = false;
            if (!result_.moreRows) {
                result_.rows.clear();
                next_ = 0;
                release();
                return false;
            }
            const std::shared_ptr<OraWireSession> session = session_.lock();
            try {
                if (!session)
                    throw oraError(OraFault::NotConnected);
                session->fetchMore(result_);
            } catch (...) {
                // Whatever arrived with a failed fetch is not the query's answer.
                result_.rows.clear();
                result_.moreRows = false;
                next_ = 0;
                release();
                throw;
            }
            next_ = 0;
        }
    }
    bool isNull(int column) const override { return !value(column).has_value(); }
    QString text(int column) const override { return value(column).value_or(QString()); }
    int rowsAffected() const override { return static_cast<int>(result_.rowCount); }
    std::size_t rowsBuffered() const override { return result_.rows.size(); }
    bool fetchWaits() const override { return next_ >= result_.rows.size() && result_.moreRows; }

private:
    void release() noexcept {
        if (result_.cursor == 0)
            return;
        if (const std::shared_ptr<OraWireSession> session = session_.lock())
            session->finish(result_);
        result_.cursor = 0;
    }
    OraWireValue value(int column) const {
        if (!onRow_ || at_ >= result_.rows.size() || column < 0 ||
            static_cast<std::size_t>(column) >= result_.rows[at_].size())
            return {};
        return result_.rows[at_][static_cast<std::size_t>(column)];
    }
    std::weak_ptr<OraWireSession> session_;
    OraWireResult result_;
    std::size_t at_ = 0;    // the current row in result_.rows, when onRow_
    std::size_t next_ = 0;  // the row the next fetch() moves to
    bool onRow_ = false;
};

class WireConnection : public OraConnection {
public:
    WireConnection(const TnsConnectOptions& options, const QString& username,
                   const QString& password, std::size_t maxRows)
        : session_(std::make_shared<OraWireSession>()) {
        session_->setMaxRows(maxRows);
        session_->open(options, username, password.toUtf8());
    }

    std::unique_ptr<OraCursor> execute(const QString& sql, const std::vector<OraBind>& binds,
                                       bool commitAfter) override {
        OraWireResult result = session_->start(sql, binds);
        // A changing statement opens a transaction on the server, and so does a query that
        // locks rows.
        if (result.columns.isEmpty() || result.locks)
            inTransaction_ = true;
        // A query's cursor outlives a commit, as on the server.
        auto cursor = std::make_unique<WireCursor>(session_, std::move(result));
        if (commitAfter && inTransaction_)
            commit();
        return cursor;
    }
    std::uint64_t executeArray(const QString& sql, const std::vector<OraBindColumn>& binds,
                               std::size_t rows, bool commitAfter) override {
        std::uint64_t changed = 0;
        try {
            changed = session_->executeArray(sql, binds, rows);
        } catch (const EOraError&) {
            // The rows before the failing one stay on the server. Alone in its transaction
            // with a commit asked for, the call takes them back; otherwise they are part of
            // the caller's transaction, which the caller rolls back.
            if (commitAfter && !inTransaction_)
                takeBackAlone();
            else if (rows > 0)
                inTransaction_ = true;
            throw;
        }
        if (rows == 0)
            return 0;
        inTransaction_ = true;
        if (commitAfter)
            commit();
        return changed;
    }
    void commit() override {
        // Committed or not, the transaction ends with the call.
        inTransaction_ = false;
        session_->commit();
    }
    void rollback() override {
        inTransaction_ = false;
        session_->rollback();
    }
    bool inTransaction() const override { return inTransaction_; }
    bool alive() const override { return session_->isOpen(); }
    bool checkIdle() override { return session_->checkIdle(); }
    bool cancel() override { return session_->cancel(); }

private:
    // Ends a failed call's own transaction, whatever happens to the line: a connection lost
    // on the way took the rows with it (the server rolls back a session that ends without
    // logging off), and one that cannot roll back is dropped for the same end. Either way no
    // transaction is left that only a rollback could end.
    void takeBackAlone() {
        if (!session_->isOpen())
            return;
        try {
            session_->rollback();
        } catch (const EOraError&) {
            session_->abandon();
        }
    }

    std::shared_ptr<OraWireSession> session_;
    bool inTransaction_ = false;
};

}  // namespace

std::unique_ptr<OraConnection> openOraWireConnection(const OraServerAddress& address,
                                                     const QString& username,
                                                     const QString& password,
                                                     const OraConnectOptions& connectOptions) {
    TnsConnectOptions options;
    options.connectTimeout = connectOptions.connectTimeout;
    options.callTimeout = connectOptions.callTimeout;
    options.host = address.host;
    options.port = address.port;
    options.sid = address.sid;
    options.serviceName = address.serviceName;
    options.tls = address.tls;
    options.tlsCaFile = connectOptions.tlsCaFile;
    options.identity.program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    options.identity.host = QSysInfo::machineHostName();
    options.identity.user = qEnvironmentVariable("USER", qEnvironmentVariable("USERNAME"));
    return std::make_unique<WireConnection>(options, username, password,
                                            static_cast<std::size_t>(connectOptions.maxRows));
}
