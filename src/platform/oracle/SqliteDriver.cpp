#include "platform/oracle/SqliteDriver.h"

#include <sqlite3.h>

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/oracle/SqliteFunctions.h"
#include "platform/oracle/driver/Driver.h"
#include "platform/oracle/driver/OraError.h"
#include "platform/oracle/driver/StatementText.h"

namespace {

constexpr std::chrono::milliseconds kBusyTimeout{5000};
constexpr size_t kIdleStatements = 64;

// Run on every new connection. `dual` gives sysdate as a column, so "select ... sysdate
// ... from dual" resolves without touching the statement.
const char* const kConnectionSetup =
    "PRAGMA foreign_keys = ON;"
    "CREATE TEMP VIEW dual AS SELECT 'X' AS DUMMY, datetime('now', 'localtime') AS SYSDATE;"
    "SELECT count(*) FROM sqlite_master;";

// What a statement the file has no form for runs instead: no rows, no change.
const QString kNothing = QStringLiteral("SELECT 1 WHERE 0");

// One prepared statement with what was learned when preparing it.
struct Prepared {
    QString sql;
    size_t hash = 0;
    sqlite3_stmt* stmt = nullptr;
    QStringList params;  // placeholder names without the colon, by index - 1
    QStringList columns;
    bool readonly = true;
    quint64 lastUse = 0;
    // A lock clause the file keeps as its one write lock: the statement is prepared without
    // it (a table lock as a statement that does nothing).
    OraLockClause::Kind lock = OraLockClause::Kind::None;
    std::optional<std::chrono::seconds> lockWait;

