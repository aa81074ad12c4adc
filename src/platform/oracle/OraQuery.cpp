/*
 * TOraQuery parses its SQL into placeholder names, with one TOraParam and one OraBind per name,
 * and rebuilds them whenever SQL's lines change. run copies parameter text into the binds, or
 * moves array items into columns, and executes on the session's connection through oraWait. When
 * the statement returns columns, it keeps the cursor, registers with the session and fetches the
 * first row. TOraField reads the current row through its query's cursor. Close detaches from the
 * session and releases the cursor and fields.
 */
#include "platform/oracle/OraQuery.h"

#include "platform/oracle/OraWait.h"
#include "platform/oracle/driver/Driver.h"
#include "platform/oracle/driver/StatementText.h"

QString TOraField::AsString() const {
    // Off a row the text is empty, the same as for NULL, and the cursor is not touched.
    if (!query_->onRow_)
        return QString();
    return query_->cursor_->text(column_);
}

bool TOraField::IsNull() const {
    return !query_->onRow_ || query_->cursor_->isNull(column_);
}

// With three items, rows 0 to 2 pass, while row 3 raises "Row 3 is outside the array of 3 rows"; a
// negative row raises too.
std::size_t TOraParam::item(int row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= items_.size())
        throw EDatabaseError(
            QStringLiteral("Row %1 is outside the array of %2 rows").arg(row).arg(items_.size()));
    return static_cast<std::size_t>(row);
}

void TOraParam::SetItemAsString(int row, const QString& value) {
    // Empty text is stored as no value, so ItemAsString gives empty text back for it.
    if (value.isEmpty())
        items_[item(row)].reset();
    else
        items_[item(row)] = value;
}

QString TOraParam::ItemAsString(int row) const {
    return items_[item(row)].value_or(QString());
}

TOraQuery::TOraQuery(QObject* owner) : QObject(owner) {}

TOraQuery::~TOraQuery() {
    Close();
}

TOraSession& TOraQuery::session() const {
    // A null Session falls back to the earliest live session; with none alive this raises.
    TOraSession* session = Session ? Session : TOraSession::DefaultSession();
    if (!session)
        throw EDatabaseError(QStringLiteral("Query has no session"));
    return *session;
}

// A reparse resets every parameter value and the array length, so values set through ParamByName
// are lost when SQL changes.
void TOraQuery::parseIfChanged() {
    // Comparing the lines is cheaper than joining them on every call.
    if (parsed_ && SQL.list() == parsedLines_)
        return;
    parsedLines_ = SQL.list();
    text_ = SQL.Text();
    paramNames_ = oraPlaceholders(text_).names;
    // params_ and binds_ stay index-aligned with paramNames_, which run relies on.
    params_.assign(static_cast<size_t>(paramNames_.size()), TOraParam{});
    binds_.assign(static_cast<size_t>(paramNames_.size()), OraBind{});
    for (qsizetype i = 0; i < paramNames_.size(); ++i)
        binds_[static_cast<size_t>(i)].name = paramNames_[i];
    arrayLength_ = 0;
    parsed_ = true;
}

int TOraQuery::ArrayLength() {
    parseIfChanged();
    return arrayLength_;
}

void TOraQuery::SetArrayLength(int rows) {
    if (rows < 0)
        throw EDatabaseError(QStringLiteral("Array length %1 is negative").arg(rows));
    // Parsing first means a pending SQL change cannot later wipe the arrays set here. Zero rows
    // means one ordinary execution.
    parseIfChanged();
    arrayLength_ = rows;
    for (TOraParam& param : params_)
        param.items_.assign(static_cast<std::size_t>(rows), std::nullopt);
}

TOraParam& TOraQuery::ParamByName(const QString& name) {
    parseIfChanged();
    for (qsizetype i = 0; i < paramNames_.size(); ++i) {
        if (paramNames_[i] == name || paramNames_[i].compare(name, Qt::CaseInsensitive) == 0)
            return params_[static_cast<size_t>(i)];
    }
    throw EDatabaseError(QStringLiteral("Parameter '%1' not found").arg(name));
}

int TOraQuery::ParamCount() {
    parseIfChanged();
    return static_cast<int>(paramNames_.size());
}

QString TOraQuery::ParamName(int index) {
    parseIfChanged();
    // QStringList::value gives empty text for an index out of range.
    return paramNames_.value(index);
}

