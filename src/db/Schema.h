#pragma once

#include <QString>
#include <QStringList>

namespace db {

// The statements that create the four tables in an SQLite database, in order.
const QStringList& schemaStatements();

// Creates the tables in the SQLite file at path, creating the file when missing. Tables
// that already exist are kept. Raises Exception with the database's text on failure.
void createSchema(const QString& path);

}  // namespace db
