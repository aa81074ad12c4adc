/*
 * Runs the demo-database tool as a child process, with a settings file in a fresh per-test folder,
 * and checks what it does. The tests cover the two server entries it writes into the settings, the
 * error it reports for a settings path it cannot write, and the rows it puts in a throwaway
 * PostgreSQL server.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>

#include "support/PgServer.h"
#include "support/TestApp.h"

namespace {

struct Outcome {
    int exitCode = -1;
    QString out, err;
};

// Points the tool at settingsFile through NOTICES_CONFIG, and passes mainPassword through
// NOTICES_MAIN_PASSWORD only when it is non-empty.
Outcome demodb(const QStringList& args, const QString& settingsFile,
               const QString& mainPassword = {}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NOTICES_CONFIG"), settingsFile);
    if (!mainPassword.isEmpty())
        env.insert(QStringLiteral("NOTICES_MAIN_PASSWORD"), mainPassword);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(DEMODB_EXE), args);
    Outcome run;
    // After two minutes the tool is killed and the Outcome keeps exitCode -1 with empty output, so
    // a hang fails the caller's exit-code check.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return run;
    }
    // A crash also reports -1, so it can never pass as exit code 0.
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = QString::fromUtf8(p.readAllStandardOutput());
    run.err = QString::fromUtf8(p.readAllStandardError());
    return run;
}

class DemoDb : public testing::Test {
protected:
    void SetUp() override { dir_ = makeTempDir(QStringLiteral("demodb")); }
    void TearDown() override { QDir(dir_).removeRecursively(); }
    QString path(const QString& name) const { return QDir(dir_).filePath(name); }
    QString dir_;
};

TEST_F(DemoDb, WriteSettingsPointsBothWindowsAtTheFile) {
    // The conf folder does not exist yet, so the tool has to create it.
    const QString settings = path("conf/notices.ini");
    const QString db = path("demo.db");
    const Outcome run = demodb({"--write-settings", db}, settings);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(settings)) << run.out.toStdString();
    QSettings ini(settings, QSettings::IniFormat);
    EXPECT_EQ(ini.value("main/Server").toString(), db);
    EXPECT_EQ(ini.value("update/Server").toString(), db);
}

// Settings that cannot be written: the program says which file and fails.
TEST_F(DemoDb, SettingsThatCannotBeWrittenFailNamingTheFile) {
    // A plain file named blocker makes blocker/notices.ini impossible, because that path's folder
    // would have to be a file.
    QFile blocker(path("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ASSERT_TRUE(QDir().mkpath(path("folder.ini")));
    struct Case {
        const char* what;
        QString settings;
    };
    for (const Case& c : {Case{"its folder cannot be made", path("blocker/notices.ini")},
                          Case{"a folder stands in its place", path("folder.ini")}}) {
        SCOPED_TRACE(c.what);
        const Outcome run = demodb({"--force", "--write-settings", path("demo.db")}, c.settings);
        EXPECT_NE(run.exitCode, 0);
        // When writing the settings failed, the tool must not print a settings: line.
        EXPECT_FALSE(run.out.contains("settings:")) << run.out.toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral("\"%1\"").arg(c.settings)))
            << run.err.toStdString();
    }
}

// A PostgreSQL database gets the tables and the demo rows as the main window's account, in
// one transaction: a second fill is refused and leaves the first as it was.
TEST_F(DemoDb, FillsAPostgresDatabaseWithTheMainWindowsAccount) {
    PgServer server;
    ASSERT_NE(server.port(), 0);
    const QString settings = path("notices.ini");
    QFile f(settings);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Only the user name goes into the file; the password reaches the tool through the
    // environment.
    f.write(QStringLiteral("[main]\nUsername=%1\n").arg(PgServer::kUser).toUtf8());
    f.close();
    const Outcome run = demodb({"--write-settings", server.url()}, settings, PgServer::kPassword);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList stores = {"36"};
    EXPECT_EQ(server.rows("SELECT count(*) FROM 공통거래처마스터 WHERE 거래처구분 = 'M'"), stores);
    EXPECT_EQ(server.rows("SELECT 거래처명 FROM 공통거래처마스터 WHERE 거래처코드 = 'M0001'"),
              QStringList{"행복마트 강남점"});
    QSettings ini(settings, QSettings::IniFormat);
    EXPECT_EQ(ini.value("main/Server").toString(), server.url());
    EXPECT_EQ(ini.value("update/Server").toString(), server.url());

    // Exit code 1 with ORA-00001 on stderr is the expected refusal. The repeated count query is
    // what shows that no rows were added.
    const Outcome again = demodb({server.url()}, settings, PgServer::kPassword);
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(again.err.contains("ORA-00001")) << again.err.toStdString();
    EXPECT_EQ(server.rows("SELECT count(*) FROM 공통거래처마스터 WHERE 거래처구분 = 'M'"), stores);
}

}  // namespace
