#pragma once

#include <sqlite3.h>

#include <QByteArray>
#include <QString>

// The database the benchmarks run on, filled straight through SQLite so that setting up
// stays out of what is measured.
namespace benchdata {

// Stops the benchmark with SQLite's message on any failure.
void check(int rc, sqlite3* db);

QByteArray noticeNumber(int i);  // "00000001"
QByteArray storeCode(int i);     // "M00001"

// Creates the tool's tables in a new file and fills them: notices 1..notices, stores
// 1..stores, and the first `targets` stores as targets of notice 00000001.
void fillDatabase(const QString& path, int notices, int stores, int targets);

}  // namespace benchdata
