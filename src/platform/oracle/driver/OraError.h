#pragma once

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
