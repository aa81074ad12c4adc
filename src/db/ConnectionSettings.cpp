#include "db/ConnectionSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include "platform/oracle/OraSession.h"

#ifdef NOTICES_HAVE_KEYCHAIN
#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QTimer>
#endif

namespace db {

namespace {

QString keyringPassword(const QString& section, const QString& username) {
#ifdef NOTICES_HAVE_KEYCHAIN
    if (qEnvironmentVariableIsSet("NOTICES_NO_KEYRING"))
        return QString();
    QKeychain::ReadPasswordJob job(QStringLiteral("notices"));
    job.setAutoDelete(false);
    job.setKey(section + QLatin1Char('/') + username);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    // A keyring that never answers must not hold up the start.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
    if (!finished || job.error() != QKeychain::NoError)
        return QString();
    return job.textData();
#else
    Q_UNUSED(section);
    Q_UNUSED(username);
    return QString();
#endif
}

}  // namespace

QString settingsFilePath() {
    const QString configured = qEnvironmentVariable("NOTICES_CONFIG");
    if (!configured.isEmpty())
        return configured;
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
        .filePath(QStringLiteral("notices.ini"));
}

ConnectionSettings loadConnectionSettings(const QString& section) {
    QSettings ini(settingsFilePath(), QSettings::IniFormat);
    ConnectionSettings s;
    s.server = ini.value(section + QStringLiteral("/Server"), QString::fromLatin1(kDefaultServer))
                   .toString();
    s.username = ini.value(section + QStringLiteral("/Username")).toString();
    const QByteArray envName = "NOTICES_" + section.toUpper().toLatin1() + "_PASSWORD";
    if (qEnvironmentVariableIsSet(envName.constData()))
        s.password = qEnvironmentVariable(envName.constData());
    else
        s.password = keyringPassword(section, s.username);
    return s;
}

void saveConnectionSettings(const QString& section, const ConnectionSettings& settings) {
    const QString path = settingsFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSettings ini(path, QSettings::IniFormat);
    ini.setValue(section + QStringLiteral("/Server"), settings.server);
    ini.setValue(section + QStringLiteral("/Username"), settings.username);
    ini.sync();
}

void applyConnectionSettings(TOraSession& session, const ConnectionSettings& settings) {
    session.Server = settings.server;
    session.Username = settings.username;
    session.Password = settings.password;
}

QStringList loadUpdatePublicKeys() {
    QSettings ini(settingsFilePath(), QSettings::IniFormat);
    QStringList keys;
    for (const char* name : {"update/UpdatePublicKey", "update/UpdatePublicKeyBackup"}) {
        // The key line of the publisher's .pub file (base64).
        const QString text = ini.value(QLatin1String(name)).toString().trimmed();
        if (!text.isEmpty())
            keys << text;
    }
    return keys;
}

}  // namespace db
