/*
 * Turns the server's replies to a statement's execute, re-execute and fetch calls into an
 * OraWireResult: the column description, the rows and the cursor, row count and moreRows taken
 * from the closing block. ttcReadStatementReply reads one message type byte after another until
 * the error/end-of-call block, checking each message against the kind of call it answers. It hands
 * descriptions to readDescribe, which replaces the column lists. Rows are decoded through
 * oraValueText. A row may leave values out behind a bit vector, which are then copied from the
 * last row already in result.rows.
 */
#include "platform/oracle/net/OraReplies.h"

#include <algorithm>

#include "platform/oracle/driver/OraError.h"
#include "platform/oracle/net/OraValues.h"

namespace {

// Reads one column description field by field in wire order; every read consumes input, so
// skipping or reordering one shifts all the fields after it. Raises EOraError for a column count
// over ttc::kMaxColumns or for a column whose type is not one of the five it can decode.
void readDescribe(TtcReader& r, OraWireResult& result) {
    r.bytesWithLength();  // the statement's own description, not needed
    r.ub();               // longest row
    const std::uint64_t count = r.ub();
    if (count > ttc::kMaxColumns)
        throw oraError(OraFault::ProtocolError, {QStringLiteral("%1 columns").arg(count)});
    // The extra byte before the column entries comes only when at least one column follows.
    if (count > 0)
        r.ub1();
    // Replaces the previous description rather than adding to it; the caller keeps a copy when it
    // needs to compare.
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
        // The column id field exists only from field version 12.2 on, so a reader with a lower
        // version must not consume it.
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
        // The type is checked only after the whole entry is read, so the error can name the
        // column.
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
        // A declared size over 1 << 30 (1073741824) is stored as 1 << 30, so it always fits in 32
        // bits.
        result.sizes.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(size, 1u << 30)));
    }
    // Trailing fields after the columns are read only to stay in step and are discarded.
    if (r.ub() > 0)
        r.bytesWithLength();  // current date
    r.ub();
    r.ub();
    r.ub();
    r.ub();
    if (r.ub() > 0)
        r.bytesWithLength();
    // A new description starts a new set of rows, and this is the only place this reader empties
    // result.rows.
    result.rows.clear();
}

}  // namespace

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
        // One bit per column rounded up to whole bytes: 10 columns need (10 + 7) / 8 = 2 bytes. A
        // longer vector is accepted, but a shorter one would leave columns without a bit.
        const auto needed = static_cast<std::uint64_t>((result.columns.size() + 7) / 8);
        if (!rowsAllowed() || bytes < needed)
            throw oraError(OraFault::ProtocolError,
                           {QStringLiteral("bit vector of %1 bytes for %2 columns")
                                .arg(bytes)
                                .arg(result.columns.size())});
        // Holds only for the next row data message, which clears it again.
        repeated = r.raw(bytes);
    };
    for (;;) {
        const std::uint8_t type = r.ub1();
        switch (type) {
            case ttc::kMsgDescribeInfo:
                if ((call != TtcStatementCall::Query && call != TtcStatementCall::Requery) ||
                    described)
                    throw oraError(OraFault::ProtocolError,
                                   {QStringLiteral("a description out of place")});
                {
                    // Run again, a query keeps the columns it was parsed with.
                    const QStringList columns = result.columns;
                    const std::vector<std::uint8_t> types = result.types;
                    // The columns and types were copied above because readDescribe clears them.
                    // For a Requery a description that differs from the copy is refused; for a
                    // Query the copy goes unused.
                    readDescribe(r, result);
                    if (call == TtcStatementCall::Requery &&
                        (result.columns != columns || result.types != types))
                        throw oraError(OraFault::ProtocolError,
                                       {QStringLiteral("a query run again changed its columns")});
                }
                described = true;
                break;
            case ttc::kMsgRowHeader: {
                r.ub1();  // flags
                r.ub();   // requests
                r.ub();   // iteration
                r.ub();   // iterations
                r.ub();   // buffer length
                // n counts a leading byte plus the bit vector, so a bit vector of n - 1 bytes
                // follows that byte; n of 0 means there is no vector.
                if (const std::uint64_t n = r.ub(); n > 0) {
                    r.ub1();
                    takeBitVector(n - 1);
                }
                if (r.ub() > 0)
                    r.bytesWithLength();  // row id
                break;
            }
            case ttc::kMsgBitVector:
                // The count of columns actually sent may not exceed the described columns, and the
                // vector read after it is always sized for all described columns.
                if (r.ub() > static_cast<std::uint64_t>(result.columns.size()))
                    throw oraError(OraFault::ProtocolError,
                                   {QStringLiteral("more columns sent than described")});
                takeBitVector(static_cast<std::uint64_t>((result.columns.size() + 7) / 8));
                break;
            case ttc::kMsgRowData: {
                if (!rowsAllowed() || result.columns.isEmpty())
                    throw oraError(OraFault::ProtocolError,
                                   {QStringLiteral("a row where none belongs")});
                std::vector<OraWireValue> row(static_cast<std::size_t>(result.columns.size()));
                for (std::size_t c = 0; c < row.size(); ++c) {
                    // With no bit vector every value is sent; otherwise bit c % 8 of byte c / 8
                    // says whether column c is on the wire.
                    const bool sent = repeated.isEmpty() ||
                                      (static_cast<std::uint8_t>(repeated[qsizetype(c / 8)]) &
                                       (1u << (c % 8))) != 0;
                    if (!sent) {
                        // The repeated value is taken from the last row in result.rows, which on a
                        // fetch may come from an earlier call on the same result.
                        if (result.rows.empty())
                            throw oraError(
                                OraFault::ProtocolError,
                                {QStringLiteral("a repeated value before the first row")});
                        row[c] = result.rows.back()[c];
                        continue;
                    }
                    const QByteArray bytes = r.bytesWithLength();
                    // An empty value is left as the default OraWireValue (NULL) and never reaches
                    // the decoders.
                    if (!bytes.isEmpty())
                        row[c] = oraValueText(result.types[c], bytes, result.columns[qsizetype(c)]);
                }
                repeated.clear();
                result.rows.push_back(std::move(row));
                break;
            }
            case ttc::kMsgParameter: {
                const std::uint64_t options = r.ub();
                if (options > ttc::kMaxColumns)
                    throw oraError(OraFault::ProtocolError,
                                   {QStringLiteral("%1 returned options").arg(options)});
                for (std::uint64_t i = 0; i < options; ++i)
                    r.ub();
                // Its length comes first as a count, and the bytes are skipped.
                r.raw(r.ub());  // transaction context
                break;
            }
            case ttc::kMsgWarning:
                ttcReadWarning(r);
                break;
            case ttc::kMsgError: {
                const TtcCallEnd end = ttcReadCallEnd(r);
                // A cursor of 0 in the closing block names none, so only a nonzero cursor other
                // than the one sent is refused.
                if (call == TtcStatementCall::Fetch && end.cursor != 0 &&
                    end.cursor != result.cursor)
                    throw oraError(OraFault::ProtocolError,
                                   {QStringLiteral("a fetch answered for cursor %1, not %2")
                                        .arg(end.cursor)
                                        .arg(result.cursor)});
                // A cursor the server opened for a failed statement is closed all the same.
                if (end.cursor != 0)
                    result.cursor = end.cursor;
                // Codes other than 0 and 1403 go back unchanged for the caller to raise, leaving
                // moreRows and rowCount untouched. With 1403 the rows are at their end.
                if (end.code != 0 && end.code != 1403)
                    return end;
                if (call == TtcStatementCall::Query && !described)
                    throw oraError(OraFault::ProtocolError,
                                   {QStringLiteral("a query answered without columns")});
                // A changing statement never has rows left. A query has more only when it closed
                // with code 0; with 1403 moreRows becomes false.
                result.moreRows = call != TtcStatementCall::Change && end.code == 0;
                result.rowCount = end.rowCount;
                return end;
            }
            default:
                throw oraError(OraFault::ProtocolError,
                               {QStringLiteral("unexpected message %1").arg(type)});
        }
    }
}
