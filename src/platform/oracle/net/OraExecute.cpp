/*
 * Builds the request bytes of statement calls (execute with parse, re-execute on an open cursor,
 * fetch) and reads their replies into an OraWireResult. A small scanner skips quoted text and
 * comments so that placeholders, a leading SELECT or WITH, and an INSERT ... VALUES can be found
 * in the SQL. ttcExecuteRequest writes the execute head, then one metadata block per bind, then
 * the values. ttcReexecuteRequest sends only values, grouped by the sizes declared at execute,
 * which ttcBindSize gives. ttcReadStatementReply reads messages up to the end-of-call block and
 * leaves the columns, rows, cursor, moreRows and rowCount in the result.
 */
#include "platform/oracle/net/OraExecute.h"

#include "platform/oracle/OraError.h"
#include "platform/oracle/net/TtcBuffer.h"

namespace {

constexpr std::uint32_t kExecParse = 0x0001;
constexpr std::uint32_t kExecBind = 0x0008;
constexpr std::uint32_t kExecExecute = 0x0020;
constexpr std::uint32_t kExecFetch = 0x0040;
constexpr std::uint32_t kExecNotPlsql = 0x8000;
constexpr std::uint32_t kMaxLongSize = 0x7FFFFFFF;
constexpr std::uint8_t kBindUseIndicators = 0x01;
constexpr std::uint8_t kFormImplicit = 1;

// Used for placeholder names and for keywords alike, so ":a$1" yields the name "a$1".
bool isNameChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$') ||
           c == QLatin1Char('#');
}

// Skips a comment or quoted part starting at i; false when none starts there.
bool skipNonCode(const QString& sql, qsizetype& i) {
    const qsizetype n = sql.size();
    const QChar c = sql[i];
    // A doubled quote inside is an escaped quote and does not end the part: for 'a''b' the quote
    // at 2 sees another at 3, steps over it, and the loop stops at 5. The ++i below then leaves i
    // one past the closing quote.
    if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
        for (++i; i < n; ++i) {
            if (sql[i] == c) {
                if (i + 1 < n && sql[i + 1] == c) {
                    ++i;
                    continue;
                }
                break;
            }
        }
        ++i;
        return true;
    }
    // A line comment stops at the newline, which the caller then reads as ordinary text; without a
    // newline it runs to the end.
    if (c == QLatin1Char('-') && i + 1 < n && sql[i + 1] == QLatin1Char('-')) {
        while (i < n && sql[i] != QLatin1Char('\n'))
            ++i;
        return true;
    }
    // An unclosed block comment runs to the end of the text.
    if (c == QLatin1Char('/') && i + 1 < n && sql[i + 1] == QLatin1Char('*')) {
        const qsizetype end = sql.indexOf(QLatin1String("*/"), i + 2);
        i = end < 0 ? n : end + 2;
        return true;
    }
    return false;
}

// The room a bind declares: its UTF-8 bytes. Past the longest string the server takes
// (4000 bytes: this driver asks for no 32K strings) it is a long value to the server.
constexpr qsizetype kMaxStringSize = 4000;

// A null or empty value still declares one byte. The size counts UTF-8 bytes, not characters: "é"
// declares 2.
qsizetype bindSize(const QByteArray& bytes) {
    return std::max<qsizetype>(bytes.size(), 1);
}

void writeCloseCursors(TtcWriter& w, const std::vector<std::uint32_t>& closeCursors,
                       std::uint8_t sequence) {
    if (closeCursors.empty())
        return;
    w.ub1(ttc::kMsgPiggyback);
    w.ub1(ttc::kFuncCloseCursors);
    // The close message takes the number before the call's, so a caller listing cursors must have
    // drawn two numbers from the session's counter, as ttcRun does.
    w.ub1(static_cast<std::uint8_t>(sequence - 1));
    w.ub1(1);  // pointer to the list
    w.ub(closeCursors.size());
    for (const std::uint32_t cursor : closeCursors)
        w.ub(cursor);
}

