#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/oracle/net/OraCall.h"
#include "platform/oracle/net/OraValues.h"

// The calls a statement makes: execute (parse, bind, run, and a query's first rows), run
// again on a kept cursor, fetch, and execute for an array of rows. Every value binds as
// VARCHAR2 text; the layout follows the capability field version agreed at logon.

// One execute call: parse, bind the values, run, and for a query fetch up to prefetchRows.
// closeCursors go along in front, so finished cursors cost no round trip of their own.
QByteArray ttcExecuteRequest(const QString& sql, const std::vector<OraWireValue>& values,
                             bool query, std::uint32_t prefetchRows, std::uint8_t sequence,
                             const std::vector<std::uint32_t>& closeCursors = {},
                             int fieldVersion = ttc::kFieldVersion);
QByteArray ttcFetchRequest(std::uint32_t cursor, std::uint32_t rows, std::uint8_t sequence);

// The room a bind declares for a value: its UTF-8 bytes, at least 1. Past the longest
// string the server takes (4000 bytes) it is a long value, sent after the others.
qsizetype ttcBindSize(const OraWireValue& value);

// Runs a statement already parsed on `cursor` again with new values, one per placeholder
// occurrence; each must fit the room declared when it was parsed (declaredSizes), which
// also fixes the order the server reads them in. A query fetches up to prefetchRows with
// it. closeCursors go along in front, as with ttcExecuteRequest.
QByteArray ttcReexecuteRequest(std::uint32_t cursor, const std::vector<OraWireValue>& values,
                               const std::vector<qsizetype>& declaredSizes, bool query,
                               std::uint32_t prefetchRows, std::uint8_t sequence,
                               const std::vector<std::uint32_t>& closeCursors = {});

// Array execution: one execute call runs a writing statement for many rows, each bind
// declared once with the longest value among the rows and the values following row by
// row, as the independent thin clients' executemany sends them.

// One bind position's values as UTF-8, one per row; std::nullopt binds NULL.
using TtcBindValues = std::vector<std::optional<QByteArray>>;

namespace ttc {
// At most this many rows in one execution; a longer list takes several.
constexpr std::size_t kMaxArrayRows = 32767;
}  // namespace ttc

// Bytes the values of one row take in an execute call.
std::size_t ttcArrayRowBytes(const std::vector<const TtcBindValues*>& positions, std::size_t row);

// How many rows from `first` go into one execution: as many as fit in `budget` bytes of
// values, at least one, at most ttc::kMaxArrayRows.
std::size_t ttcArrayRowsThatFit(const std::vector<const TtcBindValues*>& positions,
                                std::size_t first, std::size_t rows, std::size_t budget);

// Rows [first, first + count) of an array execution: an execute call that parses the
// statement and runs it `count` times. `positions` holds the values of each placeholder
// occurrence in statement order (the server binds by position). closeCursors go along in
// front, as with ttcExecuteRequest.
QByteArray ttcExecuteArrayRequest(const QString& sql,
                                  const std::vector<const TtcBindValues*>& positions,
                                  std::size_t first, std::size_t count, std::uint8_t sequence,
                                  const std::vector<std::uint32_t>& closeCursors = {},
                                  int fieldVersion = ttc::kFieldVersion);
