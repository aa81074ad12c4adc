/*
 * Picks the driver for a session's server text. The PostgreSQL form is tried before the listener
 * form, and anything else is taken as a SQLite file path.
 */
#include "platform/oracle/OraDrivers.h"

#include "platform/oracle/SqliteDriver.h"
#include "platform/oracle/net/OraWireDriver.h"
#include "platform/pg/PgDriver.h"

bool isNetworkServer(const QString& server) {
    // The address is parsed only to learn whether the text matches; its fields are unused.
    OraServerAddress address;
    return isPgServerAddress(server) || parseOraServerAddress(server, address);
}

std::unique_ptr<OraConnection> openOraConnection(const QString& server, const QString& username,
                                                 const QString& password,
                                                 const OraConnectOptions& options) {
    if (server.trimmed().isEmpty())
        throw EOraError(QStringLiteral("No server is set for this session"));
    if (isPgServerAddress(server))
        return openPgConnection(server, username, password, options);
    OraServerAddress address;
    if (parseOraServerAddress(server, address))
        return openOraWireConnection(address, username, password, options);
    return openSqliteConnection(server);
}
