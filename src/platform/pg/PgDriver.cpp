/*
 * A PostgreSQL connection behind the OraConnection interface, built on PgLink. execute gets the
 * cached translation of the statement text, fills each named parameter from the binds and runs it
 * through runInTransaction. runInTransaction wraps the commands in BEGIN, a savepoint or a COMMIT
 * and sends them in one pipeline. The last result becomes a PgCursor that already holds every row.
 * executeArray prepares the unnamed statement once and reruns it for each row in the same
 * pipeline. inTransaction_ is the state these calls share: runInTransaction sets it, and commit
 * and rollback clear it. Addresses are checked against an allowed set of parameters before any
 * connection opens.
 */
#include "platform/pg/PgDriver.h"

#include <libpq-fe.h>

#include <QHash>
#include <QSet>
#include <QStringList>
#include <algorithm>

#include "platform/oracle/driver/OraError.h"
#include "platform/oracle/driver/StatementText.h"
#include "platform/pg/PgErrors.h"
#include "platform/pg/PgLink.h"
#include "platform/pg/PgStatement.h"

namespace {

// A query's rows, all of them read with the call that ran it.
class PgCursor final : public OraCursor {
public:
    // Only a result carrying rows (PGRES_TUPLES_OK) sets rows_ and columns_. A command's result or
    // a null one leaves both at 0, so columnCount is 0 and the first fetch returns false.
    PgCursor(PgResult result, int rowsAffected)
        : result_(std::move(result)), rowsAffected_(rowsAffected) {
        if (result_ && PQresultStatus(result_.get()) == PGRES_TUPLES_OK) {
            rows_ = PQntuples(result_.get());
            columns_ = PQnfields(result_.get());
        }
    }
    int columnCount() const override { return columns_; }
    QString columnName(int column) const override {
        return column >= 0 && column < columns_ ? QString::fromUtf8(PQfname(result_.get(), column))
                                                : QString();
    }
    bool fetchWaits() const override { return false; }  // the whole result is here
    // row_ starts at -1. With rows_ = 2, fetch moves it to 0, then to 1, then returns false with
    // row_ held at 2, so later calls keep returning false and onRow rejects every column.
    bool fetch() override {
        if (row_ + 1 >= rows_) {
            row_ = rows_;
            return false;
        }
        ++row_;
        return true;
    }
    bool isNull(int column) const override {
        return !onRow(column) || PQgetisnull(result_.get(), row_, column);
    }
    QString text(int column) const override {
        if (!onRow(column))
            return QString();
        return QString::fromUtf8(PQgetvalue(result_.get(), row_, column),
                                 PQgetlength(result_.get(), row_, column));
    }
    int rowsAffected() const override { return rowsAffected_; }
    // Once the last row has been passed, row_ equals rows_, and this is 0.
    std::size_t rowsBuffered() const override { return std::size_t(std::max(rows_ - row_, 0)); }

private:
    bool onRow(int column) const {
        return row_ >= 0 && row_ < rows_ && column >= 0 && column < columns_;
    }
    PgResult result_;
    int rowsAffected_;
    int rows_ = 0;
    int columns_ = 0;
    int row_ = -1;
};

// PQcmdTuples gives the count as text, empty for commands that report none; toInt of that text is
// 0. A null result also counts 0. The const_cast is there because libpq takes a non-const pointer.
int rowsChanged(const PGresult* result) {
    return result ? QByteArray(PQcmdTuples(const_cast<PGresult*>(result))).toInt() : 0;
}

class PgConnection final : public OraConnection {
public:
    PgConnection(const QString& server, const QString& username, const QString& password,
                 const OraConnectOptions& options)
        : link_(server, username, password, options.tlsCaFile, options.connectTimeout,
                options.callTimeout),
          maxRows_(options.maxRows) {}

    // The statement's params list gives the order of the server's positional parameters. A name
    // with no bind, or one whose bind is null, is sent as SQL NULL; an empty string goes as an
    // empty value.
    std::unique_ptr<OraCursor> execute(const QString& sql, const std::vector<OraBind>& binds,
                                       bool commitAfter) override {
        const PgStatement& statement = translated(sql);
        PgCommand command{statement.text.toUtf8(), {}, false, false};
        for (const QString& name : statement.params) {
            const OraBind* match = oraFindBind(binds, name);
            if (match && !match->isNull)
                command.values.emplace_back(match->value.toUtf8());
            else
                command.values.emplace_back(std::nullopt);
        }
        const bool reading = statement.reading;
        std::vector<PgCommand> commands;
        // The count is whole seconds: a wait of 5 becomes lock_timeout = '5s'. SET LOCAL holds
        // only until the transaction ends.
        if (statement.lockWait) {
            // Bounds this transaction's lock waits in the same round trip as the statement.
            commands.push_back({QByteArrayLiteral("SET LOCAL lock_timeout = '") +
                                    QByteArray::number(qint64(statement.lockWait->count())) +
                                    QByteArrayLiteral("s'"),
                                {},
                                false,
                                false});
        }
        commands.push_back(std::move(command));
        PgResult result;
        try {
            // Writes and locking reads count as changing, so outside a transaction they open one
            // that keeps their locks until commit or rollback.
            result =
                runInTransaction(std::move(commands), !reading || statement.locks, commitAfter);
        } catch (const EOraError& error) {
            // lock_timeout ends the wait a WAIT n clause asked for: Oracle's own error for it.
            if (statement.lockWait && error.ErrorCode() == 54)
                throw oraError(OraFault::LockWaitTimeout);
            throw;
        }
        // A read reports 0 changed rows, not the row count PQcmdTuples gives for a SELECT.
        const int changed = reading ? 0 : rowsChanged(result.get());
        // The whole result has already arrived, so the limit is checked afterwards. Past maxRows_
        // the call throws and the rows are dropped.
        if (reading && result && PQntuples(result.get()) > maxRows_)
            throw EOraError(QStringLiteral("The query brought more than %1 rows").arg(maxRows_));
        return std::make_unique<PgCursor>(std::move(result), changed);
    }

