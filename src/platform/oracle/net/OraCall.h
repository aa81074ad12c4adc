#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/oracle/net/TtcBuffer.h"

class TnsConnection;

// The call layer every exchange with the server stands on, logon and statements alike: the
// message and function codes, the end-of-call block, and the reading of one call's reply
// with the checks that it answers that call and no other.
namespace ttc {
// Message types.
constexpr std::uint8_t kMsgProtocol = 1;
constexpr std::uint8_t kMsgDataTypes = 2;
constexpr std::uint8_t kMsgFunction = 3;
constexpr std::uint8_t kMsgError = 4;
constexpr std::uint8_t kMsgRowHeader = 6;
constexpr std::uint8_t kMsgRowData = 7;
constexpr std::uint8_t kMsgParameter = 8;
constexpr std::uint8_t kMsgStatus = 9;
constexpr std::uint8_t kMsgWarning = 15;
constexpr std::uint8_t kMsgDescribeInfo = 16;
constexpr std::uint8_t kMsgPiggyback = 17;
constexpr std::uint8_t kMsgBitVector = 21;
// Function codes.
constexpr std::uint8_t kFuncReexecute = 4;
constexpr std::uint8_t kFuncFetch = 5;
constexpr std::uint8_t kFuncLogoff = 9;
constexpr std::uint8_t kFuncCommit = 14;
constexpr std::uint8_t kFuncRollback = 15;
constexpr std::uint8_t kFuncReexecuteAndFetch = 78;
constexpr std::uint8_t kFuncExecute = 94;
constexpr std::uint8_t kFuncCloseCursors = 105;
constexpr std::uint8_t kFuncAuthPhaseTwo = 115;
constexpr std::uint8_t kFuncAuthPhaseOne = 118;
// Capability field versions: ours (21.1); 12.2, which added fields to the execute call and
// to bind and column descriptions; its first extension, which added two more to the execute
// call; and 20.1, which added two fields to the end-of-call block.
constexpr int kFieldVersion = 16;
constexpr int kFieldVersion12_2 = 8;
constexpr int kFieldVersion12_2Ext1 = 9;
constexpr int kFieldVersion20_1 = 14;
constexpr std::uint16_t kCharsetAl32Utf8 = 873;
}  // namespace ttc

// The end-of-call block that closes a call's reply: the cursor the call used, the error
// (0 for none, 1403 when a fetch ran out of rows) with its text, and the row count.
struct TtcCallEnd {
    std::uint32_t cursor = 0;
    int code = 0;
    std::uint64_t rowCount = 0;
    QString text;
};
TtcCallEnd ttcReadCallEnd(TtcReader& r);
// Raises the server's error the call ended with, if any.
void ttcRaise(const TtcCallEnd& end);
// A warning message, read and passed over.
void ttcReadWarning(TtcReader& r);
// What a server sends after breaking a reply off: the error that ended the call.
TtcCallEnd ttcReadBrokenReply(TtcReader& r);
// The reply of a call that names no cursor (logon, commit, rollback, logoff): its status
// or its end-of-call block, after any warnings. Returned parameters are taken only by a
// call that expects them (`parameters` reads one such message), and refused otherwise.
TtcCallEnd ttcReadBareReply(TtcReader& r, const std::function<void(TtcReader&)>& parameters = {});

// What the answer to a call must show before anything of it is used. The replies carry no
// number that ties them to their call (the sequence number a call goes out with is not sent
// back), so an answer is matched by what it says: the cursor it names and the rows it
// counts.
struct TtcExpected {
    enum class Cursor {
        None,    // a call on no cursor (logon, commit, rollback, logoff): no cursor, no rows
        Opened,  // a parse: the cursor it opened, never one already open
        Same,    // a call on an open cursor: that cursor, or none
    };
    Cursor cursor = Cursor::None;
    std::uint32_t sent = 0;             // Same: the cursor the call went out for
    std::vector<std::uint32_t> open;    // Opened: the cursors open before the call
    std::optional<std::uint64_t> rows;  // an INSERT ... VALUES run this many times: the rows
                                        // it adds when it succeeds, fewer when it fails
};
// Raises OraFault::ProtocolError naming what does not fit.
void ttcCheckCallEnd(const TtcCallEnd& end, const TtcExpected& expected);

// Numbers the calls of one session: each numbered call takes the next number, 1 to 255 and
// round again; a new logon starts over.
class TtcSequence {
public:
    std::uint8_t next() {
        last_ = last_ == 255 ? 1 : static_cast<std::uint8_t>(last_ + 1);
        return last_;
    }
    void restart() { last_ = 0; }

private:
    std::uint8_t last_ = 0;
};

// One call to the server, logon's and statements' alike: what it writes, how it reads its
// reply and what the reply must show. Its bytes follow the writer's field version; only
// ttcRun sends it.
class TtcCall {
public:
    virtual ~TtcCall() = default;
    // The call's message, numbered `sequence` (the negotiation messages carry no number).
    virtual void write(TtcWriter& w, std::uint8_t sequence) const = 0;
    // The reply from its first message to its end; the server's error is returned.
    virtual TtcCallEnd read(TtcReader& r) = 0;
    // What the reply's end must show before anything of it is used.
    virtual TtcExpected expected() const { return {}; }
    // The protocol and data type negotiation go unnumbered.
    virtual bool numbered() const { return true; }
    // Logon's calls run within the connect deadline; every later call has its own.
    virtual bool ownDeadline() const { return true; }
    // A cancel may break it off: not logon's calls, nor a commit once it has gone out (its
    // outcome would be unknown).
    virtual bool cancellable() const { return ownDeadline(); }

    // Cursors finished with, closed by a message in front of this call (it takes a number
    // of its own), so closing costs no round trip.
    std::vector<std::uint32_t> closeCursors;
};

// The one way a call reaches the server: numbers it from the session's counter, writes it
// in the agreed layout, sends it, reads and checks its reply. A time-out, a lost line or a
// reply that does not fit closes the connection before the error is raised, so no reply is
// ever read as another call's answer; the server's own error is returned, not raised. A
// call that TnsConnection::interrupt() broke off returns the server's ORA-01013 in the
// catalogue's words (OraFault::Cancelled), the session still usable; one whose break went
// unanswered raises LostLine, the connection closed.
TtcCallEnd ttcRun(TnsConnection& connection, TtcSequence& sequence, TtcCall& call);

// A call on no cursor whose reply is a bare status: commit, rollback, logoff.
class TtcBareCall : public TtcCall {
public:
    explicit TtcBareCall(std::uint8_t function) : function_(function) {}
    void write(TtcWriter& w, std::uint8_t sequence) const override;
    TtcCallEnd read(TtcReader& r) override { return ttcReadBareReply(r); }
    bool cancellable() const override { return function_ != ttc::kFuncCommit; }

private:
    std::uint8_t function_;
};
