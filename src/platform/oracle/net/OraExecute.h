#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/oracle/net/OraCall.h"
#include "platform/oracle/net/OraValues.h"

// A value as it travels: text, or SQL NULL.
using OraWireValue = std::optional<QString>;

// The names of a statement's placeholders, one per occurrence, in order: the server binds
// by position. Quoted text, quoted identifiers and comments hold none.
QStringList oraPlaceholderOccurrences(const QString& sql);
// True for a statement that returns rows (SELECT or WITH first).
bool oraIsQuery(const QString& sql);
// True for INSERT INTO ... VALUES, which adds exactly one row each time it runs.
bool oraInsertsOneRowEach(const QString& sql);

class TtcWriter;

// What every execute call starts with, whether it runs once or for an array of rows: the
// cursor closes to piggyback, the function, the options, the statement text and the options
// array with the execution count (0 for a query, which fetches up to prefetchRows instead).
void ttcWriteExecuteHead(TtcWriter& w, const QString& sql, bool query, std::size_t binds,
                         std::uint32_t prefetchRows, std::uint64_t executions,
                         const std::vector<std::uint32_t>& closeCursors, std::uint8_t sequence,
                         int fieldVersion);
// A bind's description: VARCHAR2 text taking up to `size` bytes.
void ttcWriteBindMetadata(TtcWriter& w, std::size_t size, int fieldVersion);

// One execute call: parse, bind the values (all as VARCHAR2 text), run, and for a query
// fetch up to prefetchRows. closeCursors go along in front, so finished cursors cost no
// round trip of their own. The layout follows the capability field version agreed at logon.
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