// Every field is read in wire order even when unused, since the reader can only move forward; a
// field skipped or added shifts all that follow. Columns, types and sizes are cleared first and
// rows at the end, so a description replaces whatever the result held.
void readDescribe(TtcReader& r, OraWireResult& result) {
    r.bytesWithLength();  // the statement's own description, not needed
    r.ub();               // longest row
    const std::uint64_t count = r.ub();
    // The count is checked against ttc::kMaxColumns before any column is read.
    if (count > ttc::kMaxColumns)
        throw ttcProtocolError(QStringLiteral("%1 columns").arg(count));
    if (count > 0)
        r.ub1();
    result.columns.clear();
    result.types.clear();
    result.sizes.clear();
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t type = r.ub1();
        r.ub1();  // flags
        r.ub1();  // precision
        r.ub1();  // scale
        const std::uint64_t size = r.ub();
        r.ub();  // array elements
        r.ub();  // continuation flags
        if (r.ub() > 0)
            r.bytesWithLength();  // object type id
        r.ub();                   // its version
        r.ub();                   // character set
        r.ub1();                  // character set form
        r.ub();                   // characters
        // The column id exists only from field version 12.2; ttcWriteBindMetadata writes it under
        // the same condition.
        if (r.fieldVersion() >= ttc::kFieldVersion12_2)
            r.ub();  // column id
        r.ub1();     // nulls allowed
        r.ub1();     // old name length
        QString name;
        if (r.ub() > 0)
            name = oraServerText(r.bytesWithLength(), QStringLiteral("a column name"));
        if (r.ub() > 0)
            r.bytesWithLength();  // schema
        if (r.ub() > 0)
            r.bytesWithLength();  // type name
        r.ub();                   // position
        r.ub();                   // flags
        // Only these five types are accepted; any other raises before a row is read, naming the
        // column and its type number.
        switch (type) {
            case ttc::kTypeVarchar:
            case ttc::kTypeNumber:
            case ttc::kTypeLong:
            case ttc::kTypeDate:
            case ttc::kTypeChar:
                break;
            default:
                throw EOraError(QStringLiteral("Column %1 has data type %2, which this driver "
                                               "cannot read; select it with TO_CHAR")
                                    .arg(name)
                                    .arg(type));
        }
        result.columns.append(name);
        result.types.push_back(type);
        // The declared size is capped at 1 << 30 (1073741824) so that it fits the 32-bit sizes
        // list.
        result.sizes.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(size, 1u << 30)));
    }
    // Fields after the columns, read and passed over.
    if (r.ub() > 0)
        r.bytesWithLength();  // current date
    r.ub();
    r.ub();
    r.ub();
    r.ub();
    if (r.ub() > 0)
        r.bytesWithLength();
    result.rows.clear();
}

}  // namespace

// Each occurrence counts, in order and with repeats: "select :x, :x from t where y = ':z'" gives
// ["x", "x"]. A colon followed by no name character, as in ":=", adds nothing.
QStringList oraPlaceholderOccurrences(const QString& sql) {
    QStringList names;
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        if (skipNonCode(sql, i))
            continue;
        if (sql[i] == QLatin1Char(':')) {
            qsizetype j = i + 1;
            while (j < n && isNameChar(sql[j]))
                ++j;
            if (j > i + 1)
                names.append(sql.mid(i + 1, j - i - 1));
            i = j;
        } else {
            ++i;
        }
    }
    return names;
}

// "insert into t values (:a)" gives the words INSERT, INTO, T, VALUES and so true; "insert into t
// select ..." gives false. A word right after a colon is a placeholder and is left out, so a bind
// named :values does not count.
bool oraInsertsOneRowEach(const QString& sql) {
    // The words outside quotes and comments: INSERT INTO ... VALUES.
    QStringList words;
    qsizetype i = 0;
    while (i < sql.size()) {
        if (skipNonCode(sql, i))
            continue;
        if (!isNameChar(sql[i])) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        while (i < sql.size() && isNameChar(sql[i]))
            ++i;
        if (start == 0 || sql[start - 1] != QLatin1Char(':'))  // not a placeholder
            words.append(sql.mid(start, i - start).toUpper());
    }
    return words.size() > 2 && words[0] == QLatin1String("INSERT") &&
           words[1] == QLatin1String("INTO") && words.contains(QLatin1String("VALUES"));
}

bool oraIsQuery(const QString& sql) {
    qsizetype i = 0;
    while (i < sql.size()) {
        if (sql[i].isSpace() || sql[i] == QLatin1Char('(')) {
            ++i;
        } else if (!skipNonCode(sql, i)) {
            const QString word = sql.mid(i, 6).toUpper();
            return word.startsWith(QLatin1String("SELECT")) ||
                   word.startsWith(QLatin1String("WITH"));
        }
    }
    return false;
}

