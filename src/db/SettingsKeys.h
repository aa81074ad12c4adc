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
// Rows one query may fetch over the network; a server that never stops sending ends in an
// error instead of filling memory.
inline constexpr SettingKey MaxRows{"MaxRows", "1000000"};
// For a tcps:// Server: a PEM file of the authorities to trust; empty: the system's.
inline constexpr SettingKey TlsCaFile{"TlsCaFile", ""};
// [update]: the key line of the publisher's minisign .pub file, and the next one for rotation.
inline constexpr SettingKey UpdatePublicKey{"UpdatePublicKey", ""};
inline constexpr SettingKey UpdatePublicKeyBackup{"UpdatePublicKeyBackup", ""};
// [update]: seconds the update check and download wait for each reply of the FTP server, so
// a server that stops answering ends like any failed check and the tool still starts.
inline constexpr SettingKey FtpReplyTimeout{"FtpReplyTimeout", "30"};
}  // namespace keys

// The key's value in the section, or the key's default when the file has none.
QString settingValue(const QSettings& file, const QString& section, const SettingKey& key);
// A time limit kept in whole seconds, in milliseconds. A value that is not a number of
// seconds from 1 to a day gives the key's default: nonsense never turns a limit off.
int settingMilliseconds(const QSettings& file, const QString& section, const SettingKey& key);

// Opens the settings file for writing after making its folder. commitSettings() then makes
// sure the values reached the disk; both raise Exception naming the file when they cannot.
void prepareSettingsFolder(const QString& path);
void commitSettings(QSettings& file);

}  // namespace db
