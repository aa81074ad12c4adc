#include "platform/oracle/net/OraCall.h"

#include <algorithm>

#include "platform/oracle/driver/OraError.h"
#include "platform/oracle/net/OraValues.h"
#include "platform/oracle/net/TnsConnection.h"

TtcCallEnd ttcReadCallEnd(TtcReader& r) {
    TtcCallEnd end;
    r.ub();  // call status
    r.ub();  // end-to-end sequence number, of end-to-end tracing: not the call's
    r.ub();  // current row
    r.ub();  // old error number
    r.ub();  // array element errors
    r.ub();
    end.cursor = static_cast<std::uint32_t>(r.ub());
    r.sb();   // error position
    r.ub1();  // SQL type
    r.ub1();  // fatal
    r.ub();   // flags
    r.ub();   // user cursor options
    r.ub1();  // UPI parameter
    r.ub1();  // warning flags
    r.ub();   // rowid: block address, partition, table, block, slot
    r.ub();
    r.ub1();
    r.ub();
    r.ub();
    r.ub();         // OS error
    r.ub1();        // statement number
    r.ub1();        // call number
    r.ub();         // padding
    r.ub();         // success iterations
    r.raw(r.ub());  // logical rowid
    if (r.ub() != 0 || r.ub() != 0 || r.ub() != 0)
        throw oraError(OraFault::ProtocolError, {QStringLiteral("batch errors in a reply")});
    const std::uint64_t code = r.ub();
    if (code > 999999)
        throw oraError(OraFault::ProtocolError, {QStringLiteral("error number %1").arg(code)});
    end.code = static_cast<int>(code);
    end.rowCount = r.ub();
    if (r.fieldVersion() >= ttc::kFieldVersion20_1) {
        r.ub();  // SQL type
        r.ub();  // server checksum
    }
    if (end.code != 0) {
        end.text = oraServerText(r.bytesWithLength(), QStringLiteral("an error message")).trimmed();
        if (end.text.isEmpty())
            end.text = QStringLiteral("ORA-%1").arg(end.code, 5, 10, QLatin1Char('0'));
    }
    return end;
}

void ttcRaise(const TtcCallEnd& end) {
    if (end.code != 0)
        throw EOraError(end.text, end.code);
}

void ttcReadWarning(TtcReader& r) {
    const auto code = r.ub();
    const auto length = r.ub();
    r.ub();  // flags
    if (code != 0 && length > 0)
        r.raw(length);
}

TtcCallEnd ttcReadBrokenReply(TtcReader& r) {
    for (;;) {
        const std::uint8_t type = r.ub1();
        if (type == ttc::kMsgError) {
            const TtcCallEnd end = ttcReadCallEnd(r);
            if (end.code == 0)
                throw oraError(OraFault::ProtocolError,
                               {QStringLiteral("a reply broken off ended without an error")});
            return end;
        }
        if (type != ttc::kMsgWarning)
            throw oraError(OraFault::ProtocolError,
                           {QStringLiteral("message %1 after a break").arg(type)});
        ttcReadWarning(r);
    }
}

TtcCallEnd ttcReadBareReply(TtcReader& r, const std::function<void(TtcReader&)>& parameters) {
    for (;;) {
        const std::uint8_t type = r.ub1();
        if (type == ttc::kMsgParameter && parameters) {
            parameters(r);
            continue;
        }
        switch (type) {
            case ttc::kMsgStatus:
                r.ub();  // call status
                r.ub();  // end-to-end sequence number
                return {};
            case ttc::kMsgError:
                return ttcReadCallEnd(r);
            case ttc::kMsgWarning:
                ttcReadWarning(r);
                break;
            default:
                throw oraError(OraFault::ProtocolError,
                               {QStringLiteral("message %1 in the answer to a call on no "
                                               "cursor")
                                    .arg(type)});
        }
    }
}