// Every bind goes out as a varchar in AL32UTF8 with indicators; size is the UTF-8 byte count, as
// bindSize computes it.
void ttcWriteBindMetadata(TtcWriter& w, std::size_t size, int fieldVersion) {
    w.ub1(ttc::kTypeVarchar);
    w.ub1(kBindUseIndicators);
    w.ub1(0);  // precision
    w.ub1(0);  // scale
    w.ub(size);
    w.ub(0);  // not a PL/SQL array: one value per execution
    w.ub(0);  // continuation flags
    w.ub(0);  // object type id
    w.ub(0);  // its version
    w.ub(ttc::kCharsetAl32Utf8);
    w.ub1(kFormImplicit);
    w.ub(0);  // character count
    if (fieldVersion >= ttc::kFieldVersion12_2)
        w.ub(0);  // column id
}

void ttcWriteExecuteHead(TtcWriter& w, const QString& sql, bool query, std::size_t binds,
                         std::uint32_t prefetchRows, std::uint64_t executions,
                         const std::vector<std::uint32_t>& closeCursors, std::uint8_t sequence,
                         int fieldVersion) {
    // The close message comes before the execute message in the same request.
    writeCloseCursors(w, closeCursors, sequence);
    const QByteArray text = sql.toUtf8();
    // Parse, execute and not-PL/SQL are always set; bind only when there are binds, fetch only for
    // a query.
    std::uint32_t options = kExecParse | kExecExecute | kExecNotPlsql;
    if (binds > 0)
        options |= kExecBind;
    if (query)
        options |= kExecFetch;
    w.ub1(ttc::kMsgFunction);
    w.ub1(ttc::kFuncExecute);
    w.ub1(sequence);
    w.ub(options);
    w.ub(0);  // a new cursor
    w.ub1(1);
    w.ub(static_cast<std::uint64_t>(text.size()));
    w.ub1(1);
    // This count must match the 13 entries written after the SQL text.
    w.ub(13);  // entries of the options array below
    w.ub1(0);
    w.ub1(0);
    w.ub(0);  // prefetch buffer size
    // A query asks for prefetchRows rows in the first reply; any other statement gives 1.
    w.ub(query ? prefetchRows : 1);
    w.ub(kMaxLongSize);
    w.ub1(binds > 0 ? 1 : 0);
    w.ub(binds);
    for (int i = 0; i < 5; ++i)
        w.ub1(0);  // application, transaction and key/value arrays: none
    w.ub1(0);      // no defines: the server's own types are read
    w.ub(0);
    w.ub(0);   // registration id
    w.ub1(0);  // object list
    w.ub1(1);
    // The optional arrays, none sent: binds' lengths, column names, registration, row counts;
    // from 12.2 the SQL signature and id; from its first extension the chunk ids.
    const int optional = 8 + (fieldVersion >= ttc::kFieldVersion12_2 ? 5 : 0) +
                         (fieldVersion >= ttc::kFieldVersion12_2Ext1 ? 2 : 0);
    for (int i = 0; i < optional; ++i)
        w.ub1(0);
    // The SQL text follows the fixed fields and precedes the options array.
    w.raw(text);
    // The options array: parse, execution count, ..., query, ..., row count options.
    const std::uint64_t entries[13] = {1, executions,    0, 0, 0, 0, 0, query ? 1u : 0u,
                                       0, kExecNotPlsql, 0, 0, 0};
    for (const std::uint64_t v : entries)
        w.ub(v);
}

// Each value is converted to UTF-8 once, so its declared size and its written bytes agree. For
// values "abc", a 5000-byte string and a null, the metadata declares 3, 5000 and 1, and the data
// goes out as "abc", the null's single zero byte, then the 5000-byte string.
QByteArray ttcExecuteRequest(const QString& sql, const std::vector<OraWireValue>& values,
                             bool query, std::uint32_t prefetchRows, std::uint8_t sequence,
                             const std::vector<std::uint32_t>& closeCursors, int fieldVersion) {
    TtcWriter w;
    // A query runs 0 times here and a change runs once.
    ttcWriteExecuteHead(w, sql, query, values.size(), prefetchRows, query ? 0 : 1, closeCursors,
                        sequence, fieldVersion);
    if (!values.empty()) {
        std::vector<QByteArray> bytes;
        bytes.reserve(values.size());
        for (const OraWireValue& value : values)
            bytes.push_back(value ? value->toUtf8() : QByteArray());
        for (const QByteArray& b : bytes)
            ttcWriteBindMetadata(w, static_cast<std::size_t>(bindSize(b)), fieldVersion);
        // Long values go after all the others, each group in placeholder order: the server
        // reads them last.
        w.ub1(ttc::kMsgRowData);
        for (const bool longValues : {false, true}) {
            for (std::size_t i = 0; i < values.size(); ++i) {
                if ((bindSize(bytes[i]) > kMaxStringSize) != longValues)
                    continue;
                if (values[i])
                    w.bytesWithLength(bytes[i]);
                else
                    w.ub1(0);
            }
        }
    }
    return w.bytes();
}