    ~Prepared() { sqlite3_finalize(stmt); }
};

class SqliteConnection;

// UTF-16 to UTF-8 into a reused buffer: binding runs once per value, so no allocation.
void toUtf8(const QString& text, std::string& out) {
    out.clear();
    const auto* p = reinterpret_cast<const char16_t*>(text.utf16());
    const char16_t* end = p + text.size();
    while (p < end) {
        char32_t c = *p++;
        if (c >= 0xD800 && c < 0xDC00 && p < end && *p >= 0xDC00 && *p < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (*p++ - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;  // a lone surrogate
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
}

class SqliteCursor final : public OraCursor {
public:
    SqliteCursor(SqliteConnection* connection, std::unique_ptr<Prepared> prepared, bool hasRow,
                 int changes);
    ~SqliteCursor() override;

    int columnCount() const override { return static_cast<int>(prepared_->columns.size()); }
    QString columnName(int column) const override { return prepared_->columns.value(column); }
    bool fetch() override;
    bool fetchWaits() const override { return false; }  // a step of a local file
    bool isNull(int column) const override {
        return sqlite3_column_type(prepared_->stmt, column) == SQLITE_NULL;
    }
    QString text(int column) const override;
    int rowsAffected() const override { return changes_; }

    // The connection is going away: finalize now, hand nothing back.
    void orphan() {
        connection_ = nullptr;
        prepared_.reset();
        done_ = true;
    }

private:
    SqliteConnection* connection_;
    std::unique_ptr<Prepared> prepared_;
    bool firstPending_ = true;
    bool firstHasRow_;
    bool done_ = false;
    int changes_;
};

class SqliteConnection final : public OraConnection {
public:
    explicit SqliteConnection(sqlite3* db) : db_(db) {}
    ~SqliteConnection() override {
        const std::lock_guard<std::mutex> lock(cancelMutex_);
        const auto cursors = cursors_;
        for (SqliteCursor* cursor : cursors)
            cursor->orphan();
        idle_.clear();
        sqlite3_close_v2(db_);
    }

    std::unique_ptr<OraCursor> execute(const QString& sql, const std::vector<OraBind>& binds,
                                       bool commitAfter) override;
    std::uint64_t executeArray(const QString& sql, const std::vector<OraBindColumn>& binds,
                               std::size_t rows, bool commitAfter) override;
    void commit() override {
        if (sqlite3_get_autocommit(db_))
            return;
        if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            const EOraError error = lastError();
            // A failed COMMIT (a deferred constraint, a busy file) leaves the transaction
            // open with its write lock held; end it so other writers are not blocked.
            if (!sqlite3_get_autocommit(db_))
                sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw error;
        }
    }
    void rollback() override {
        if (!sqlite3_get_autocommit(db_))
            exec("ROLLBACK");
    }
    bool inTransaction() const override { return !sqlite3_get_autocommit(db_); }
    // Only while a statement steps: an interrupt left over would stop the next one.
    bool cancel() override {
        const std::lock_guard<std::mutex> lock(cancelMutex_);
        if (!stepping_)
            return false;
        sqlite3_interrupt(db_);
        return true;
    }
    // Marks a step that cancel() may interrupt, for as long as it lives.
    class Stepping {
    public:
        explicit Stepping(SqliteConnection& connection) : connection_(connection) {
            const std::lock_guard<std::mutex> lock(connection_.cancelMutex_);
            connection_.stepping_ = true;
        }
        ~Stepping() {
            const std::lock_guard<std::mutex> lock(connection_.cancelMutex_);
            connection_.stepping_ = false;
        }
        Stepping(const Stepping&) = delete;
        Stepping& operator=(const Stepping&) = delete;

    private:
        SqliteConnection& connection_;
    };

    // The error SQLite reports now; an interrupted statement (which took its transaction
    // back with it) fails as a cancel does on every engine.
    EOraError lastError() const {
        if ((sqlite3_extended_errcode(db_) & 0xff) == SQLITE_INTERRUPT)
            return oraError(OraFault::Cancelled);
        return EOraError(QString::fromUtf8(sqlite3_errmsg(db_)), sqlite3_extended_errcode(db_));
    }
    [[noreturn]] void fail() const { throw lastError(); }
    void exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            fail();
    }
    // Takes the write lock for a statement that asked for a lock, waiting as long as it
    // said (the usual busy wait when it said nothing); a lock still held by another after
    // a wait the statement gave fails as the server's bounded wait does.
    void beginWriteWaiting(std::optional<std::chrono::seconds> wait) {
        if (wait)
            sqlite3_busy_timeout(db_, int(std::chrono::milliseconds(*wait).count()));
        const int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (wait)
            sqlite3_busy_timeout(db_, int(kBusyTimeout.count()));
        if (rc == SQLITE_BUSY && wait)
            throw oraError(OraFault::LockWaitTimeout);
        if (rc != SQLITE_OK)
            fail();
    }

    sqlite3* db() const { return db_; }
    void cursorOpened(SqliteCursor* cursor) { cursors_.push_back(cursor); }
    void cursorClosed(SqliteCursor* cursor, std::unique_ptr<Prepared> prepared);

private:
    std::unique_ptr<Prepared> acquire(const QString& sql);
    void bind(Prepared& prepared, const std::vector<OraBind>& binds);
    void release(std::unique_ptr<Prepared> prepared);

    sqlite3* db_;
    std::vector<std::unique_ptr<Prepared>> idle_;
    std::vector<SqliteCursor*> cursors_;
    std::string utf8_;                  // reused for every bound value
    std::vector<std::string> rowUtf8_;  // one per placeholder, reused by array executions
    quint64 clock_ = 0;
    std::mutex cancelMutex_;  // guards stepping_, and db_ against closing under cancel()
    bool stepping_ = false;
};

SqliteCursor::SqliteCursor(SqliteConnection* connection, std::unique_ptr<Prepared> prepared,
                           bool hasRow, int changes)
    : connection_(connection),
      prepared_(std::move(prepared)),
      firstHasRow_(hasRow),
      changes_(changes) {
    connection_->cursorOpened(this);
}

SqliteCursor::~SqliteCursor() {
    if (connection_)
        connection_->cursorClosed(this, std::move(prepared_));
}

bool SqliteCursor::fetch() {
    if (done_)
        return false;
    if (firstPending_) {
        firstPending_ = false;
        done_ = !firstHasRow_;
        return firstHasRow_;
    }
    const int rc = [this] {
        const SqliteConnection::Stepping stepping(*connection_);
        return sqlite3_step(prepared_->stmt);
    }();
    if (rc == SQLITE_ROW)
        return true;
    done_ = true;
    if (rc != SQLITE_DONE)
        connection_->fail();
    return false;
}

QString SqliteCursor::text(int column) const {
    sqlite3_stmt* stmt = prepared_->stmt;
    switch (sqlite3_column_type(stmt, column)) {
        case SQLITE_NULL:
            return QString();
        case SQLITE_FLOAT:
            // The server writes numbers without a trailing ".0".
            return QString::number(sqlite3_column_double(stmt, column), 'g', 15);
        default: {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
            return QString::fromUtf8(p, sqlite3_column_bytes(stmt, column));
        }
    }
}

std::unique_ptr<Prepared> SqliteConnection::acquire(const QString& sql) {
    // A query running its unchanged text again hands over the very same string.
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
        if ((*it)->sql.constData() == sql.constData() && (*it)->sql.size() == sql.size()) {
            std::unique_ptr<Prepared> found = std::move(*it);
            idle_.erase(it);
            return found;
        }
    }
    const size_t hash = qHash(sql);
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
        if ((*it)->hash == hash && (*it)->sql == sql) {
            std::unique_ptr<Prepared> found = std::move(*it);
            idle_.erase(it);
            return found;
        }
    }
    auto prepared = std::make_unique<Prepared>();
    prepared->sql = sql;
    prepared->hash = hash;
    const OraLockClause lock = oraLockClause(sql);
    prepared->lock = lock.kind;
    prepared->lockWait = lock.wait;
    const QString runs = lock.kind == OraLockClause::Kind::Table  ? kNothing
                         : lock.kind == OraLockClause::Kind::Rows ? sql.left(lock.forUpdateStart)
                                                                  : sql;
    const QByteArray utf8 = runs.toUtf8();
    const char* tail = nullptr;
    if (sqlite3_prepare_v3(db_, utf8.constData(), static_cast<int>(utf8.size()),
                           SQLITE_PREPARE_PERSISTENT, &prepared->stmt, &tail) != SQLITE_OK)
        fail();
    if (!prepared->stmt)
        throw EOraError(QStringLiteral("The statement is empty"));
    for (const char* p = tail; p && *p; ++p) {
        if (!QChar::isSpace(static_cast<unsigned char>(*p)))
            throw EOraError(QStringLiteral("Only one statement can be run at a time"));
    }
    const int paramCount = sqlite3_bind_parameter_count(prepared->stmt);
    for (int i = 1; i <= paramCount; ++i) {
        const char* name = sqlite3_bind_parameter_name(prepared->stmt, i);
        // Unnamed placeholders never match a bind and stay NULL.
        prepared->params.append(name ? QString::fromUtf8(name + 1) : QString());
    }
    const int columnCount = sqlite3_column_count(prepared->stmt);
    for (int i = 0; i < columnCount; ++i)
        prepared->columns.append(QString::fromUtf8(sqlite3_column_name(prepared->stmt, i)));
    prepared->readonly = sqlite3_stmt_readonly(prepared->stmt) != 0;
    return prepared;
}

