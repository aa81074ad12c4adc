#pragma once

#include <QString>
#include <QStringList>

#include "platform/core/Exception.h"

// Misuse of a dataset on the client side: unknown field or parameter, a transaction
// started twice, a query without a session.
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

// An error reported by the database or by the connection to it. The message is the
// server's own text; ErrorCode is the driver's numeric code (0 when it has none).
class EOraError : public EDatabaseError {
public:
    explicit EOraError(const QString& message, int errorCode = 0)
        : EDatabaseError(message), errorCode_(errorCode) {}
    int ErrorCode() const { return errorCode_; }

private:
    int errorCode_;
};

// A commit whose answer was lost, cut or spoilt after the commit went out: the server may
// have committed or not, and only reading the data again tells which.
class EOraCommitUnknown : public EOraError {
public:
    using EOraError::EOraError;
};

// The errors a driver raises itself, as opposed to those a server sends: each with the
// number and text of the Oracle error it stands for, and whether the connection is still
// usable after it. Every driver behind Driver.h maps its own failures to these, so the
// layers above tell them apart by number alone, whichever database answered.
enum class OraFault {
    NotAllBound,        // a placeholder without a bind
    LockWaitTimeout,    // a lock asked for with WAIT n was still held by another after n s
    Cancelled,          // the call was broken off by OraConnection::cancel()
    ProtocolError,      // a reply that does not fit its call (what)
    LostLine,           // the server closed the connection
    NotConnected,       // a call on a connection closed before
    CallTimeout,        // a call past its limit (seconds)
    ReadTimeout,        // a wait past its deadline, below the call layer
    BadLength,          // a length in a reply past what arrived
    ConnectTimeout,     // the connect limit passed
    TlsConnectTimeout,  // the TLS handshake got no answer (host:port)
    NoListener,         // nothing listens at the address (host, port)
    UnknownHost,        // (host)
    UnknownSid,
    UnknownService,
    HandOffFailed,  // the listener's own number (12516, 12518 to 12520)
    InstancesBlocking,
    Refused,            // no reason number given (user reason, system reason)
    RefusedByListener,  // another number of the listener's
    TooManyRedirects,
    BadPacket,           // a packet that does not belong (what)
    TlsFailed,           // (host:port, what)
    CaFileUnreadable,    // (file, what)
    CertificateRefused,  // (host:port, what)
    // What the drivers of other databases raise where Oracle has the same failure.
    ServerError,         // (the mapped number, the server's own text)
    LostLineBecause,     // (what the client library said)
    LogonDenied,         // (what the server said)
    CannotConnect,       // (why)
    UnknownDatabase,     // (what the server said)
    CertificateFailure,  // (what the TLS layer said)
    BadAddress,          // (the address, what is wrong with it)
};

struct OraFaultInfo {
    int number;               // 0: the number is the first argument (the listener's)
    const char* text;         // "%1" ... take the arguments in order
    bool connectionSurvives;  // false: the connection is closed, or was never made
};
const OraFaultInfo& oraFaultInfo(OraFault fault);

// The one way a driver makes its own errors: the catalogue's text with the arguments put in.
EOraError oraError(OraFault fault, const QStringList& args = {});
