#pragma once

#include <QString>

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

}  // namespace db