    std::uint64_t executeArray(const QString& sql, const std::vector<OraBindColumn>& binds,
                               std::size_t rows, bool commitAfter) override {
        // The check comes before any translation. With no rows, nothing is sent to the server.
        oraCheckArrayExecution(sql, binds, rows);
        if (rows == 0)
            return 0;
        const PgStatement& statement = translated(sql);
        std::vector<const OraBindColumn*> sources;
        // A parameter with no matching column is sent as NULL in every row.
        for (const QString& name : statement.params)
            sources.push_back(oraFindBind(binds, name));
        // Made ready once, then run row by row in the same pipeline: the whole list is one
        // round trip.
        std::vector<PgCommand> commands;
        commands.reserve(rows + 1);
        // The first command only prepares the unnamed statement; each later one reuses it with one
        // row's values. Three rows make four commands, before runInTransaction adds its own.
        commands.push_back({statement.text.toUtf8(), {}, true, false});
        for (std::size_t row = 0; row < rows; ++row) {
            PgCommand command{{}, {}, false, true};
            for (const OraBindColumn* source : sources) {
                const std::optional<QString>* value = source ? &source->values[row] : nullptr;
                // A missing value, a null and an empty string are all sent as NULL.
                if (value && value->has_value() && !(*value)->isEmpty())
                    command.values.emplace_back((*value)->toUtf8());
                else
                    command.values.emplace_back(std::nullopt);
            }
            commands.push_back(std::move(command));
        }
        std::uint64_t changed = 0;
        // The count spans every caller command, the prepare included. The prepare's result reports
        // no rows and adds 0.
        runInTransaction(std::move(commands), true, commitAfter, &changed);
        return changed;
    }

    // The flag is cleared before COMMIT is sent, so even a failing commit leaves the session
    // outside a transaction.
    void commit() override {
        // Committed or not, the transaction ends with the call.
        const bool open = inTransaction_;
        inTransaction_ = false;
        if (!open)
            return;
        PgReply reply = link_.run({{QByteArrayLiteral("COMMIT"), {}, false, false}});
        if (reply.error)
            throw *reply.error;
    }
    void rollback() override {
        const bool open = inTransaction_;
        inTransaction_ = false;
        // A lost connection took its transaction with it: nothing is left to undo.
        if (!open || !link_.open())
            return;
        PgReply reply = link_.run({{QByteArrayLiteral("ROLLBACK"), {}, false, false}});
        if (reply.error)
            throw *reply.error;
    }
    bool inTransaction() const override { return inTransaction_; }
    bool alive() const override { return link_.open(); }
    bool checkIdle() override { return link_.checkIdle(); }
    bool cancel() override { return link_.cancel(); }

private:
    // The cache is keyed by the original text. Above 256 entries it is emptied whole before the
    // next insert. Callers finish with the returned reference before calling translated again,
    // because the clear or the insert can move entries.
    const PgStatement& translated(const QString& sql) {
        auto found = statements_.find(sql);
        if (found == statements_.end()) {
            if (statements_.size() > 256)
                statements_.clear();
            found = statements_.insert(sql, pgStatement(sql));
        }
        return *found;
    }

