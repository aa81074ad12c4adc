#include "platform/oracle/net/OraExecuteArray.h"

#include <algorithm>

#include "platform/oracle/net/OraExecute.h"
#include "platform/oracle/net/TtcBuffer.h"

namespace {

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
    // The execution count is the rows of this call.
    ttcWriteExecuteHead(w, sql, false, positions.size(), 0, count, closeCursors, sequence,
                        fieldVersion);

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
        ttcWriteBindMetadata(w, size, fieldVersion);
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
