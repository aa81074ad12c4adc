#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <functional>

#include "platform/oracle/net/TnsPacket.h"
#include "platform/oracle/net/TtcBuffer.h"

class TnsConnection;

// Call-layer message types and function codes used to open a session.
namespace ttc {
constexpr std::uint8_t kMsgProtocol = 1;
constexpr std::uint8_t kMsgDataTypes = 2;
constexpr std::uint8_t kMsgFunction = 3;
// Capability field versions: ours (21.1); 12.2, which added fields to the execute call and
// to bind and column descriptions; its first extension, which added two more to the execute
// call; and 20.1, which added two fields to the end-of-call block.
constexpr int kFieldVersion = 16;
constexpr int kFieldVersion12_2 = 8;
constexpr int kFieldVersion12_2Ext1 = 9;
constexpr int kFieldVersion20_1 = 14;
constexpr std::uint8_t kMsgError = 4;
constexpr std::uint8_t kMsgParameter = 8;
constexpr std::uint8_t kMsgStatus = 9;
constexpr std::uint8_t kMsgWarning = 15;
constexpr std::uint8_t kFuncAuthPhaseOne = 118;
constexpr std::uint8_t kFuncAuthPhaseTwo = 115;
constexpr std::uint8_t kFuncLogoff = 9;
constexpr std::uint8_t kFuncCommit = 14;
constexpr std::uint8_t kFuncRollback = 15;
constexpr std::uint16_t kCharsetAl32Utf8 = 873;
}  // namespace ttc

// What the server told about the session it opened.
struct OraSessionInfo {
    QString banner;
    std::uint16_t charset = 0;
    QMap<QString, QString> values;  // the logon calls' returned key/value pairs
};

// The messages of a password logon, each built apart so tests can lay them beside another
// client's.
QByteArray ttcProtocolRequest();
// Declares the field version agreed in the protocol exchange, as the server expects.
QByteArray ttcDataTypesRequest(int fieldVersion = ttc::kFieldVersion);
QByteArray ttcAuthPhaseOne(const QString& user, const TnsClientIdentity& identity,
                           std::uint8_t sequence);
QByteArray ttcAuthPhaseTwo(const QString& user, const QMap<QByteArray, QByteArray>& pairs,
                           std::uint8_t sequence);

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

// Reads one call's reply from the connection. read(r) takes the reply from its first
// message to its end; when the server breaks the reply off, what was read is dropped and
// the server's answer after the reset is read as an error instead. Raises EOraError when
// the reply does not fit the call (bytes after its end, or a broken-off reply that ends
// without an error); the server's own error is returned, not raised.
using TtcReplyRead = std::function<TtcCallEnd(TtcReader&)>;
TtcCallEnd ttcReadCall(TnsConnection& connection, const TtcReplyRead& read);

// The readers of the replies, apart from the connection so they can be fed any bytes.
// A commit, rollback, logoff or logon call: its returned key/value pairs (the verifier
// kind under "AUTH_VFR_DATA.flags") up to the status or end-of-call block.
TtcCallEnd ttcReadReply(TtcReader& r, QMap<QString, QString>& values);
// What a server sends after breaking a reply off: the error that ended the call.
TtcCallEnd ttcReadBrokenReply(TtcReader& r);
// The protocol and data type negotiation replies; fieldVersion is the lower of ours and the
// server's.
TtcCallEnd ttcReadProtocolReply(TtcReader& r, OraSessionInfo& info, int& fieldVersion);
TtcCallEnd ttcReadDataTypesReply(TtcReader& r);

// Negotiates protocol and data types and logs on with a password over an accepted
// connection. Raises EOraError with the server's "ORA-nnnnn: ..." text (ORA-01017 for a
// wrong password) or with a clear text for what this driver does not support. The password
// and what is derived from it are kept out of the connection's trace.
OraSessionInfo oraLogon(TnsConnection& connection, const QString& user, const QByteArray& password,
                        const TnsClientIdentity& identity);
