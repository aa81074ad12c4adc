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
