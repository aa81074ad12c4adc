#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <functional>

#include "platform/oracle/net/OraCall.h"
#include "platform/oracle/net/TnsPacket.h"
#include "platform/oracle/net/TtcBuffer.h"

class TnsConnection;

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

// The reply of a logon call: its returned key/value pairs (the verifier kind under
// "AUTH_VFR_DATA.flags") up to the status or end-of-call block.
TtcCallEnd ttcReadReply(TtcReader& r, QMap<QString, QString>& values);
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
