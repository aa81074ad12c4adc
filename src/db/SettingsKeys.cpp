/*
 * Turns the INI file's raw texts into typed settings, falling back to each key's default. It also
 * makes the file's folder and checks that written values reached the disk.
 */
#include "db/SettingsKeys.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "platform/core/Exception.h"

namespace db {

namespace {

// The value as the file holds it; null when the file has none.
QString storedValue(const QSettings& file, const QString& section, const char* name,
                    const QString& fallback = QString()) {
    // The key path is "<section>/<name>", for example "main/Server".
    return file.value(section + QLatin1Char('/') + QLatin1String(name), fallback).toString();
}

}  // namespace

QString settingValue(const QSettings& file, const QString& section, const TextKey& key) {
    // The default applies only when the key is absent: a key present with an empty value gives an
    // empty text.
    return storedValue(file, section, key.name, QString::fromUtf8(key.defaultValue));
}

std::chrono::milliseconds settingLimit(const QSettings& file, const QString& section,
                                       const SecondsKey& key) {
    // Values are whole seconds, trimmed first. "90" gives 90 s and "86400" gives a day, while "0",
    // "-5", "abc" and "86401" all give the default.
    constexpr int kDay = 24 * 3600;
    bool ok = false;
    const int seconds = storedValue(file, section, key.name).trimmed().toInt(&ok);
    if (!ok || seconds <= 0 || seconds > kDay)
        return key.defaultValue;
    return std::chrono::seconds(seconds);
}

int settingCount(const QSettings& file, const QString& section, const CountKey& key) {
    bool ok = false;
    const int count = storedValue(file, section, key.name).trimmed().toInt(&ok);
    // There is no upper bound: "0" or "x" gives the default, and "100000" is kept.
    return ok && count > 0 ? count : key.defaultValue;
}

void prepareSettingsFolder(const QString& path) {
    const QString folder = QFileInfo(path).absolutePath();
    // mkpath() also succeeds when the folder already exists.
    if (!QDir().mkpath(folder))
        throw Exception(QStringLiteral("Cannot create the folder of the settings file \"%1\"")
                            .arg(QDir::toNativeSeparators(path)));
}

void commitSettings(QSettings& file) {
    // The write error only shows after sync(), so the status is read after it.
    file.sync();
    if (file.status() != QSettings::NoError)
        throw Exception(QStringLiteral("Cannot write the settings file \"%1\"")
                            .arg(QDir::toNativeSeparators(file.fileName())));
}

}  // namespace db
