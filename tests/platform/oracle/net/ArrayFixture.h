#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "platform/oracle/driver/Driver.h"
#include "support/OracleServer.h"

// A database file with the tables the array tests write, the embedded driver on it to see
// what landed, and the scripted server on the same file when a test runs over the wire.
class ArrayFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The rows of a query on the embedded driver, columns joined with "|", NULL as "<null>".
    QStringList embeddedRows(const QString& sql);
    void embeddedExec(const QString& sql);
    // Starts the scripted server on the fixture's database (once); its listener address.
    QString startServer(const QStringList& extra = {});
    // Call messages the server received whose text holds `marker` (with --capture).
    int callsHolding(const QString& marker) const;

    QString dir_;
    QString db_;
    QString capture_;
    std::unique_ptr<OraConnection> embedded_;
    std::unique_ptr<OracleServer> server_;
};

// A table where each row carries its place in the list, so list order can be read back.
inline const char* const kArrayTable =
    "CREATE TABLE 배열(순번 TEXT PRIMARY KEY, 매장코드 TEXT, 공지번호 TEXT)";
inline const char* const kArrayInsert =
    "INSERT INTO 배열(순번, 매장코드, 공지번호) VALUES(:순번, :매장코드, :공지번호)";
inline const char* const kArraySelect = "SELECT 순번, 매장코드, 공지번호 FROM 배열 ORDER BY 순번";

// The rows the client scripts write (oracledb_executemany.*): Korean store codes, NULL every
// tenth, one notice number.
struct ArrayRow {
    QString no, store, notice;  // an empty store binds NULL
};
std::vector<ArrayRow> scriptRows(int first, int count);
// As embeddedRows shows them.
QStringList shown(const std::vector<ArrayRow>& rows);
// The columns of an array execution of kArrayInsert.
std::vector<OraBindColumn> columnsOf(const std::vector<ArrayRow>& rows);
