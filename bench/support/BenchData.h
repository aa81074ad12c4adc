#pragma once

#include <sqlite3.h>

#include <QByteArray>
#include <QString>

#include "platform/ui/Application.h"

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

// For benchmarks that open the tool's windows, before the application object exists: the
// offscreen platform unless one is chosen, and no keyring (the databases need no password).
void prepareWindowEnvironment();

// Answers every message box OK at once, unseen, keeping the last text shown.
class SilentAnswerer : public MessageBoxAnswerer {
public:
    MessageBoxResult answer(const MessageBoxRequest& request) override {
        last = request.text;
        return IDOK;
    }
    QString last;
};

}  // namespace benchdata
