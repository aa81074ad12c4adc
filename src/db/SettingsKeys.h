#pragma once

#include <QString>

class QSettings;

namespace db {

// Every key of the settings file and the value used when the file has none. The file has a
// section per window: "main" (the main window's session) and "update" (the update window's
// session and the update publisher's keys).
struct SettingKey {
    const char* name;
    const char* defaultValue;
};

inline constexpr const char* kMainSection = "main";
inline constexpr const char* kUpdateSection = "update";

namespace keys {
// An SQLite file path, or an Oracle listener "host:port:SID" / "host:port/service", behind
// "tcps://" for TLS.
inline constexpr SettingKey Server{"Server", "localhost:1521:orcl"};
inline constexpr SettingKey Username{"Username", ""};
// Seconds; a WAN to the data centre needs room, a silent server must still end.
inline constexpr SettingKey ConnectTimeout{"ConnectTimeout", "10"};
inline constexpr SettingKey CallTimeout{"CallTimeout", "60"};
// For a tcps:// Server: a PEM file of the authorities to trust; empty: the system's.
inline constexpr SettingKey TlsCaFile{"TlsCaFile", ""};
// [update]: the key line of the publisher's minisign .pub file, and the next one for rotation.
inline constexpr SettingKey UpdatePublicKey{"UpdatePublicKey", ""};
inline constexpr SettingKey UpdatePublicKeyBackup{"UpdatePublicKeyBackup", ""};
}  // namespace keys

// The key's value in the section, or the key's default when the file has none.
QString settingValue(const QSettings& file, const QString& section, const SettingKey& key);

// Opens the settings file for writing after making its folder. commitSettings() then makes
// sure the values reached the disk; both raise Exception naming the file when they cannot.
void prepareSettingsFolder(const QString& path);
void commitSettings(QSettings& file);

}  // namespace db
