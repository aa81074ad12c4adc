/*
 * Runs statements over one logged-on connection and keeps the cursor bookkeeping that outlives a
 * single call. start resolves binds per placeholder occurrence, then either reruns a cached cursor
 * whose bind room fits or parses afresh. A query's cursor stays in reading_ until endQuery moves
 * it back to cache_ or queues it in cursorsToClose_. Queued cursors go out with the next call that
 * is sent. Every call passes through run, which closes the session on any transport failure; close
 * bumps generation_, so results made on an older connection are refused instead of being matched
 * to cursor numbers on a new one.
 */
#include "platform/oracle/net/OraWireSession.h"

#include <algorithm>

#include "platform/oracle/driver/OraError.h"
#include "platform/oracle/driver/StatementText.h"

namespace {

// The bind a placeholder takes: matched by name, ignoring case; OraFault::NotAllBound when there is
// none.
template <typename Bind>
std::size_t bindIndex(const std::vector<Bind>& binds, const QString& name) {
    // oraFindBind returns a pointer into binds, so subtracting binds.data() gives its index; a
    // placeholder used twice gets the same index both times.
    const Bind* bind = oraFindBind(binds, name);
    if (!bind)
        throw oraError(OraFault::NotAllBound);
    return static_cast<std::size_t>(bind - binds.data());
}

}  // namespace

// Logs off when the session is still open, then closes the connection either way.
OraWireSession::~OraWireSession() {
    logoff();
}

void OraWireSession::open(const TnsConnectOptions& options, const QString& user,
                          const QByteArray& password) {
    // Ends any earlier session first; its close() clears open_, the cursors and the cache, so a
    // failed open leaves the session closed.
    logoff();
    try {
        connection_.connect(options);
        // logoff() above left no cursors, cache or queries behind
        info_ = oraLogon(connection_, sequence_, user, password, options.identity);
        // open_ becomes true only after logon succeeds; isOpen() also needs the connection to
        // still be up.
        open_ = true;
    } catch (const EOraError&) {
        // A failure after connect, such as a refused password, still leaves a socket open, and
        // that socket is closed before the error goes on.
        connection_.close();
        throw;
    }
}

void OraWireSession::close() noexcept {
    open_ = false;
    // Every cursor dies with the connection, so nothing is sent for them. The new generation_
    // marks each OraWireResult made before as belonging to a dead connection: fetchMore refuses it
    // and endQuery ignores it.
    ++generation_;
    cursorsToClose_.clear();
    cache_.clear();
    reading_.clear();
    connection_.close();
}

bool OraWireSession::checkIdle() {
    // Looks only at the socket's state, so it costs no round trip.
    if (isOpen() && connection_.closedByPeer())
        close();
    return isOpen();
}

TtcCallEnd OraWireSession::run(TtcCall& call) {
    if (!isOpen())
        throw oraError(OraFault::NotConnected);
    try {
        // Any exception out of ttcRun (time-out, lost line, reply out of step) closes the session.
        // The server's own error comes back in the returned TtcCallEnd instead, and the caller
        // raises it with the session left open.
        return ttcRun(connection_, sequence_, call);
    } catch (...) {
        close();
        throw;
    }
}

std::vector<std::uint32_t> OraWireSession::openCursors() const {
    // Cursor numbers still in use, cached or being read, are passed to a parse. Cursors already
    // queued in cursorsToClose_ are not listed.
    std::vector<std::uint32_t> open;
    for (const Statement& statement : cache_)
        open.push_back(statement.cursor);
    for (const auto& reading : reading_)
        open.push_back(reading.first);
    return open;
}

std::uint32_t OraWireSession::rowsPerFetch(const std::vector<std::uint32_t>& columnSizes) {
    std::size_t rowBytes = 0;
    for (const std::uint32_t size : columnSizes)
        rowBytes += std::max<std::size_t>(size, 1) + 1;  // and its length
    return static_cast<std::uint32_t>(std::clamp<std::size_t>(
        kFetchBytes / std::max<std::size_t>(rowBytes, 1), 1, kMaxFetchRows));
}

std::vector<std::uint32_t> OraWireSession::takeCursorsToClose() {
    std::vector<std::uint32_t> out;
    // The swap hands the queue to the caller and leaves it empty, so each cursor is sent for
    // closing only once.
    out.swap(cursorsToClose_);
    return out;
}

