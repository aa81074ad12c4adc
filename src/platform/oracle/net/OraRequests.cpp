#include "platform/oracle/net/OraRequests.h"

#include <algorithm>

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

// The longest string the server takes (this driver asks for no 32K strings): a bind that
// declares more is a long value to the server, read after all the others.
constexpr std::size_t kMaxStringSize = 4000;

// The room a bind declares: its UTF-8 bytes, at least 1.
std::size_t bindSize(const std::optional<QByteArray>& value) {
    return std::max<std::size_t>(value ? static_cast<std::size_t>(value->size()) : 0, 1);
}

// A bind's description: VARCHAR2 text taking up to `size` bytes.
void writeBindMetadata(TtcWriter& w, std::size_t size) {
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
    if (w.fieldVersion() >= ttc::kFieldVersion12_2)
        w.ub(0);  // column id
}

// One row of values, whichever call carries it: the row message, the values in placeholder
// order with the long ones after all the others, as the server reads them. NULL is an
// empty value.
void writeBindRow(TtcWriter& w, const std::vector<const std::optional<QByteArray>*>& row,
                  const std::vector<bool>& isLong) {
    w.ub1(ttc::kMsgRowData);
    for (const bool longValues : {false, true}) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (isLong[i] == longValues)
                w.bytesWithLength(row[i]->value_or(QByteArray()));
        }
    }
}

// Each value as UTF-8, and the row of them.
struct EncodedRow {
    explicit EncodedRow(const std::vector<OraWireValue>& values) {
        bytes.reserve(values.size());
        for (const OraWireValue& value : values)
            bytes.push_back(value ? std::optional<QByteArray>(value->toUtf8()) : std::nullopt);
        for (const std::optional<QByteArray>& value : bytes)
            row.push_back(&value);
    }
    EncodedRow(const EncodedRow&) = delete;  // the row points into bytes
    EncodedRow& operator=(const EncodedRow&) = delete;
    std::vector<std::optional<QByteArray>> bytes;
    std::vector<const std::optional<QByteArray>*> row;
};

// What every execute call starts with, whether it runs once or for an array of rows: the
// function, the options, the statement text and the options array with the execution count
// (0 for a query, which fetches up to prefetchRows instead).
void writeExecuteHead(TtcWriter& w, const QString& sql, bool query, std::size_t binds,
                      std::uint32_t prefetchRows, std::uint64_t executions, std::uint8_t sequence) {
    const QByteArray text = sql.toUtf8();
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
    w.ub(13);  // entries of the options array below
    w.ub1(0);
    w.ub1(0);
    w.ub(0);  // prefetch buffer size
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
    const int optional = 8 + (w.fieldVersion() >= ttc::kFieldVersion12_2 ? 5 : 0) +
                         (w.fieldVersion() >= ttc::kFieldVersion12_2Ext1 ? 2 : 0);
    for (int i = 0; i < optional; ++i)
        w.ub1(0);
    w.raw(text);
    // The options array: parse, execution count, ..., query, ..., row count options.
    const std::uint64_t entries[13] = {1, executions,    0, 0, 0, 0, 0, query ? 1u : 0u,
                                       0, kExecNotPlsql, 0, 0, 0};
    for (const std::uint64_t v : entries)
        w.ub(v);
}

// What the answer to a parse must show: a cursor none of those open; `rows` for an INSERT
// ... VALUES run that many times.
TtcExpected parseExpected(const std::vector<std::uint32_t>& openCursors,
                          std::optional<std::uint64_t> rows) {
    TtcExpected expected;
    expected.cursor = TtcExpected::Cursor::Opened;
    expected.open = openCursors;
    expected.rows = rows;
    return expected;
}

// What the answer to a call on an open cursor must show.
TtcExpected sameCursor(std::uint32_t cursor, bool insertsRows) {
    TtcExpected expected;
    expected.cursor = TtcExpected::Cursor::Same;
    expected.sent = cursor;
    if (insertsRows)
        expected.rows = 1;
    return expected;
}

}  // namespace

TtcExecuteCall::TtcExecuteCall(const QString& sql, const std::vector<OraWireValue>& values,
                               bool query, std::uint32_t prefetchRows,
                               std::vector<std::uint32_t> openCursors, bool insertsRows,
                               OraWireResult& result)
    : sql_(sql),
      values_(values),
      query_(query),
      prefetchRows_(prefetchRows),
      openCursors_(std::move(openCursors)),
      insertsRows_(insertsRows),
      result_(result) {}

void TtcExecuteCall::write(TtcWriter& w, std::uint8_t sequence) const {
    writeExecuteHead(w, sql_, query_, values_.size(), prefetchRows_, query_ ? 0 : 1, sequence);
    if (values_.empty())
        return;
    const EncodedRow encoded(values_);
    std::vector<bool> isLong;
    for (const std::optional<QByteArray>& value : encoded.bytes) {
        writeBindMetadata(w, bindSize(value));
        isLong.push_back(bindSize(value) > kMaxStringSize);
    }
    writeBindRow(w, encoded.row, isLong);
}

TtcCallEnd TtcExecuteCall::read(TtcReader& r) {
    return ttcReadStatementReply(r, result_,
                                 query_ ? TtcStatementCall::Query : TtcStatementCall::Change);
}

