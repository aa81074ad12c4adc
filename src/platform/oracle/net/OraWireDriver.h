#pragma once

#include <QString>
#include <memory>

#include "platform/oracle/driver/Driver.h"

// The network driver behind OraConnection: a logged-on wire session per connection.
// Raises EOraError with the listener's or the server's text when no session comes about.
std::unique_ptr<OraConnection> openOraWireConnection(const OraServerAddress& address,
                                                     const QString& username,
                                                     const QString& password,
                                                     const OraConnectOptions& options = {});
