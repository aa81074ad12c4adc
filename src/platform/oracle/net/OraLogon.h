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

// The reply of a logon call: its returned key/value pairs (the verifier kind under
// "AUTH_VFR_DATA.flags") up to the status or end-of-call block.
TtcCallEnd ttcReadReply(TtcReader& r, QMap<QString, QString>& values);
// The protocol and data type negotiation replies; fieldVersion is the lower of ours and the
// server's.
TtcCallEnd ttcReadProtocolReply(TtcReader& r, OraSessionInfo& info, int& fieldVersion);
TtcCallEnd ttcReadDataTypesReply(TtcReader& r);

// Negotiates protocol and data types and logs on with a password over an accepted
// connection: four calls, each through ttcRun, numbered from `sequence`, which starts over.
// Raises EOraError with the server's "ORA-nnnnn: ..." text (its own for a wrong password)
// or with a clear text for what this driver does not support. The password and what is
// derived from it are kept out of the connection's trace.
OraSessionInfo oraLogon(TnsConnection& connection, TtcSequence& sequence, const QString& user,
                        const QByteArray& password, const TnsClientIdentity& identity);