void OraWireSession::keep(Statement statement) {
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
        // The same text is already cached when a second run parsed its own cursor while the first
        // was still being read; the older cursor is queued for closing.
        if (it->sql == statement.sql) {
            // The same text ran twice at once: one cursor is enough.
            cursorsToClose_.push_back(it->cursor);
            cache_.erase(it);
            break;
        }
    }
    cache_.push_front(std::move(statement));
    // Evicts from the back, the least recently used end; with a cache size of 0, every kept cursor
    // is queued for closing at once.
    while (cache_.size() > cacheSize_) {
        cursorsToClose_.push_back(cache_.back().cursor);
        cache_.pop_back();
    }
}

OraWireResult OraWireSession::start(const QString& sql, const std::vector<OraBind>& binds) {
    std::vector<OraWireValue> values;
    // There is one value per placeholder occurrence, in text order, so a placeholder written twice
    // sends its value twice. A missing bind raises NotAllBound even before the open check.
    for (const QString& name : oraPlaceholders(sql).occurrences) {
        const OraBind& bind = binds[bindIndex(binds, name)];
        values.push_back(bind.isNull ? OraWireValue() : OraWireValue(bind.value));
    }
    if (!isOpen())
        throw oraError(OraFault::NotConnected);
    std::vector<qsizetype> sizes;
    sizes.reserve(values.size());
    for (const OraWireValue& value : values)
        sizes.push_back(ttcBindSize(value));
    OraWireResult result;
    // Stamped with this connection's generation, so later fetches can tell whether its cursor
    // still exists.
    result.connection = generation_;
    const auto cached = std::find_if(cache_.begin(), cache_.end(),
                                     [&sql](const Statement& s) { return s.sql == sql; });
    if (cached != cache_.end()) {
        // Taken out of the cache while it runs. runAgain puts it back, with keep for a non-query
        // or into reading_ for a query; a failure leaves it out.
        Statement statement = std::move(*cached);
        cache_.erase(cached);
        // Each value must fit the room its bind declared at the parse.
        bool fits = true;
        // A bind parsed with room 10 cannot take a 20-byte value. The cursor is then queued for
        // closing and the statement is parsed afresh with the new sizes.
        for (std::size_t i = 0; i < values.size(); ++i)
            fits = fits && sizes[i] <= statement.bindSizes[i];
        if (fits) {
            try {
                result.locks = statement.locks;
                runAgain(statement, values, result);
                return result;
            } catch (const EOraError& e) {
                // A cursor the server no longer knows is parsed afresh, once.
                if (!isOpen() || (e.ErrorCode() != 1001 && e.ErrorCode() != 1003))
                    throw;
                // The partly filled result is dropped and control falls through to the fresh parse
                // below. Any other error, or a closed session, goes on to the caller.
                result = OraWireResult{};
                result.connection = generation_;
            }
        } else {
            cursorsToClose_.push_back(statement.cursor);
        }
    }
    Statement statement;
    statement.sql = sql;
    statement.query = oraIsQuery(sql);
    statement.insertsRows = oraInsertsOneRowEach(sql);
    statement.locks = oraLockClause(sql).kind != OraLockClause::Kind::None;
    result.locks = statement.locks;
    // The fresh parse declares these values' sizes as each bind's room, and later runs on this
    // cursor must fit them.
    statement.bindSizes = std::move(sizes);
    parseAndRun(statement, values, result);
    return result;
}

void OraWireSession::parseAndRun(Statement& statement, const std::vector<OraWireValue>& values,
                                 OraWireResult& result) {
    // The first kFirstRows rows come with this execute, since the column sizes that rowsPerFetch
    // needs are unknown before the parse.
    TtcExecuteCall call(statement.sql, values, statement.query, kFirstRows, openCursors(),
                        statement.insertsRows, result);
    call.closeCursors = takeCursorsToClose();
    const TtcCallEnd end = run(call);
    statement.cursor = result.cursor;
    if (end.code != 0 && end.code != 1403) {
        // A cursor the server opened for a failed statement is closed all the same.
        if (result.cursor != 0)
            cursorsToClose_.push_back(result.cursor);
        ttcRaise(end);
    }
    statement.columns = result.columns;
    statement.types = result.types;
    statement.sizes = result.sizes;
    // A non-query's cursor is kept for the same text to run again; a query's cursor goes to
    // reading_ until endQuery.
    if (!statement.query) {
        if (statement.cursor != 0)
            keep(std::move(statement));
        return;
    }
    // Reset for queries, so a query reports no rows affected.
    result.rowCount = 0;
    if (result.cursor == 0) {
        result.moreRows = false;  // nothing to fetch from
        return;
    }
    // Keyed by cursor, so endQuery can find the statement when the caller finishes.
    reading_[result.cursor] = std::move(statement);
    checkRowLimit(result);
}