void SqliteConnection::bind(Prepared& prepared, const std::vector<OraBind>& binds) {
    for (qsizetype i = 0; i < prepared.params.size(); ++i) {
        const QString& name = prepared.params[i];
        const OraBind* match = oraFindBind(binds, name);
        const int index = static_cast<int>(i) + 1;
        int rc;
        if (!match || match->isNull) {
            rc = sqlite3_bind_null(prepared.stmt, index);
        } else {
            toUtf8(match->value, utf8_);
            rc = sqlite3_bind_text(prepared.stmt, index, utf8_.data(),
                                   static_cast<int>(utf8_.size()), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK)
            fail();
    }
}

std::unique_ptr<OraCursor> SqliteConnection::execute(const QString& sql,
                                                     const std::vector<OraBind>& binds,
                                                     bool commitAfter) {
    std::unique_ptr<Prepared> prepared = acquire(sql);
    prepared->lastUse = ++clock_;
    // Back into the cache whatever happens below.
    struct Return {
        SqliteConnection* self;
        std::unique_ptr<Prepared>& prepared;
        ~Return() {
            if (prepared)
                self->release(std::move(prepared));
        }
    } guard{this, prepared};

    // The file has one write lock for everything: a table lock or a query's FOR UPDATE
    // takes it, opening the transaction that Commit or Rollback ends.
    if (prepared->lock != OraLockClause::Kind::None && !commitAfter && sqlite3_get_autocommit(db_))
        beginWriteWaiting(prepared->lockWait);
    bind(*prepared, binds);
    // A changing statement outside a transaction either commits on its own (SQLite's
    // autocommit) or opens the transaction that Commit or Rollback ends.
    if (!prepared->readonly && !commitAfter && sqlite3_get_autocommit(db_))
        exec("BEGIN IMMEDIATE");
    const int rc = [this, &prepared] {
        const Stepping stepping(*this);
        return sqlite3_step(prepared->stmt);
    }();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        fail();
    const int changes = prepared->readonly ? 0 : sqlite3_changes(db_);
    if (commitAfter && !prepared->readonly && !sqlite3_get_autocommit(db_)) {
        sqlite3_reset(prepared->stmt);
        exec("COMMIT");
    }
    return std::make_unique<SqliteCursor>(this, std::move(prepared), rc == SQLITE_ROW, changes);
}

std::uint64_t SqliteConnection::executeArray(const QString& sql,
                                             const std::vector<OraBindColumn>& binds,
                                             std::size_t rows, bool commitAfter) {
    oraCheckBindColumns(binds, rows);
    if (rows == 0)
        return 0;
    std::unique_ptr<Prepared> prepared = acquire(sql);
    prepared->lastUse = ++clock_;
    struct Return {
        SqliteConnection* self;
        std::unique_ptr<Prepared>& prepared;
        ~Return() { self->release(std::move(prepared)); }
    } guard{this, prepared};
    if (prepared->readonly)
        throw EDatabaseError(
            QStringLiteral("Array execution runs only statements that change data"));

    // Which column feeds each placeholder, found once for all rows.
    const auto paramCount = static_cast<std::size_t>(prepared->params.size());
    std::vector<const OraBindColumn*> sources(paramCount, nullptr);
    for (std::size_t i = 0; i < paramCount; ++i) {
        sources[i] = oraFindBind(binds, prepared->params[static_cast<qsizetype>(i)]);
    }
    if (rowUtf8_.size() < paramCount)
        rowUtf8_.resize(paramCount);
    // The text each buffer holds: a value shared by every row (the notice number of each
    // target row) is converted once.
    std::vector<const QChar*> converted(paramCount, nullptr);
    std::vector<qsizetype> convertedSize(paramCount, -1);

    // All rows or none: a transaction of its own outside one, a savepoint inside one.
    const bool ownTransaction = sqlite3_get_autocommit(db_) != 0;
    exec(ownTransaction ? "BEGIN IMMEDIATE" : "SAVEPOINT ora_array");
    sqlite3_stmt* stmt = prepared->stmt;
    std::uint64_t changes = 0;
    for (std::size_t row = 0; row < rows; ++row) {
        int rc = SQLITE_OK;
        for (std::size_t i = 0; i < paramCount && rc == SQLITE_OK; ++i) {
            const auto index = static_cast<int>(i) + 1;
            const std::optional<QString>* value = sources[i] ? &sources[i]->values[row] : nullptr;
            if (!value || !value->has_value()) {
                rc = sqlite3_bind_null(stmt, index);
            } else {
                // The buffer outlives the step, so SQLite need not copy it.
                std::string& bytes = rowUtf8_[i];
                const QString& text = **value;
                if (text.constData() != converted[i] || text.size() != convertedSize[i]) {
                    toUtf8(text, bytes);
                    converted[i] = text.constData();
                    convertedSize[i] = text.size();
                }
                rc = sqlite3_bind_text(stmt, index, bytes.data(), static_cast<int>(bytes.size()),
                                       SQLITE_STATIC);
            }
        }
        if (rc == SQLITE_OK) {
            const Stepping stepping(*this);
            rc = sqlite3_step(stmt);
        }
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
            const EOraError error = lastError();
            sqlite3_reset(stmt);
            sqlite3_exec(db_,
                         ownTransaction ? "ROLLBACK" : "ROLLBACK TO ora_array; RELEASE ora_array",
                         nullptr, nullptr, nullptr);
            throw error;
        }
        changes += static_cast<std::uint64_t>(sqlite3_changes(db_));
        sqlite3_reset(stmt);
    }
    if (!ownTransaction)
        exec("RELEASE ora_array");
    if (commitAfter)
        commit();
    return changes;
}