// Gives the size ttcExecuteRequest declares for the value, so a caller can keep it for
// re-executions of the same cursor.
qsizetype ttcBindSize(const OraWireValue& value) {
    return value ? bindSize(value->toUtf8()) : 1;
}

// Sends no SQL and no metadata; the values are grouped by declaredSizes, which needs one entry per
// value, so their order follows the metadata the cursor was executed with even when a new value is
// longer.
QByteArray ttcReexecuteRequest(std::uint32_t cursor, const std::vector<OraWireValue>& values,
                               const std::vector<qsizetype>& declaredSizes, bool query,
                               std::uint32_t prefetchRows, std::uint8_t sequence,
                               const std::vector<std::uint32_t>& closeCursors) {
    TtcWriter w;
    writeCloseCursors(w, closeCursors, sequence);
    w.ub1(ttc::kMsgFunction);
    // A query is run and fetched in one call, asking for prefetchRows rows; any other statement is
    // run once.
    w.ub1(query ? ttc::kFuncReexecuteAndFetch : ttc::kFuncReexecute);
    w.ub1(sequence);
    w.ub(cursor);
    w.ub(query ? prefetchRows : 1);  // rows to fetch, or executions
    w.ub(query ? kExecExecute : 0);
    w.ub(0);  // no commit: the session commits with a call of its own
    if (!values.empty()) {
        w.ub1(ttc::kMsgRowData);
        for (const bool longValues : {false, true}) {
            for (std::size_t i = 0; i < values.size(); ++i) {
                if ((declaredSizes[i] > kMaxStringSize) != longValues)
                    continue;
                if (values[i])
                    w.bytesWithLength(values[i]->toUtf8());
                else
                    w.ub1(0);
            }
        }
    }
    return w.bytes();
}

// Asks for the next rows rows of an open cursor.
QByteArray ttcFetchRequest(std::uint32_t cursor, std::uint32_t rows, std::uint8_t sequence) {
    TtcWriter w;
    w.ub1(ttc::kMsgFunction);
    w.ub1(ttc::kFuncFetch);
    w.ub1(sequence);
    w.ub(cursor);
    w.ub(rows);
    return w.bytes();
}

