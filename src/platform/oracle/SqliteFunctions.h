#pragma once

struct sqlite3;

// Adds the server functions the statements use (to_char, nvl) to one SQLite connection.
// Returns an SQLite result code.
int registerOracleFunctions(sqlite3* db);
