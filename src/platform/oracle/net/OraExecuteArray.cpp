#include "platform/oracle/net/OraExecuteArray.h"

#include <algorithm>

#include "platform/oracle/net/OraExecute.h"
#include "platform/oracle/net/TtcBuffer.h"

namespace {

constexpr std::uint32_t kExecParse = 0x0001;
constexpr std::uint32_t kExecBind = 0x0008;
constexpr std::uint32_t kExecExecute = 0x0020;
constexpr std::uint32_t kExecNotPlsql = 0x8000;
constexpr std::uint32_t kMaxLongSize = 0x7FFFFFFF;
constexpr std::uint8_t kBindUseIndicators = 0x01;
constexpr std::uint8_t kFormImplicit = 1;
// Past the longest string the server takes, a bind is a long value, sent after the others.
constexpr std::size_t kMaxStringSize = 4000;
constexpr std::size_t kMaxShortValue = 252;
constexpr std::size_t kChunk = 32767;

std::size_t valueBytes(const std::optional<QByteArray>& value) {
    if (!value || value->size() <= static_cast<qsizetype>(kMaxShortValue))
        return 1 + (value ? static_cast<std::size_t>(value->size()) : 0);
    // The long form: a marker, chunks with their lengths, a zero length.
    const auto n = static_cast<std::size_t>(value->size());
    return 2 + n + ((n + kChunk - 1) / kChunk) * 3;
}

void writeBindMetadata(TtcWriter& w, std::size_t size, int fieldVersion) {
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

}  // namespace

std::size_t ttcArrayRowBytes(const std::vector<const TtcBindValues*>& positions, std::size_t row) {
    std::size_t bytes = 1;  // the row's message type
    for (const TtcBindValues* values : positions)
        bytes += valueBytes((*values)[row]);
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

QByteArray ttcExecuteArrayRequest(const QString& sql,
                                  const std::vector<const TtcBindValues*>& positions,
                                  std::size_t first, std::size_t count, std::uint8_t sequence,
                                  const std::vector<std::uint32_t>& closeCursors,
                                  int fieldVersion) {
    TtcWriter w;
    if (!closeCursors.empty()) {
        w.ub1(ttc::kMsgPiggyback);
        w.ub1(ttc::kFuncCloseCursors);
        w.ub1(static_cast<std::uint8_t>(sequence - 1));
        w.ub1(1);  // pointer to the list
        w.ub(closeCursors.size());
        for (const std::uint32_t cursor : closeCursors)
            w.ub(cursor);
    }
    const QByteArray text = sql.toUtf8();
    std::uint32_t options = kExecParse | kExecExecute | kExecNotPlsql;
    if (!positions.empty())
        options |= kExecBind;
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
    w.ub(1);  // prefetch rows: none are fetched
    w.ub(kMaxLongSize);
    w.ub1(positions.empty() ? 0 : 1);
    w.ub(positions.size());
    for (int i = 0; i < 5; ++i)
        w.ub1(0);  // application, transaction and key/value arrays: none
    w.ub1(0);      // no defines
    w.ub(0);
    w.ub(0);   // registration id
    w.ub1(0);  // object list
    w.ub1(1);
    const int optional = 8 + (fieldVersion >= ttc::kFieldVersion12_2 ? 5 : 0) +
                         (fieldVersion >= ttc::kFieldVersion12_2Ext1 ? 2 : 0);
    for (int i = 0; i < optional; ++i)
        w.ub1(0);
    w.raw(text);
    // The options array: parse, then the execution count, the rows of this call.
    const std::uint64_t entries[13] = {1, count, 0, 0, 0, 0, 0, 0, 0, kExecNotPlsql, 0, 0, 0};
    for (const std::uint64_t v : entries)
        w.ub(v);

    // Each bind declares the longest value it takes in these rows.
    std::vector<bool> isLong(positions.size());
    for (std::size_t p = 0; p < positions.size(); ++p) {
        std::size_t size = 1;
        for (std::size_t row = first; row < first + count; ++row) {
            const std::optional<QByteArray>& value = (*positions[p])[row];
            if (value)
                size = std::max(size, static_cast<std::size_t>(value->size()));
        }
        isLong[p] = size > kMaxStringSize;
        writeBindMetadata(w, size, fieldVersion);
    }
    if (positions.empty())
        return w.bytes();
    // Row by row; within a row the long values go after all the others.
    for (std::size_t row = first; row < first + count; ++row) {
        w.ub1(ttc::kMsgRowData);
        for (const bool longValues : {false, true}) {
            for (std::size_t p = 0; p < positions.size(); ++p) {
                if (isLong[p] != longValues)
                    continue;
                const std::optional<QByteArray>& value = (*positions[p])[row];
                if (value)
                    w.bytesWithLength(*value);
                else
                    w.ub1(0);
            }
        }
    }
    return w.bytes();
}