    // Runs the commands as the server's transaction model asks: a changing statement
    // outside a transaction opens one (BEGIN in the same round trip) unless it commits at
    // once (then the pipeline's own transaction holds it, all or nothing); inside one, a
    // savepoint lets a failing statement undo only its own work, and a commit asked for
    // rides along. Returns the result of the last command.
    PgResult runInTransaction(std::vector<PgCommand> commands, bool changing, bool commitAfter,
                              std::uint64_t* changedRows = nullptr) {
        const bool inside = inTransaction_;
        std::vector<PgCommand> all;
        all.reserve(commands.size() + 3);
        std::size_t first = 0;
        // Inside a transaction: SAVEPOINT, the commands, RELEASE, then COMMIT if asked. Outside,
        // changing and not committing: BEGIN, then the commands, leaving a transaction open.
        // Otherwise the commands go alone, in the pipeline's own transaction. first marks where
        // the caller's results start.
        if (inside) {
            all.push_back({QByteArrayLiteral("SAVEPOINT ora_call"), {}, false, false});
            first = 1;
        } else if (changing && !commitAfter) {
            all.push_back({QByteArrayLiteral("BEGIN"), {}, false, false});
            first = 1;
        }
        const std::size_t count = commands.size();
        for (PgCommand& command : commands)
            all.push_back(std::move(command));
        if (inside)
            all.push_back({QByteArrayLiteral("RELEASE SAVEPOINT ora_call"), {}, false, false});
        if (inside && commitAfter)
            all.push_back({QByteArrayLiteral("COMMIT"), {}, false, false});

        PgReply reply;
        try {
            reply = link_.run(all);
        } catch (const EOraError&) {
            // The line is gone and the transaction with it, but until the caller ends it
            // the session must not run anything as if outside one.
            if (changing && !(commitAfter && !inside))
                inTransaction_ = true;
            throw;
        }
        // Inside, only this call's work is undone and the earlier work of the transaction stays.
        // Outside, the BEGIN this call sent is rolled back. inTransaction_ stays as it was.
        if (reply.error) {
            if (inside) {
                link_.run({{QByteArrayLiteral("ROLLBACK TO SAVEPOINT ora_call"), {}, false, false},
                           {QByteArrayLiteral("RELEASE SAVEPOINT ora_call"), {}, false, false}});
            } else if (first == 1) {
                link_.run({{QByteArrayLiteral("ROLLBACK"), {}, false, false}});
            }
            throw *reply.error;
        }
        // A commit ends the transaction, and a changing call opens one or keeps it open. A read
        // leaves the flag as it was.
        if (commitAfter)
            inTransaction_ = false;
        else if (changing)
            inTransaction_ = true;
        // Only the caller's commands are summed; the results of BEGIN and the savepoint commands
        // are skipped.
        if (changedRows) {
            for (std::size_t i = first; i < first + count; ++i)
                *changedRows += std::uint64_t(rowsChanged(reply.results[i].get()));
        }
        return std::move(reply.results[first + count - 1]);
    }

    PgLink link_;
    int maxRows_;
    bool inTransaction_ = false;
    QHash<QString, PgStatement> statements_;
};

// The connection parameters an address may carry; the rest (users, passwords, files of
// passwords, services) come from the session or not at all.
const QSet<QString>& allowedParameters() {
    // Every other keyword, such as user, password, passfile or service, makes
    // pgServerAddressProblem reject the address.
    static const QSet<QString> allowed = {
        QStringLiteral("host"),           QStringLiteral("port"),        QStringLiteral("dbname"),
        QStringLiteral("sslmode"),        QStringLiteral("sslrootcert"), QStringLiteral("sslcrl"),
        QStringLiteral("connect_timeout")};
    return allowed;
}

}  // namespace

// Tests only the prefix, in any case, after trimming surrounding whitespace; it does not parse the
// rest.
bool isPgServerAddress(const QString& server) {
    const QString text = server.trimmed();
    return text.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive) ||
           text.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

QString pgServerAddressProblem(const QString& server) {
    if (!isPgServerAddress(server))
        return QStringLiteral("not a postgresql:// address");
    char* error = nullptr;
    // libpq returns its whole list of keywords, with a val only for those the address sets; unset
    // ones are skipped below.
    PQconninfoOption* options = PQconninfoParse(server.trimmed().toUtf8().constData(), &error);
    if (!options) {
        const QString text =
            error ? QString::fromUtf8(error).trimmed() : QStringLiteral("cannot be read");
        PQfreemem(error);
        return text;
    }
    QString problem;
    for (PQconninfoOption* option = options; option->keyword; ++option) {
        if (!option->val)
            continue;
        const QString keyword = QString::fromUtf8(option->keyword);
        if (!allowedParameters().contains(keyword)) {
            problem = keyword == QLatin1String("user") || keyword == QLatin1String("password")
                          ? QStringLiteral(
                                "the address may not carry a %1: it comes from the "
                                "session's settings and the keyring")
                                .arg(keyword)
                          : QStringLiteral("the address may not set %1").arg(keyword);
            break;
        }
    }
    PQconninfoFree(options);
    return problem;
}

// The address is checked before anything connects. Building PgConnection then logs on through
// PgLink, which throws when no session comes about.
std::unique_ptr<OraConnection> openPgConnection(const QString& server, const QString& username,
                                                const QString& password,
                                                const OraConnectOptions& options) {
    const QString problem = pgServerAddressProblem(server);
    if (!problem.isEmpty())
        throw oraError(OraFault::BadAddress, {server.trimmed(), problem});
    return std::make_unique<PgConnection>(server, username, password, options);
}