void OraWireSession::runAgain(const Statement& statement, const std::vector<OraWireValue>& values,
                              OraWireResult& result) {
    // A re-execute brings no describe, so the result takes the columns, types and sizes recorded
    // at the parse, and the fetch size is chosen from those sizes.
    result.cursor = statement.cursor;
    result.columns = statement.columns;
    result.types = statement.types;
    result.sizes = statement.sizes;
    TtcReexecuteCall call(statement.cursor, values, statement.bindSizes, statement.query,
                          rowsPerFetch(statement.sizes), statement.insertsRows, result);
    call.closeCursors = takeCursorsToClose();
    const TtcCallEnd end = run(call);
    if (end.code != 0 && end.code != 1403) {
        // The cursor stays usable after the statement's own error, but a cursor the server
        // says is gone is not closed again.
        if (end.code != 1001 && end.code != 1003)
            cursorsToClose_.push_back(statement.cursor);
        ttcRaise(end);
    }
    if (!statement.query) {
        keep(statement);
        return;
    }
    result.rowCount = 0;
    reading_[statement.cursor] = statement;
    checkRowLimit(result);
}

void OraWireSession::checkRowLimit(OraWireResult& result) {
    // Counts every row of the query so far. With maxRows_ 1000, a first batch of 200 and fetches
    // of 400, the total of 1000 after two fetches still passes and the third fetch fails. Past the
    // limit, the cursor is queued for closing and the error is raised while the session stays
    // open.
    result.fetched += result.rows.size();
    if (result.fetched <= maxRows_)
        return;
    endQuery(result, false);
    throw EOraError(QStringLiteral("The query returned more than %1 rows, the most this "
                                   "connection fetches (setting MaxRows)")
                        .arg(maxRows_));
}

bool OraWireSession::fetchMore(OraWireResult& result) {
    if (!result.moreRows || result.cursor == 0) {
        result.rows.clear();
        return false;
    }
    // A result from an earlier connection names a cursor that no longer exists, even when a new
    // connection is up.
    if (result.connection != generation_ || !isOpen())
        throw oraError(OraFault::NotConnected);
    // The last row stays while the next ones arrive: a value left out as repeated is its.
    if (result.rows.size() > 1)
        result.rows.erase(result.rows.begin(), result.rows.end() - 1);
    // The carried row sits in front of the new rows during the call and is erased after it,
    // leaving result.rows with only the new rows.
    const std::size_t carried = result.rows.size();
    TtcFetchCall call(rowsPerFetch(result.sizes), result);
    const TtcCallEnd end = run(call);
    result.rows.erase(result.rows.begin(),
                      result.rows.begin() + static_cast<std::ptrdiff_t>(carried));
    if (end.code != 0 && end.code != 1403) {  // 1403: no rows left, no failure
        endQuery(result, false);
        ttcRaise(end);
    }
    if (result.rows.empty() && result.moreRows) {
        // A server that keeps saying "more" without sending any would be asked for ever.
        close();
        throw oraError(OraFault::ProtocolError,
                       {QStringLiteral("a fetch brought no rows yet more were due")});
    }
    checkRowLimit(result);
    // True while this fetch brought rows; execute keeps fetching until it is false.
    return !result.rows.empty();
}

