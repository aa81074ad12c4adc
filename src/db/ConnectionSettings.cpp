/*
 * Reads and writes each window's session settings in an INI file whose path comes from
 * $NOTICES_CONFIG or the application's config folder. readSettingsFile() checks the file with
 * settingsFileProblem() first, so a damaged or unreadable file raises instead of reading as empty.
 * The load functions take each section value through the SettingsKeys helpers and then add a
 * password from an environment variable or the system keyring, never from the file.
 * saveConnectionSettings() writes only Server and Username, and applyConnectionSettings() copies a
 * loaded set onto a session.
 */
#include "db/ConnectionSettings.h"

#include <QDir>
#include <QFile>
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

// Gives an empty password in four cases: NOTICES_NO_KEYRING is set, the build has no keychain
// support, the keyring does not answer within 5 seconds, or the job reports any error, including a
// missing entry. Its own event loop makes the asynchronous job look like a plain call to the
// caller.
QString keyringPassword(const QString& section, const QString& username) {
#ifdef NOTICES_HAVE_KEYCHAIN
    if (qEnvironmentVariableIsSet("NOTICES_NO_KEYRING"))
        return QString();
    QKeychain::ReadPasswordJob job(QStringLiteral("notices"));
    // The job lives on the stack, so it must not delete itself when it finishes.
    job.setAutoDelete(false);
    job.setKey(section + QLatin1Char('/') + username);
    QEventLoop loop;
    bool finished = false;
    // The flag tells a real answer apart from the timer's quit, since both only end loop.exec().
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

// The section's session settings as the file holds them; the password comes from elsewhere.
ConnectionSettings sessionSettings(const QSettings& ini, const QString& section) {
    // The password stays empty here; the callers fill it in once the username is known, because
    // the keyring key contains it.
    ConnectionSettings s;
    s.server = settingValue(ini, section, keys::Server);
    s.username = settingValue(ini, section, keys::Username);
    s.options.connectTimeout = settingLimit(ini, section, keys::ConnectTimeout);
    s.options.callTimeout = settingLimit(ini, section, keys::CallTimeout);
    s.options.maxRows = settingCount(ini, section, keys::MaxRows);
    s.options.tlsCaFile = settingValue(ini, section, keys::TlsCaFile).trimmed();
    return s;
}

QString sessionPassword(const QString& section, const QString& username) {
    // For example, section "main" gives NOTICES_MAIN_PASSWORD. A value found there wins over the
    // keyring, and the keyring is then not asked at all.
    const QByteArray envName = "NOTICES_" + section.toUpper().toLatin1() + "_PASSWORD";
    if (qEnvironmentVariableIsSet(envName.constData()))
        return qEnvironmentVariable(envName.constData());
    return keyringPassword(section, username);
}

void readPublicKeys(const QSettings& ini, UpdateSettings& s) {
    const QString section = QString::fromLatin1(kUpdateSection);
    s.publicKey = settingValue(ini, section, keys::UpdatePublicKey).trimmed();
    s.publicKeyBackup = settingValue(ini, section, keys::UpdatePublicKeyBackup).trimmed();
}

}  // namespace

// Keeps the order current-then-backup and drops empty ones: with only the backup key set, the list
// has that one key.
QStringList UpdateSettings::publicKeys() const {
    QStringList found;
    for (const QString& key : {publicKey, publicKeyBackup})
        if (!key.isEmpty())
            found << key;
    return found;
}

QString settingsFilePath() {
    // An empty variable counts as unset and falls back to notices.ini.
    const QString configured = qEnvironmentVariable("NOTICES_CONFIG");
    if (!configured.isEmpty())
        return configured;
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
        .filePath(QStringLiteral("notices.ini"));
}

// The checks run in order: a missing file is no problem, then a folder, then a file that cannot be
// opened for reading (with the system's reason), then a file QSettings cannot parse. The probe
// QFile closes when it goes out of scope.
QString settingsFileProblem(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        return QString();
    if (info.isDir())
        return QStringLiteral("it is a folder");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    if (QSettings(path, QSettings::IniFormat).status() != QSettings::NoError)
        return QStringLiteral("it is not an INI file");
    return QString();
}

std::unique_ptr<QSettings> readSettingsFile() {
    const QString path = settingsFilePath();
    const QString problem = settingsFileProblem(path);
    if (!problem.isEmpty())
        throw Exception(QStringLiteral("Cannot read the settings file \"%1\": %2")
                            .arg(QDir::toNativeSeparators(path), problem));
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

ConnectionSettings loadConnectionSettings(const QString& section) {
    // The QSettings lives only for this statement. The password is looked up afterwards, because
    // its keyring key needs the username just read.
    ConnectionSettings s = sessionSettings(*readSettingsFile(), section);
    s.password = sessionPassword(section, s.username);
    return s;
}

// One file read serves the session, the publisher keys and both FTP limits. The password comes
// last, for the same reason as in loadConnectionSettings().
UpdateSettings loadUpdateSettings() {
    const QString section = QString::fromLatin1(kUpdateSection);
    const std::unique_ptr<QSettings> ini = readSettingsFile();
    UpdateSettings s;
    s.session = sessionSettings(*ini, section);
    readPublicKeys(*ini, s);
    s.ftpReplyTimeout = settingLimit(*ini, section, keys::FtpReplyTimeout);
    s.ftpConnectTimeout = settingLimit(*ini, section, keys::FtpConnectTimeout);
    s.session.password = sessionPassword(section, s.session.username);
    return s;
}

// The folder is made first so that the write can create the file. commitSettings() raises when the
// values did not reach the disk. Other keys of the section, such as the limits, are left as they
// are.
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

// Reads only the [update] key lines, skipping the environment and keyring lookup that a full
// session load would do.
QStringList loadUpdatePublicKeys() {
    UpdateSettings s;
    readPublicKeys(*readSettingsFile(), s);
    return s.publicKeys();
}

}  // namespace db
