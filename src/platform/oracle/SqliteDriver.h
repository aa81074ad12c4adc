#pragma once

#include <QString>
#include <memory>

class OraConnection;

// The embedded driver: a session whose server is the path of an SQLite database file.
// Each connection gets the server's dialect pieces the tool's statements use: a `dual`
// view with `sysdate`, and the functions to_char and nvl.
std::unique_ptr<OraConnection> openSqliteConnection(const QString& path);
