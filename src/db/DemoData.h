#pragma once

#include <QString>
#include <QStringList>
#include <vector>

class OraConnection;

namespace db {

struct DemoDataOptions {
    // When set, a base-code row of group 'FT', code 'FTP2' with this location text
    // ("user:password@host:port/folder") is added; by default the group stays empty.
    QString updateLocation;
};

// Number of stores (partners of kind 'M') the demo data holds.
int demoStoreCount();

// Adds the demo trading partners and base codes to a database that has the schema.
// Raises Exception with the database's text on failure.
void loadDemoData(const QString& path, const DemoDataOptions& options = {});

// Creates the tables (those missing) and adds the demo rows through a connection to a
// database server, in one transaction. Raises what the connection raises.
void loadDemoData(OraConnection& connection, const DemoDataOptions& options = {});

// One demo row: an INSERT with `:name` placeholders and its values in placeholder order.
struct DemoInsert {
    QString sql;
    QStringList values;
};
std::vector<DemoInsert> demoInserts(const DemoDataOptions& options);

}  // namespace db
