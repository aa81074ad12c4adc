#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "controls/Ustrgrid.h"
#include "notices/Unit2.h"
#include "support/TestApp.h"

class FaultServer;
class PgServer;

// The database engine a test runs the window on.
enum class TestEngine {
    Sqlite,    // the embedded database file
    Oracle,    // the same file behind the scripted Oracle server, over the network driver
    Postgres,  // a real PostgreSQL server started for the test
};

// The engine's name in a parameterised test's name.
inline std::string testEngineName(TestEngine engine) {
    static const char* const names[] = {"Sqlite", "Oracle", "Postgres"};
    return names[static_cast<int>(engine)];
}

// Every case of a table on every engine: `Param` holds the engine and a pointer to the case.
template <class Param, class Case>
std::vector<Param> onEveryEngine(const std::vector<Case>& cases) {
    std::vector<Param> all;
    for (TestEngine engine : {TestEngine::Sqlite, TestEngine::Oracle, TestEngine::Postgres}) {
        for (const Case& c : cases)
            all.push_back({engine, &c});
    }
    return all;
}

// A case's test name: the engine, then the case's own name.
template <class Param>
std::string paramName(const testing::TestParamInfo<Param>& info) {
    return testEngineName(info.param.engine) + "_" + info.param.c->name;
}

// A real database with the tool's schema, a settings file pointing the main window at it,
// and the window itself. Setup and inspection of rows go straight to the database (SQLite,
// or libpq for PostgreSQL), so the tests see it as a peer would.
class NoticeFixture : public testing::Test {
protected:
    NoticeFixture();
    ~NoticeFixture() override;
    void SetUp() override;
    // NOTICES_TEST_DRIVER chooses: "wire" the scripted Oracle server, "pg" PostgreSQL,
    // anything else the embedded file. A table of cases over the engines overrides it.
    virtual TestEngine engine() const;
    void TearDown() override;

    // Runs SQL directly on the test database (setup, fault injection).
    void exec(const QString& sql);
    // All rows of a query, each row's columns joined with "|".
    QStringList rows(const QString& sql);
    int count(const QString& sql);
    // Every notice and every target row, in key order.
    QStringList notices() {
        return rows("SELECT 공지번호,제목,내용,시작일,종료일 FROM 공지사항 ORDER BY 1");
    }
    QStringList targets() {
        return rows("SELECT 공지번호,매장코드 FROM 공지사항확인 ORDER BY 1,2");
    }

    void addStore(const QString& code, const QString& name, const QString& shortName,
                  const QString& kind = "M");
    void addNotice(const QString& number, const QString& title, const QString& body,
                   const QString& start, const QString& end, const QStringList& stores = {});

    // The scripted Oracle server's fault line over this fixture's database file, for the
    // account "tester" whose password it puts in the environment (`extra`: more options).
    std::unique_ptr<FaultServer> startFaultLine(const QString& password,
                                                const QStringList& extra = {});
    // The window opened next reaches the database through `line`, with a call limit of
    // `callTimeoutSeconds`.
    void pointAt(const FaultServer& line, int callTimeoutSeconds);
    // Writes the window's settings file: its [main] section on `server` for the account
    // "tester", then `extraLines` as they are.
    void setServer(const QString& server, const QString& extraLines = {});

    // Creates and shows the main window (FormShow runs).
    TForm2* open();
    // The data rows of a list as "col0|col1[|...]" for the first `cols` columns.
    static QStringList gridRows(TStringGrid* grid, int cols);
    // Mouse actions on a list, as a user makes them.
    static void clickRow(TStringGrid* grid, int row);
    static void doubleClickRow(TStringGrid* grid, int row);
    // New mode with the title and body typed in and the stores of the all-stores rows
    // `storeRows` double-clicked into the targets; the date and 등록 are the caller's.
    static void fillNewNotice(TForm2* f, const QString& title, const QString& body,
                              const QList<int>& storeRows);

    // More lines for the window's [main] settings (time limits), set before SetUp.
    QString extraSettings_;
    std::unique_ptr<PgServer> pg_;
    QString dir_;
    QString dbPath_;
    std::unique_ptr<TForm2> form_;
};