void TOraQuery::Open() {
    if (Active())
        return;
    run(true);
}

void TOraQuery::Execute() {
    emit beforeExecute();
    Close();
    run(false);
}

void TOraQuery::run(bool forOpen) {
    parseIfChanged();
    // Array execution leaves no cursor, only a row count, so Open refuses it.
    if (forOpen && arrayLength_ > 0)
        throw EDatabaseError(QStringLiteral("A query with an array length cannot be opened"));
    TOraSession& s = session();
    OraConnection& connection = s.connection();
    for (size_t i = 0; i < params_.size(); ++i) {
        binds_[i].value = params_[i].AsString;
        // An empty AsString binds as NULL.
        binds_[i].isNull = params_[i].AsString.isEmpty();
    }
    // For example, with the session's AutoCommit true and the query's false, changes stay pending
    // until Commit.
    const bool commitAfter = s.AutoCommit && AutoCommit && !s.InTransaction();
    rowsAffected_ = 0;
    recordCount_ = 0;
    onRow_ = false;
    if (arrayLength_ > 0) {
        // The rows go to this one Execute; succeeding or not, the query runs once again
        // after it, so setting the same statement again can never repeat a whole list.
        std::vector<OraBindColumn> columns(params_.size());
        for (std::size_t i = 0; i < params_.size(); ++i) {
            columns[i].name = paramNames_[static_cast<qsizetype>(i)];
            columns[i].values = std::move(params_[i].items_);
            // The items are emptied and the array length is reset before the call. Even when
            // executeArray raises, the next Execute therefore runs once with AsString.
            params_[i].items_.clear();
        }
        const auto rows = static_cast<std::size_t>(arrayLength_);
        arrayLength_ = 0;
        rowsAffected_ = static_cast<int>(oraWait(&connection, false, [&] {
            return connection.executeArray(text_, columns, rows, commitAfter);
        }));
        return;
    }
    std::unique_ptr<OraCursor> cursor =
        oraWait(&connection, false, [&] { return connection.execute(text_, binds_, commitAfter); });
    rowsAffected_ = cursor->rowsAffected();
    const int columns = cursor->columnCount();
    // Open keeps even a cursor with no columns, so Active turns true.
    if (!forOpen && columns == 0)
        return;  // a writing statement leaves nothing open
    cursor_ = std::move(cursor);
    cursorConnection_ = &connection;
    activeSession_ = &s;
    // Registering lets the session's Disconnect close this query.
    s.attachQuery(this);
    fields_.clear();
    fields_.reserve(static_cast<size_t>(columns));
    for (int i = 0; i < columns; ++i)
        fields_.push_back(TOraField(this, i, cursor_->columnName(i)));
    // Fetching the first row here makes RecordCount 1 when the result has any row.
    Next();
}

void TOraQuery::Next() {
    if (!cursor_)
        return;  // a cursor keeps answering false once past its last row
    try {
        OraCursor* cursor = cursor_.get();
        // fetchWaits decides whether the fetch goes through oraWait or is called directly.
        onRow_ = cursor->fetchWaits()
                     ? oraWait(cursorConnection_, false, [cursor] { return cursor->fetch(); })
                     : cursor->fetch();
    } catch (...) {
        // After a failed fetch Eof is true, but the cursor stays and Active remains true until
        // Close.
        onRow_ = false;
        throw;
    }
    if (onRow_)
        ++recordCount_;
}

void TOraQuery::releaseCursor() {
    onRow_ = false;
    cursor_.reset();
    cursorConnection_ = nullptr;
    fields_.clear();
}

void TOraQuery::Close() {
    if (!cursor_)
        return;
    if (activeSession_)
        activeSession_->detachQuery(this);
    // activeSession_ is a QPointer, so a session already destroyed is skipped rather than called.
    activeSession_.clear();
    releaseCursor();
    recordCount_ = 0;
}

// An exact match wins over a case-insensitive one: with columns "id" and "ID", asking for "ID"
// finds the second.
const TOraField& TOraQuery::FieldByName(const QString& name) {
    for (const TOraField& field : fields_) {
        if (field.name_ == name)
            return field;
    }
    for (const TOraField& field : fields_) {
        if (field.name_.compare(name, Qt::CaseInsensitive) == 0)
            return field;
    }
    throw EDatabaseError(QStringLiteral("Field '%1' not found").arg(name));
}
