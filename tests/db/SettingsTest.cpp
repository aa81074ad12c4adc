#include <gtest/gtest.h>

#include <QFile>
#include <QStandardPaths>

#include "db/ConnectionSettings.h"
#include "platform/oracle/OraSession.h"
#include "support/TestApp.h"

namespace {

// Sets an environment variable for one test and restores it afterwards.
class EnvGuard {
public:
    EnvGuard(const char* name, const QString& value) : name_(name) {
        had_ = qEnvironmentVariableIsSet(name);
        old_ = qgetenv(name);
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value.toUtf8());
    }
    ~EnvGuard() {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

class SettingsTest : public testing::Test {
protected:
    QString path = makeTempDir(QStringLiteral("settings")) + QStringLiteral("/notices.ini");
    EnvGuard config{"NOTICES_CONFIG", path};
    EnvGuard keyring{"NOTICES_NO_KEYRING", QStringLiteral("1")};
    EnvGuard mainPassword{"NOTICES_MAIN_PASSWORD", QString()};
    EnvGuard updatePassword{"NOTICES_UPDATE_PASSWORD", QString()};
};

TEST_F(SettingsTest, FileLocationFollowsTheEnvironment) {
    EXPECT_EQ(db::settingsFilePath(), path);
    EnvGuard unset("NOTICES_CONFIG", QString());
    EXPECT_EQ(db::settingsFilePath(),
              QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
                  QStringLiteral("/notices.ini"));
}

TEST_F(SettingsTest, EachWindowHasItsSectionWithTheShippedServerAsDefault) {
    for (const char* section : {"main", "update"}) {
        const db::ConnectionSettings s = db::loadConnectionSettings(QString::fromLatin1(section));
        EXPECT_EQ(s.server, "localhost:1521:orcl");
        EXPECT_EQ(s.username, "");
        EXPECT_EQ(s.password, "");
    }
    db::saveConnectionSettings(QStringLiteral("main"), {QStringLiteral("/data/main.db"),
                                                        QStringLiteral("scott"), QString()});
    db::saveConnectionSettings(QStringLiteral("update"), {QStringLiteral("db:1521:ORCL"),
                                                          QStringLiteral("updater"), QString()});
    const db::ConnectionSettings main = db::loadConnectionSettings(QStringLiteral("main"));
    const db::ConnectionSettings update = db::loadConnectionSettings(QStringLiteral("update"));
    EXPECT_EQ(main.server, "/data/main.db");
    EXPECT_EQ(main.username, "scott");
    EXPECT_EQ(update.server, "db:1521:ORCL");
    EXPECT_EQ(update.username, "updater");
}

TEST_F(SettingsTest, PasswordComesFromTheEnvironmentAndIsNeverWritten) {
    const QString secret = QStringLiteral("s3cr3t-비밀");
    db::saveConnectionSettings(QStringLiteral("main"),
                               {QStringLiteral("/data/main.db"), QStringLiteral("scott"), secret});
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray content = f.readAll();
    EXPECT_FALSE(content.contains(secret.toUtf8()));
    EXPECT_FALSE(content.toLower().contains("password"));

    EnvGuard env("NOTICES_MAIN_PASSWORD", secret);
    EXPECT_EQ(db::loadConnectionSettings(QStringLiteral("main")).password, secret);
    EXPECT_EQ(db::loadConnectionSettings(QStringLiteral("update")).password, "");

    TOraSession session;
    db::applyConnectionSettings(session, db::loadConnectionSettings(QStringLiteral("main")));
    EXPECT_EQ(session.Server, "/data/main.db");
    EXPECT_EQ(session.Username, "scott");
    EXPECT_EQ(session.Password, secret);
}

}  // namespace
