#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/oracle/net/OraLogon.h"

// Array execution on the wire: one execute call runs a writing statement for many rows,
// each bind declared once with the longest value among the rows and the values following
// row by row, as the independent thin clients' executemany sends them.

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