TtcExpected TtcExecuteCall::expected() const {
    return parseExpected(openCursors_,
                         insertsRows_ ? std::optional<std::uint64_t>(1) : std::nullopt);
}

qsizetype ttcBindSize(const OraWireValue& value) {
    return static_cast<qsizetype>(
        bindSize(value ? std::optional<QByteArray>(value->toUtf8()) : std::nullopt));
}

TtcReexecuteCall::TtcReexecuteCall(std::uint32_t cursor, const std::vector<OraWireValue>& values,
                                   const std::vector<qsizetype>& declaredSizes, bool query,
                                   std::uint32_t prefetchRows, bool insertsRows,
                                   OraWireResult& result)
    : cursor_(cursor),
      values_(values),
      declaredSizes_(declaredSizes),
      query_(query),
      prefetchRows_(prefetchRows),
      insertsRows_(insertsRows),
      result_(result) {}

void TtcReexecuteCall::write(TtcWriter& w, std::uint8_t sequence) const {
    w.ub1(ttc::kMsgFunction);
    w.ub1(query_ ? ttc::kFuncReexecuteAndFetch : ttc::kFuncReexecute);
    w.ub1(sequence);
    w.ub(cursor_);
    w.ub(query_ ? prefetchRows_ : 1);  // rows to fetch, or executions
    w.ub(query_ ? kExecExecute : 0);
    w.ub(0);  // no commit: the session commits with a call of its own
    if (values_.empty())
        return;
    std::vector<bool> isLong;
    for (const qsizetype size : declaredSizes_)
        isLong.push_back(static_cast<std::size_t>(size) > kMaxStringSize);
    writeBindRow(w, EncodedRow(values_).row, isLong);
}

TtcCallEnd TtcReexecuteCall::read(TtcReader& r) {
    return ttcReadStatementReply(r, result_,
                                 query_ ? TtcStatementCall::Requery : TtcStatementCall::Change);
}

TtcExpected TtcReexecuteCall::expected() const {
    return sameCursor(cursor_, insertsRows_);
}

void TtcFetchCall::write(TtcWriter& w, std::uint8_t sequence) const {
    w.ub1(ttc::kMsgFunction);
    w.ub1(ttc::kFuncFetch);
    w.ub1(sequence);
    w.ub(cursor_);
    w.ub(rows_);
}

TtcCallEnd TtcFetchCall::read(TtcReader& r) {
    return ttcReadStatementReply(r, result_, TtcStatementCall::Fetch);
}

TtcExpected TtcFetchCall::expected() const {
    return sameCursor(cursor_, false);
}

std::size_t ttcArrayRowBytes(const std::vector<const TtcBindValues*>& positions, std::size_t row) {
    std::size_t bytes = 1;  // the row's message type
    for (const TtcBindValues* values : positions) {
        const std::optional<QByteArray>& value = (*values)[row];
        bytes += TtcWriter::sizeWithLength(value ? static_cast<std::size_t>(value->size()) : 0);
    }
    return bytes;
}

std::size_t ttcArrayRowsThatFit(const std::vector<const TtcBindValues*>& positions,
                                std::size_t first, std::size_t rows, std::size_t budget) {
    std::size_t count = 0;
    std::size_t used = 0;
    while (first + count < rows && count < ttc::kMaxArrayRows) {
        const std::size_t next = ttcArrayRowBytes(positions, first + count);
        if (count > 0 && used + next > budget)
            break;
        used += next;
        ++count;
    }
    return count;
}

TtcExecuteArrayCall::TtcExecuteArrayCall(const QString& sql,
                                         const std::vector<const TtcBindValues*>& positions,
                                         std::size_t first, std::size_t count,
                                         std::vector<std::uint32_t> openCursors, bool insertsRows,
                                         OraWireResult& result)
    : sql_(sql),
      positions_(positions),
      first_(first),
      count_(count),
      openCursors_(std::move(openCursors)),
      insertsRows_(insertsRows),
      result_(result) {}

void TtcExecuteArrayCall::write(TtcWriter& w, std::uint8_t sequence) const {
    // The execution count is the rows of this call.
    writeExecuteHead(w, sql_, false, positions_.size(), 0, count_, sequence);
    // Each bind declares the longest value it takes in these rows.
    std::vector<bool> isLong(positions_.size());
    for (std::size_t p = 0; p < positions_.size(); ++p) {
        std::size_t size = 1;
        for (std::size_t row = first_; row < first_ + count_; ++row)
            size = std::max(size, bindSize((*positions_[p])[row]));
        isLong[p] = size > kMaxStringSize;
        writeBindMetadata(w, size);
    }
    if (positions_.empty())
        return;
    std::vector<const std::optional<QByteArray>*> values(positions_.size());
    for (std::size_t row = first_; row < first_ + count_; ++row) {
        for (std::size_t p = 0; p < positions_.size(); ++p)
            values[p] = &(*positions_[p])[row];
        writeBindRow(w, values, isLong);
    }
}

TtcCallEnd TtcExecuteArrayCall::read(TtcReader& r) {
    return ttcReadStatementReply(r, result_, TtcStatementCall::Change);
}

TtcExpected TtcExecuteArrayCall::expected() const {
    return parseExpected(openCursors_,
                         insertsRows_ ? std::optional<std::uint64_t>(count_) : std::nullopt);
}
