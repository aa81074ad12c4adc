#pragma once

#include <QString>
#include <memory>

#include "platform/oracle/driver/Driver.h"

// The PostgreSQL driver behind OraConnection, on libpq. The server text is a libpq URI,
// "postgresql://host[:port]/database", optionally with ?sslmode=...&sslrootcert=...; user
// name and password come from the session, never from the text.

// True for a server text naming a PostgreSQL server (postgresql:// or postgres://).
bool isPgServerAddress(const QString& server);

// Why the server text cannot be used (a parameter we do not take, a user or password in
// it, text libpq cannot read); empty when it can.
QString pgServerAddressProblem(const QString& server);

// Logs on within options.connectTimeout. Every later call has options.callTimeout in
// all: past it the connection is closed and the call raises ORA-03156; a lost connection
// raises ORA-03113; the server's errors raise EOraError with the Oracle number the windows
// know for its SQLSTATE where there is one (unique violation: 1). Raises EOraError when no
// session comes about: 12170 past the connect limit, 1017 a refused log-on, 29024 a refused
// certificate or a server without TLS where the address asks for it, 12514 an unknown
// database, 12541 no server; 12154 for an address this driver does not take.
std::unique_ptr<OraConnection> openPgConnection(const QString& server, const QString& username,
                                                const QString& password,
                                                const OraConnectOptions& options = {});
