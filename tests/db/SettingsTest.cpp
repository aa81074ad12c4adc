/*
 * Checks how the db settings layer finds its INI file, loads and saves per-section connection
 * settings, keeps passwords out of the file, falls back to default limits, reads the update
 * window's settings and reports files it cannot read or write. Each test runs in the SettingsTest
 * fixture, whose EnvGuard members point NOTICES_CONFIG at a fresh temp file, set
 * NOTICES_NO_KEYRING and unset both password variables. The guards restore the earlier environment
 * when the test ends. Tests write keys straight through QSettings inside a closed scope, so the
 * values are synced to disk before a loader reads the file.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <functional>

#include "db/ConnectionSettings.h"
#include "platform/core/Exception.h"
#include "platform/oracle/OraSession.h"
#include "support/TestApp.h"

namespace {

// Sets an environment variable for one test and restores it afterwards.
class EnvGuard {
public:
    // had_ and old_ are taken before any change, so the destructor can tell an unset variable from
    // one set to an empty value. A null QString means unset the variable, not set it empty.
    EnvGuard(const char* name, const QString& value) : name_(name) {
        had_ = qEnvironmentVariableIsSet(name);
        old_ = qgetenv(name);
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value.toUtf8());
    }
    // Restores exactly the earlier state: the saved bytes if the variable was set, otherwise
    // removal, so a variable the guard created does not leak into later tests.
    ~EnvGuard() {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    // Only the pointer is kept; every caller here passes a string literal, which outlives the
    // guard.
    const char* name_;
    bool had_;
    QByteArray old_;
};

class SettingsTest : public testing::Test {
protected:
    // Members initialize in declaration order, so path is built before config reads it; putting
    // config above path would hand NOTICES_CONFIG an unconstructed string.
    QString path = makeTempDir(QStringLiteral("settings")) + QStringLiteral("/notices.ini");
    EnvGuard config{"NOTICES_CONFIG", path};
    EnvGuard keyring{"NOTICES_NO_KEYRING", QStringLiteral("1")};
    // QString() is null, so these guards unset the variables and a password in the developer's own
    // environment cannot reach the loaders.
    EnvGuard mainPassword{"NOTICES_MAIN_PASSWORD", QString()};
    EnvGuard updatePassword{"NOTICES_UPDATE_PASSWORD", QString()};
};

TEST_F(SettingsTest, FileLocationFollowsTheEnvironment) {
    EXPECT_EQ(db::settingsFilePath(), path);
    // The inner guard unsets NOTICES_CONFIG only until the end of this test; without it the path
    // falls back to AppConfigLocation plus /notices.ini.
    EnvGuard unset("NOTICES_CONFIG", QString());
    EXPECT_EQ(db::settingsFilePath(),
              QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
                  QStringLiteral("/notices.ini"));
}

TEST_F(SettingsTest, EachWindowHasItsSectionWithTheShippedServerAsDefault) {
    // Before anything is saved, both sections are expected to give server localhost:1521:orcl with
    // empty user and password.
    for (const char* section : {"main", "update"}) {
        const db::ConnectionSettings s = db::loadConnectionSettings(QString::fromLatin1(section));
        EXPECT_EQ(s.server, "localhost:1521:orcl");
        EXPECT_EQ(s.username, "");
        EXPECT_EQ(s.password, "");
    }
    // The brace list fills ConnectionSettings in member order: server, username, password, then
    // default options. Each section then reads back only its own values.
    db::saveConnectionSettings(
        QStringLiteral("main"),
        {QStringLiteral("/data/main.db"), QStringLiteral("scott"), QString(), {}});
    db::saveConnectionSettings(
        QStringLiteral("update"),
        {QStringLiteral("db:1521:ORCL"), QStringLiteral("updater"), QString(), {}});
    const db::ConnectionSettings main = db::loadConnectionSettings(QStringLiteral("main"));
    const db::ConnectionSettings update = db::loadConnectionSettings(QStringLiteral("update"));
    EXPECT_EQ(main.server, "/data/main.db");
    EXPECT_EQ(main.username, "scott");
    EXPECT_EQ(update.server, "db:1521:ORCL");
    EXPECT_EQ(update.username, "updater");
}

TEST_F(SettingsTest, PasswordComesFromTheEnvironmentAndIsNeverWritten) {
    const QString secret = QStringLiteral("s3cr3t-비밀");
    db::saveConnectionSettings(
        QStringLiteral("main"),
        {QStringLiteral("/data/main.db"), QStringLiteral("scott"), secret, {}});
    // The raw bytes must hold neither the UTF-8 secret nor the word password in any case, so not
    // even an empty password key may be written.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray content = f.readAll();
    EXPECT_FALSE(content.contains(secret.toUtf8()));
    EXPECT_FALSE(content.toLower().contains("password"));

    // Only main's variable is set, so main gets the secret and update, whose variable the fixture
    // unset, gets an empty string.
    EnvGuard env("NOTICES_MAIN_PASSWORD", secret);
    EXPECT_EQ(db::loadConnectionSettings(QStringLiteral("main")).password, secret);
    EXPECT_EQ(db::loadConnectionSettings(QStringLiteral("update")).password, "");

    // applyConnectionSettings is expected to copy server, username and password onto the session's
    // Server, Username and Password fields.
    TOraSession session;
    db::applyConnectionSettings(session, db::loadConnectionSettings(QStringLiteral("main")));
    EXPECT_EQ(session.Server, "/data/main.db");
    EXPECT_EQ(session.Username, "scott");
    EXPECT_EQ(session.Password, secret);
}

TEST_F(SettingsTest, TimeAndRowLimitsComeFromTheSectionAndNonsenseKeepsTheDefault) {
    // A nullptr field means that key is not written; the three ints are the expected milliseconds
    // and row cap.
    struct Case {
        const char* connect;
        const char* call;
        const char* rows;
        int connectMs, callMs, maxRows;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, 10000, 60000, 1000000},  // no keys: the defaults
        {"3", "120", "5000", 3000, 120000, 5000},
        {"0", "-5", "0", 10000, 60000, 1000000},  // no limit at all is never taken
        {"ten", "", "many", 10000, 60000, 1000000},
    };
    for (const Case& c : cases) {
        // The file is deleted each round so keys from an earlier case cannot carry over into this
        // one.
        QFile::remove(path);
        {
            QSettings ini(path, QSettings::IniFormat);
            if (c.connect)
                ini.setValue("main/ConnectTimeout", c.connect);
            if (c.call)
                ini.setValue("main/CallTimeout", c.call);
            if (c.rows)
                ini.setValue("main/MaxRows", c.rows);
        }
        const db::ConnectionSettings s = db::loadConnectionSettings(QStringLiteral("main"));
        // Values are whole seconds: "3" gives 3000 ms and "120" gives 120000 ms. Zero, negative,
        // empty and non-numeric text each keep 10000 ms connect, 60000 ms call and 1000000 rows.
        EXPECT_EQ(s.options.connectTimeout.count(), c.connectMs)
            << (c.connect ? c.connect : "none");
        EXPECT_EQ(s.options.callTimeout.count(), c.callMs) << (c.call ? c.call : "none");
        EXPECT_EQ(s.options.maxRows, c.maxRows) << (c.rows ? c.rows : "none");
    }
    // A session given no settings at all (a tool, a test) keeps the same limits.
    const TOraSession bare;
    // A default-constructed TOraSession must carry the same limits as case 0, so code that never
    // loads settings behaves alike.
    EXPECT_EQ(bare.Options.connectTimeout.count(), cases[0].connectMs);
    EXPECT_EQ(bare.Options.callTimeout.count(), cases[0].callMs);
    EXPECT_EQ(bare.Options.maxRows, cases[0].maxRows);
}

TEST_F(SettingsTest, TheTlsAuthorityFileComesFromTheSectionAndDefaultsToTheSystems) {
    {
        QSettings ini(path, QSettings::IniFormat);
        ini.setValue("main/TlsCaFile", " /etc/notices/db-ca.pem ");
    }
    // The stored value has surrounding spaces that loading is expected to trim; update has no
    // TlsCaFile key and gives an empty string.
    EXPECT_EQ(db::loadConnectionSettings(QStringLiteral("main")).options.tlsCaFile,
              "/etc/notices/db-ca.pem");
    EXPECT_EQ(db::loadConnectionSettings(QStringLiteral("update")).options.tlsCaFile, "");
}

TEST_F(SettingsTest, TheUpdateWindowsSettingsComeFromTheUpdateSectionAtOnce) {
    {
        QSettings ini(path, QSettings::IniFormat);
        ini.setValue("main/Server", "main.db");
        ini.setValue("main/UpdatePublicKey", "RWQmain");
        ini.setValue("update/Server", "dbhost:1521:ORCL");
        ini.setValue("update/Username", "updater");
        ini.setValue("update/CallTimeout", "7");
        ini.setValue("update/UpdatePublicKeyBackup", " RWQnext ");
        ini.setValue("update/FtpReplyTimeout", "12");
        ini.setValue("update/FtpConnectTimeout", "5");
    }
    EnvGuard env("NOTICES_UPDATE_PASSWORD", QStringLiteral("pw"));
    // Keys under main must not leak in: publicKey stays empty although main has UpdatePublicKey,
    // and connectTimeout keeps 10000 ms because update sets only CallTimeout.
    const db::UpdateSettings s = db::loadUpdateSettings();
    EXPECT_EQ(s.session.server, "dbhost:1521:ORCL");
    EXPECT_EQ(s.session.username, "updater");
    EXPECT_EQ(s.session.password, "pw");
    EXPECT_EQ(s.session.options.callTimeout.count(), 7000);
    EXPECT_EQ(s.session.options.connectTimeout.count(), 10000);
    EXPECT_EQ(s.publicKey, "");
    EXPECT_EQ(s.publicKeyBackup, "RWQnext");
    // publicKeys() is expected to list only the non-empty keys, here the trimmed backup alone.
    EXPECT_EQ(s.publicKeys(), QStringList{"RWQnext"});
    EXPECT_EQ(s.ftpReplyTimeout.count(), 12000);
    EXPECT_EQ(s.ftpConnectTimeout.count(), 5000);

    QFile::remove(path);
    // With no file at all: the shipped server, no keys, 30000 ms FTP reply and 3000 ms FTP
    // connect.
    const db::UpdateSettings none = db::loadUpdateSettings();
    EXPECT_EQ(none.session.server, "localhost:1521:orcl");
    EXPECT_EQ(none.publicKeys(), QStringList{});
    EXPECT_EQ(none.ftpReplyTimeout.count(), 30000);
    EXPECT_EQ(none.ftpConnectTimeout.count(), 3000);
}

// A settings file that is there but cannot be read never passes for one without settings.
TEST_F(SettingsTest, AnUnreadableFileRaisesNamingTheFileAndTheReason) {
    // A folder at the settings path exists but cannot be read as a file; each of the three loaders
    // must throw naming the path and the reason rather than return defaults.
    QDir().mkpath(path);
    for (const auto& load : std::initializer_list<std::function<void()>>{
             [] { db::loadConnectionSettings(QStringLiteral("main")); },
             [] { db::loadUpdateSettings(); }, [] { db::loadUpdatePublicKeys(); }}) {
        try {
            load();
            ADD_FAILURE() << "a folder read as settings";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(),
                      "Cannot read the settings file \"" + path + "\": it is a folder");
        }
    }
    EXPECT_EQ(db::settingsFileProblem(path), "it is a folder");
    // A missing file is not a problem, so the reason is empty.
    EXPECT_EQ(db::settingsFileProblem(path + "-missing"), "");
}

TEST_F(SettingsTest, AWriteThatDoesNotReachTheDiskFailsNamingTheFile) {
    // The settings file's folder is a plain file: nothing can be written below it.
    const QString blocker = QFileInfo(path).absolutePath() + "/not-a-folder";
    {
        // An empty regular file sits where a folder would have to be, so creating notices.ini
        // below it must fail.
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString unwritable = blocker + "/notices.ini";
    EnvGuard env("NOTICES_CONFIG", unwritable);
    try {
        // The save must throw with the blocking path in its message and must leave no file behind.
        db::saveConnectionSettings(QStringLiteral("main"),
                                   {QStringLiteral("/data/main.db"), QString(), QString(), {}});
        FAIL() << "no error for an unwritable settings file";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().contains(blocker)) << e.Message().toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(unwritable));
}

}  // namespace