void OraWireSession::endQuery(OraWireResult& result, bool keepCursor) noexcept {
    // Cursor and moreRows are cleared first, so a second call on the same result does nothing.
    const std::uint32_t cursor = result.cursor;
    result.cursor = 0;
    result.moreRows = false;
    if (cursor == 0 || result.connection != generation_)
        return;  // gone with its connection
    const auto it = reading_.find(cursor);
    if (it == reading_.end())
        return;
    Statement statement = std::move(it->second);
    reading_.erase(it);
    // A closed session has no cursors left to keep or close.
    if (!isOpen())
        return;
    if (keepCursor)
        keep(std::move(statement));
    else
        cursorsToClose_.push_back(cursor);
}

void OraWireSession::finish(OraWireResult& result) noexcept {
    // A cursor read to its end can run again; one with rows left is closed on the server.
    endQuery(result, !result.moreRows);
}

OraWireResult OraWireSession::execute(const QString& sql, const std::vector<OraBind>& binds) {
    OraWireResult result = start(sql, binds);
    // Copies: the last row of each batch stays for the values the next one repeats.
    std::vector<std::vector<OraWireValue>> all = result.rows;
    try {
        while (fetchMore(result))
            all.insert(all.end(), result.rows.begin(), result.rows.end());
    } catch (...) {
        // finish runs on failure too, so the cursor leaves reading_ either way.
        finish(result);
        throw;
    }
    finish(result);
    result.rows = std::move(all);
    return result;
}

void OraWireSession::call(std::uint8_t function) {
    TtcBareCall bare(function);
    // The server's error in the reply is raised by ttcRaise with the session left open.
    ttcRaise(run(bare));
}

void OraWireSession::commit() {
    call(ttc::kFuncCommit);
}

void OraWireSession::rollback() {
    call(ttc::kFuncRollback);
}

void OraWireSession::logoff() {
    if (isOpen()) {
        try {
            call(ttc::kFuncLogoff);
            // sendData with an empty message still sends one packet, which carries only the
            // end-of-file flag.
            connection_.sendData({}, tns::kDataFlagEof);
        } catch (const EOraError&) {
            // The session ends either way.
        }
    }
    // close runs whether or not the logoff reached the server.
    close();
}

std::uint64_t OraWireSession::executeArray(const QString& sql,
                                           const std::vector<OraBindColumn>& binds,
                                           std::size_t rows) {
    // The statement and columns are checked before anything is encoded or sent; zero rows send
    // nothing.
    oraCheckArrayExecution(sql, binds, rows);
    if (rows == 0)
        return 0;
    // Each bind's values as UTF-8 once; a placeholder that occurs twice takes them twice.
    std::vector<TtcBindValues> encoded(binds.size());
    // positions holds pointers into encoded, which is sized once above and never resized, so the
    // pointers stay valid through the loop.
    std::vector<const TtcBindValues*> positions;
    for (const QString& name : oraPlaceholders(sql).occurrences) {
        const std::size_t index = bindIndex(binds, name);
        TtcBindValues& values = encoded[index];
        if (values.empty()) {
            values.reserve(rows);
            for (const std::optional<QString>& value : binds[index].values)
                values.push_back(value ? std::optional<QByteArray>(value->toUtf8()) : std::nullopt);
        }
        positions.push_back(&values);
    }
    // An SDU of 8192 gives 32 * 8192 = 262144 bytes of values per call; ttcArrayRowsThatFit picks
    // how many rows, starting at first, fit in that budget.
    const std::size_t budget = kArrayPackets * connection_.sdu();
    const bool insertsRows = oraInsertsOneRowEach(sql);
    std::uint64_t changed = 0;
    for (std::size_t first = 0; first < rows;) {
        const std::size_t count = ttcArrayRowsThatFit(positions, first, rows, budget);
        OraWireResult result;
        try {
            TtcExecuteArrayCall call(sql, positions, first, count, openCursors(), insertsRows,
                                     result);
            call.closeCursors = takeCursorsToClose();
            ttcRaise(run(call));
        } catch (const EOraError&) {
            // A failed batch's cursor is queued only while the session is open, because a closed
            // session's cursors are already gone. Rows from earlier batches stay pending on the
            // server.
            if (result.cursor != 0 && isOpen())
                cursorsToClose_.push_back(result.cursor);
            throw;
        }
        // Array cursors are never cached: each one is queued to close with the next call.
        if (result.cursor != 0)
            cursorsToClose_.push_back(result.cursor);
        changed += result.rowCount;
        first += count;
    }
    return changed;
}