void ttcCheckCallEnd(const TtcCallEnd& end, const TtcExpected& expected) {
    const bool failed = end.code != 0 && end.code != 1403;
    switch (expected.cursor) {
        case TtcExpected::Cursor::None:
            if (end.cursor != 0 || end.rowCount != 0)
                throw oraError(
                    OraFault::ProtocolError,
                    {QStringLiteral("a call on no cursor answered for cursor %1 with %2 rows")
                         .arg(end.cursor)
                         .arg(end.rowCount)});
            break;
        case TtcExpected::Cursor::Opened:
            if ((end.cursor == 0 && !failed) ||
                std::find(expected.open.begin(), expected.open.end(), end.cursor) !=
                    expected.open.end())
                throw oraError(OraFault::ProtocolError,
                               {QStringLiteral("a parse answered for cursor %1, not a new one")
                                    .arg(end.cursor)});
            break;
        case TtcExpected::Cursor::Same:
            if (end.cursor != 0 && end.cursor != expected.sent)
                throw oraError(OraFault::ProtocolError,
                               {QStringLiteral("a call on cursor %1 answered for cursor %2")
                                    .arg(expected.sent)
                                    .arg(end.cursor)});
            break;
    }
    if (expected.rows && (failed ? end.rowCount >= *expected.rows && *expected.rows > 0
                                 : end.rowCount != *expected.rows))
        throw oraError(OraFault::ProtocolError, {QStringLiteral("%1 rows inserted by %2 executions")
                                                     .arg(end.rowCount)
                                                     .arg(*expected.rows)});
}

void TtcBareCall::write(TtcWriter& w, std::uint8_t sequence) const {
    w.ub1(ttc::kMsgFunction);
    w.ub1(function_);
    w.ub1(sequence);
}

namespace {

void writeCloseCursors(TtcWriter& w, const std::vector<std::uint32_t>& cursors,
                       std::uint8_t sequence) {
    if (cursors.empty())
        return;
    w.ub1(ttc::kMsgPiggyback);
    w.ub1(ttc::kFuncCloseCursors);
    w.ub1(static_cast<std::uint8_t>(sequence - 1));
    w.ub1(1);  // pointer to the list
    w.ub(cursors.size());
    for (const std::uint32_t cursor : cursors)
        w.ub(cursor);
}

// Reads the call's reply and checks it against the call. When the server breaks the reply
// off, what was read is dropped and the server's answer after the reset is read as an error
// instead. Raises when the reply does not fit the call: bytes after its end, more data
// arriving behind it, a broken-off reply that ends without an error, or an end-of-call
// block that does not fit what the call expects.
TtcCallEnd readReply(TnsConnection& connection, TtcCall& call) {
    bool restarted = false;
    QByteArray first = connection.receiveData(&restarted);
    TtcReader r(std::move(first),
                [&connection](bool& again) { return connection.receiveData(&again); });
    r.setFieldVersion(connection.fieldVersion());
    TtcCallEnd end;
    for (;;) {
        try {
            end = restarted ? ttcReadBrokenReply(r) : call.read(r);
            break;
        } catch (const TtcReplyRestarted&) {
            restarted = true;
        }
    }
    if (!r.atEnd())
        throw oraError(OraFault::ProtocolError,
                       {QStringLiteral("bytes after the end of the reply")});
    // A second answer right behind this one means one of them belongs to another call.
    if (connection.dataWaiting())
        throw oraError(OraFault::ProtocolError,
                       {QStringLiteral("more data arrived behind the reply")});
    if (connection.breaksSeen() > 0 && end.code == 0)
        throw oraError(OraFault::ProtocolError,
                       {QStringLiteral("a reply broken off ended without an error")});
    ttcCheckCallEnd(end, call.expected());
    return end;
}

}  // namespace

TtcCallEnd ttcRun(TnsConnection& connection, TtcSequence& sequence, TtcCall& call) {
    std::uint8_t number = 0;
    if (call.numbered()) {
        // The closing message in front takes the number before the call's.
        if (!call.closeCursors.empty())
            sequence.next();
        number = sequence.next();
    }
    TtcWriter w;
    w.setFieldVersion(connection.fieldVersion());
    writeCloseCursors(w, call.closeCursors, number);
    call.write(w, number);
    TtcCallEnd end;
    try {
        if (call.ownDeadline())
            connection.beginCall(call.cancellable());
        connection.sendData(w.bytes());
        end = readReply(connection, call);
        connection.endCall();
    } catch (...) {
        // Whatever is left of the reply would be read as the answer to the next call.
        connection.close();
        connection.endCall();
        throw;
    }
    if (!connection.interrupted())
        return end;
    // A cancelled call. The server's answer to the break ends it with ORA-01013 and leaves the
    // session as it was before the call; a reply that was complete before the break got
    // there leaves the break unanswered on the line, which is then of no further use.
    if (connection.breaksSeen() == 0) {
        connection.close();
        throw oraError(OraFault::LostLine);
    }
    if (end.code == oraFaultInfo(OraFault::Cancelled).number)
        end.text = oraError(OraFault::Cancelled).Message();
    return end;
}
