#include <gtest/gtest.h>

#include <QSettings>

#include "db/SettingsKeys.h"
#include "support/TestApp.h"

namespace {

// A time limit in the settings file never turns into no limit: what is not a sensible number
// of seconds gives the shipped default.
TEST(SettingKeysTest, ReplyLimitInSecondsWithTheDefaultForNonsense) {
    const QString path = makeTempDir(QStringLiteral("setting-keys")) + QStringLiteral("/n.ini");
    struct Case {
        const char* value;  // nullptr: no such key
        int ms;
    };
    const Case cases[] = {
        {nullptr, 30000}, {"2", 2000},    {" 45 ", 45000},     {"0", 30000},     {"-5", 30000},
        {"", 30000},      {"10s", 30000}, {"86400", 86400000}, {"86401", 30000}, {"1e3", 30000},
    };
    for (const Case& c : cases) {
        QSettings ini(path, QSettings::IniFormat);
        ini.clear();
        if (c.value)
            ini.setValue(QStringLiteral("update/FtpReplyTimeout"), QString::fromLatin1(c.value));
        EXPECT_EQ(db::settingLimit(ini, QString::fromLatin1(db::kUpdateSection),
                                   db::keys::FtpReplyTimeout)
                      .count(),
                  c.ms)
            << (c.value ? c.value : "<none>");
    }
}

}  // namespace
