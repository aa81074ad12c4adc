#include "db/ConnectionSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include "db/SettingsKeys.h"
#include "platform/core/Exception.h"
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

// A row limit; nonsense falls back to the default rather than to no limit.
int rowLimit(const QSettings& ini, const QString& section) {
    bool ok = false;
    const int rows = settingValue(ini, section, keys::MaxRows).trimmed().toInt(&ok);
    if (!ok || rows <= 0)
        return QString::fromUtf8(keys::MaxRows.defaultValue).toInt();
    return rows;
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
    // A file that is there but cannot be read must not pass for one without settings.
    if (ini.status() != QSettings::NoError)
        throw Exception(QStringLiteral("Cannot read the settings file \"%1\"")
                            .arg(QDir::toNativeSeparators(ini.fileName())));
    ConnectionSettings s;
    s.server = settingValue(ini, section, keys::Server);
    s.username = settingValue(ini, section, keys::Username);
    s.options.connectTimeoutMs = settingMilliseconds(ini, section, keys::ConnectTimeout);
    s.options.callTimeoutMs = settingMilliseconds(ini, section, keys::CallTimeout);
    s.options.maxRows = rowLimit(ini, section);
    s.options.tlsCaFile = settingValue(ini, section, keys::TlsCaFile).trimmed();
    const QByteArray envName = "NOTICES_" + section.toUpper().toLatin1() + "_PASSWORD";
    if (qEnvironmentVariableIsSet(envName.constData()))
        s.password = qEnvironmentVariable(envName.constData());
    else
        s.password = keyringPassword(section, s.username);
    return s;
}

void saveConnectionSettings(const QString& section, const ConnectionSettings& settings) {
    const QString path = settingsFilePath();
    prepareSettingsFolder(path);
    QSettings ini(path, QSettings::IniFormat);
    ini.setValue(section + QLatin1Char('/') + QLatin1String(keys::Server.name), settings.server);
    ini.setValue(section + QLatin1Char('/') + QLatin1String(keys::Username.name),
                 settings.username);
    commitSettings(ini);
}

void applyConnectionSettings(TOraSession& session, const ConnectionSettings& settings) {
    session.Server = settings.server;
    session.Username = settings.username;
    session.Password = settings.password;
    session.Options = settings.options;
}

QStringList loadUpdatePublicKeys() {
    QSettings ini(settingsFilePath(), QSettings::IniFormat);
    QStringList found;
    for (const SettingKey& key : {keys::UpdatePublicKey, keys::UpdatePublicKeyBackup}) {
        const QString text = settingValue(ini, QString::fromLatin1(kUpdateSection), key).trimmed();
        if (!text.isEmpty())
            found << text;
    }
    return found;
}

}  // namespace db
