#include "db/SettingsKeys.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "platform/core/Exception.h"

namespace db {

QString settingValue(const QSettings& file, const QString& section, const SettingKey& key) {
    return file
        .value(section + QLatin1Char('/') + QLatin1String(key.name),
               QString::fromUtf8(key.defaultValue))
        .toString();
}

int settingMilliseconds(const QSettings& file, const QString& section, const SettingKey& key) {
    bool ok = false;
    const int seconds = settingValue(file, section, key).trimmed().toInt(&ok);
    if (!ok || seconds <= 0 || seconds > 24 * 3600)
        return QString::fromUtf8(key.defaultValue).toInt() * 1000;
    return seconds * 1000;
}

void prepareSettingsFolder(const QString& path) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw Exception(QStringLiteral("Cannot create the folder of the settings file \"%1\"")
                            .arg(QDir::toNativeSeparators(path)));
}

void commitSettings(QSettings& file) {
    file.sync();
    if (file.status() != QSettings::NoError)
        throw Exception(QStringLiteral("Cannot write the settings file \"%1\"")
                            .arg(QDir::toNativeSeparators(file.fileName())));
}

}  // namespace db