// The loop reads messages until the end-of-call block, which returns. A query may be described
// only once; a Requery's description must repeat the columns and types the result already holds.
TtcCallEnd ttcReadStatementReply(TtcReader& r, OraWireResult& result, TtcStatementCall call) {
    QByteArray repeated;  // bit vector of the next row: a clear bit repeats the last value
    bool described = false;
    // Rows belong only to a query, after its description or on its open cursor.
    auto rowsAllowed = [&] {
        return (call == TtcStatementCall::Query && described) || call == TtcStatementCall::Fetch ||
               call == TtcStatementCall::Requery;
    };
    // A bit vector covers every column of the row it stands for.
    auto takeBitVector = [&](std::uint64_t bytes) {
        // One bit per column, rounded up to whole bytes: 10 columns need 2 bytes.
        const auto needed = static_cast<std::uint64_t>((result.columns.size() + 7) / 8);
        if (!rowsAllowed() || bytes < needed)
            throw ttcProtocolError(QStringLiteral("bit vector of %1 bytes for %2 columns")
                                       .arg(bytes)
                                       .arg(result.columns.size()));
        repeated = r.raw(bytes);
    };
    for (;;) {
        const std::uint8_t type = r.ub1();
        switch (type) {
            case ttc::kMsgDescribeInfo:
                if ((call != TtcStatementCall::Query && call != TtcStatementCall::Requery) ||
                    described)
                    throw ttcProtocolError(QStringLiteral("a description out of place"));
                {
                    // Run again, a query keeps the columns it was parsed with.
                    const QStringList columns = result.columns;
                    const std::vector<std::uint8_t> types = result.types;
                    readDescribe(r, result);
                    if (call == TtcStatementCall::Requery &&
                        (result.columns != columns || result.types != types))
                        throw ttcProtocolError(
                            QStringLiteral("a query run again changed its columns"));
                }
                described = true;
                break;
            case ttc::kMsgRowHeader: {
                r.ub1();  // flags
                r.ub();   // requests
                r.ub();   // iteration
                r.ub();   // iterations
                r.ub();   // buffer length
                // The header's length n counts a leading byte read on its own; the bit vector is
                // the remaining n - 1 bytes.
                if (const std::uint64_t n = r.ub(); n > 0) {
                    r.ub1();
                    takeBitVector(n - 1);
                }
                if (r.ub() > 0)
                    r.bytesWithLength();  // row id
                break;
            }
            case ttc::kMsgBitVector:
                // The message's column count may not exceed the described columns; the vector read
                // is always the full width.
                if (r.ub() > static_cast<std::uint64_t>(result.columns.size()))
                    throw ttcProtocolError(QStringLiteral("more columns sent than described"));
                takeBitVector(static_cast<std::uint64_t>((result.columns.size() + 7) / 8));
                break;
            case ttc::kMsgRowData: {
                if (!rowsAllowed() || result.columns.isEmpty())
                    throw ttcProtocolError(QStringLiteral("a row where none belongs"));
                std::vector<OraWireValue> row(static_cast<std::size_t>(result.columns.size()));
                for (std::size_t c = 0; c < row.size(); ++c) {
                    // A set bit means the column's value follows; a clear bit copies the previous
                    // row's value; with no vector every value is sent. For three columns and
                    // vector byte 0x05, columns 0 and 2 are read and column 1 is copied.
                    const bool sent = repeated.isEmpty() ||
                                      (static_cast<std::uint8_t>(repeated[qsizetype(c / 8)]) &
                                       (1u << (c % 8))) != 0;
                    if (!sent) {
                        if (result.rows.empty())
                            throw ttcProtocolError(
                                QStringLiteral("a repeated value before the first row"));
                        row[c] = result.rows.back()[c];
                        continue;
                    }
                    const QByteArray bytes = r.bytesWithLength();
                    // Empty bytes leave the column without a value.
                    if (!bytes.isEmpty())
                        row[c] = oraValueText(result.types[c], bytes, result.columns[qsizetype(c)]);
                }
                // A bit vector covers only the next row.
                repeated.clear();
                result.rows.push_back(std::move(row));
                break;
            }
            case ttc::kMsgParameter: {
                // The count is checked before looping so a huge value cannot drive a long read.
                const std::uint64_t options = r.ub();
                if (options > ttc::kMaxColumns)
                    throw ttcProtocolError(QStringLiteral("%1 returned options").arg(options));
                for (std::uint64_t i = 0; i < options; ++i)
                    r.ub();
                r.raw(r.ub());  // transaction context
                break;
            }
            case ttc::kMsgWarning:
                ttcReadWarning(r);
                break;
            case ttc::kMsgError: {
                const TtcCallEnd end = ttcReadCallEnd(r);
                // A fetch's end must name its own cursor or none.
                if (call == TtcStatementCall::Fetch && end.cursor != 0 &&
                    end.cursor != result.cursor)
                    throw ttcProtocolError(QStringLiteral("a fetch answered for cursor %1, not %2")
                                               .arg(end.cursor)
                                               .arg(result.cursor));
                // A cursor the server opened for a failed statement is closed all the same.
                if (end.cursor != 0)
                    result.cursor = end.cursor;
                // A server error is returned before the description check, so a query that failed
                // to parse still reports its error, with any cursor it opened recorded for
                // closing.
                if (end.code != 0 && end.code != 1403)
                    return end;
                if (call == TtcStatementCall::Query && !described)
                    throw ttcProtocolError(QStringLiteral("a query answered without columns"));
                // Code 1403 means the rows ran out, so moreRows is false then; a change never has
                // more rows.
                result.moreRows = call != TtcStatementCall::Change && end.code == 0;
                result.rowCount = end.rowCount;
                return end;
            }
            default:
                throw ttcProtocolError(QStringLiteral("unexpected message %1").arg(type));
        }
    }
}
