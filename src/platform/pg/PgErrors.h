#pragma once

#include <QString>
#include <chrono>

#include "platform/oracle/driver/OraError.h"

// The Oracle error number the windows and the session know for a SQLSTATE (23505, a unique
// violation: 1), 0 where there is none.
int pgOracleCode(const QString& sqlState);

// The error for a server's reply: "ORA-nnnnn: " before the server's text where the state
// has an Oracle number, the SQLSTATE after it.
EOraError pgServerError(const QString& sqlState, const QString& message);

EOraError pgLostError(const QString& detail);
EOraError pgTimeoutError(std::chrono::milliseconds callTimeout);
EOraError pgNotConnectedError();