void SqliteConnection::release(std::unique_ptr<Prepared> prepared) {
    if (!prepared)
        return;
    // Every run binds every placeholder, so old bindings need no clearing.
    sqlite3_reset(prepared->stmt);
    idle_.push_back(std::move(prepared));
    if (idle_.size() > kIdleStatements) {
        auto oldest = idle_.begin();
        for (auto it = idle_.begin(); it != idle_.end(); ++it) {
            if ((*it)->lastUse < (*oldest)->lastUse)
                oldest = it;
        }
        idle_.erase(oldest);
    }
}

void SqliteConnection::cursorClosed(SqliteCursor* cursor, std::unique_ptr<Prepared> prepared) {
    cursors_.erase(std::find(cursors_.begin(), cursors_.end(), cursor));
    release(std::move(prepared));
}

}  // namespace

std::unique_ptr<OraConnection> openSqliteConnection(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        throw EOraError(QStringLiteral("Database file \"%1\" does not exist").arg(path));
    sqlite3* db = nullptr;
    const QByteArray name = QFile::encodeName(path);
    const int rc = sqlite3_open_v2(name.constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const QString message =
            db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        throw EOraError(QStringLiteral("Cannot open \"%1\": %2").arg(path, message), rc);
    }
    auto connection = std::make_unique<SqliteConnection>(db);
    sqlite3_busy_timeout(db, int(kBusyTimeout.count()));
    sqlite3_extended_result_codes(db, 1);
    if (registerOracleFunctions(db) != SQLITE_OK)
        connection->fail();
    connection->exec(kConnectionSetup);
    return connection;
}
