#pragma once

#include <QString>
#include <memory>

#include "platform/oracle/driver/Driver.h"

// Opens a connection for a session's Server, Username and Password. A listener address
// selects the network driver, a postgresql:// address the PostgreSQL driver; any other text
// is the path of an existing SQLite database file. Raises EOraError when the connection
// cannot be made.
// True for a server text naming a server on the network (an Oracle listener or a
// PostgreSQL server), which logs on with a user name and password; false for a file.
bool isNetworkServer(const QString& server);

std::unique_ptr<OraConnection> openOraConnection(const QString& server, const QString& username,
                                                 const QString& password,
                                                 const OraConnectOptions& options = {});
