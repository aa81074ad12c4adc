#include "platform/oracle/net/OraWireSession.h"

#include <algorithm>

#include "platform/oracle/OraError.h"
#include "platform/oracle/net/OraExecuteArray.h"

OraWireSession::~OraWireSession() {
    logoff();
}

void OraWireSession::open(const TnsConnectOptions& options, const QString& user,
                          const QByteArray& password) {
    logoff();
    try {
        connection_.connect(options);
        info_ = oraLogon(connection_, user, password, options.identity);
        sequence_ = 2;
        cursorsToClose_.clear();
        open_ = true;
    } catch (const EOraError&) {
        connection_.close();
        throw;
    }
}

void OraWireSession::close() {
    open_ = false;
    cursorsToClose_.clear();
    connection_.close();
}

std::uint8_t OraWireSession::nextSequence() {
    sequence_ = sequence_ == 255 ? 1 : sequence_ + 1;
    return sequence_;
}

TtcCallEnd OraWireSession::roundTrip(const QByteArray& request, const TtcReplyRead& read) {
    if (!isOpen())
        throw EOraError(QStringLiteral("ORA-03114: not connected to ORACLE"), 3114);
    try {
        connection_.beginCall();
        connection_.sendData(request);
        return ttcReadCall(connection_, read);
    } catch (...) {
        // Whatever is left of the reply would be read as the answer to the next call.
        close();
        throw;
    }
}

OraWireResult OraWireSession::execute(const QString& sql, const std::vector<OraBind>& binds) {
    std::vector<OraWireValue> values;
    for (const QString& name : oraPlaceholderOccurrences(sql)) {
        const auto bind = std::find_if(binds.begin(), binds.end(), [&name](const OraBind& b) {
            return b.name.compare(name, Qt::CaseInsensitive) == 0;
        });
        if (bind == binds.end())
            throw EOraError(QStringLiteral("ORA-01008: not all variables bound"), 1008);
        values.push_back(bind->isNull ? OraWireValue() : OraWireValue(bind->value));
    }
    const bool query = oraIsQuery(sql);
    OraWireResult result;
    try {
        runStatement(sql, values, query, result);
    } catch (const EOraError&) {
        // A cursor the server opened for a failed statement is closed all the same.
        if (result.cursor != 0 && isOpen())
            cursorsToClose_.push_back(result.cursor);
        throw;
    }
    if (result.cursor != 0)
        cursorsToClose_.push_back(result.cursor);
    if (query)
        result.rowCount = 0;
    return result;
}

void OraWireSession::checkRowLimit(const OraWireResult& result) const {
    if (result.rows.size() > maxRows_)
        throw EOraError(QStringLiteral("The query returned more than %1 rows, the most this "
                                       "connection fetches (setting MaxRows)")
                            .arg(maxRows_));
}

namespace {

// A query that ran out of rows ends with "no data found": that is no failure.
void raiseFailure(const TtcCallEnd& end) {
    if (end.code != 1403)
        ttcRaise(end);
}

}  // namespace

void OraWireSession::runStatement(const QString& sql, const std::vector<OraWireValue>& values,
                                  bool query, OraWireResult& result) {
    const TtcStatementCall kind = query ? TtcStatementCall::Query : TtcStatementCall::Change;
    // A closing piggyback takes a sequence number of its own.
    if (!cursorsToClose_.empty())
        nextSequence();
    const QByteArray request = ttcExecuteRequest(sql, values, query, kFetchRows, nextSequence(),
                                                 cursorsToClose_, connection_.fieldVersion());
    cursorsToClose_.clear();
    raiseFailure(
        roundTrip(request, [&](TtcReader& r) { return ttcReadStatementReply(r, result, kind); }));
    checkRowLimit(result);
    while (result.moreRows) {
        const std::size_t before = result.rows.size();
        raiseFailure(roundTrip(ttcFetchRequest(result.cursor, kFetchRows, nextSequence()),
                               [&](TtcReader& r) {
                                   return ttcReadStatementReply(r, result, TtcStatementCall::Fetch);
                               }));
        if (result.rows.size() == before && result.moreRows) {
            // A server that keeps saying "more" without sending any would be asked for ever.
            close();
            throw ttcProtocolError(QStringLiteral("a fetch brought no rows yet more were due"));
        }
        checkRowLimit(result);
    }
}

void OraWireSession::call(std::uint8_t function) {
    TtcWriter w;
    w.ub1(ttc::kMsgFunction);
    w.ub1(function);
    w.ub1(nextSequence());
    QMap<QString, QString> values;
    ttcRaise(roundTrip(w.bytes(), [&](TtcReader& r) { return ttcReadReply(r, values); }));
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
            connection_.sendData({}, tns::kDataFlagEof);
        } catch (const EOraError&) {
            // The session ends either way.
        }
    }
    close();
}

std::uint64_t OraWireSession::executeArray(const QString& sql,
                                           const std::vector<OraBindColumn>& binds,
                                           std::size_t rows) {
    for (const OraBindColumn& column : binds) {
        if (column.values.size() != rows)
            throw EDatabaseError(QStringLiteral("Parameter '%1' has %2 values for %3 rows")
                                     .arg(column.name)
                                     .arg(column.values.size())
                                     .arg(rows));
    }
    if (oraIsQuery(sql))
        throw EDatabaseError(
            QStringLiteral("Array execution runs only statements that change data"));
    if (rows == 0)
        return 0;
    // Each bind's values as UTF-8 once; a placeholder that occurs twice takes them twice.
    std::vector<TtcBindValues> encoded(binds.size());
    std::vector<const TtcBindValues*> positions;
    for (const QString& name : oraPlaceholderOccurrences(sql)) {
        const auto bind = std::find_if(binds.begin(), binds.end(), [&name](const OraBindColumn& b) {
            return b.name.compare(name, Qt::CaseInsensitive) == 0;
        });
        if (bind == binds.end())
            throw EOraError(QStringLiteral("ORA-01008: not all variables bound"), 1008);
        TtcBindValues& values = encoded[static_cast<std::size_t>(bind - binds.begin())];
        if (values.empty()) {
            values.reserve(rows);
            for (const std::optional<QString>& value : bind->values)
                values.push_back(value ? std::optional<QByteArray>(value->toUtf8()) : std::nullopt);
        }
        positions.push_back(&values);
    }
    const std::size_t budget = kArrayPackets * connection_.sdu();
    std::uint64_t changed = 0;
    for (std::size_t first = 0; first < rows;) {
        const std::size_t count = ttcArrayRowsThatFit(positions, first, rows, budget);
        OraWireResult result;
        try {
            // A closing piggyback takes a sequence number of its own.
            if (!cursorsToClose_.empty())
                nextSequence();
            const QByteArray request =
                ttcExecuteArrayRequest(sql, positions, first, count, nextSequence(),
                                       cursorsToClose_, connection_.fieldVersion());
            cursorsToClose_.clear();
            ttcRaise(roundTrip(request, [&](TtcReader& r) {
                return ttcReadStatementReply(r, result, TtcStatementCall::Change);
            }));
        } catch (const EOraError&) {
            if (result.cursor != 0 && isOpen())
                cursorsToClose_.push_back(result.cursor);
            throw;
        }
        if (result.cursor != 0)
            cursorsToClose_.push_back(result.cursor);
        changed += result.rowCount;
        first += count;
    }
    return changed;
}
