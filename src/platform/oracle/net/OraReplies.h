#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "platform/oracle/net/OraCall.h"
#include "platform/oracle/net/OraValues.h"
#include "platform/oracle/net/TtcBuffer.h"

// The replies to a statement's calls: the description of a query's columns, its rows
// (repeated values left out behind bit vectors) and the end-of-call block.

// What the replies of an execute and its fetches delivered so far.
struct OraWireResult {
    std::uint32_t cursor = 0;
    QStringList columns;
    std::vector<std::uint8_t> types;
    std::vector<std::uint32_t> sizes;  // the bytes each column may take, as described
    std::vector<std::vector<OraWireValue>> rows;
    std::uint64_t rowCount = 0;    // rows changed by a writing statement
    bool moreRows = false;         // the query's cursor has rows left to fetch
    std::uint64_t fetched = 0;     // a query's rows delivered so far, over all its calls
    std::uint64_t connection = 0;  // which of its session's connections the cursor lives on
    bool locks = false;            // a query that locks rows (FOR UPDATE): it opens a transaction
};

// The call a statement reply answers: the execute of a query (its description, then rows),
// of a changing statement (no rows), a fetch on the query's open cursor (rows only), or a
// query run again on its cursor (rows, the description known; a server may send it again).
enum class TtcStatementCall { Query, Change, Fetch, Requery };

// Reads one reply to an execute or fetch into result, up to its end-of-call block, which it
// returns: the server's error is the caller's to raise. Raises EOraError when the reply does
// not fit the call, or a length, count or index in it does not fit what it describes.
TtcCallEnd ttcReadStatementReply(TtcReader& r, OraWireResult& result, TtcStatementCall call);

// Select lists longer than this are refused as a reply out of step.
namespace ttc {
constexpr std::uint64_t kMaxColumns = 4096;
}  // namespace ttc
