#pragma once

#include <QString>
#include <chrono>

#include "platform/oracle/driver/Driver.h"

class QSettings;

namespace db {

// Every key of the settings file, with its type and the value used when the file has none
// or has one that does not fit the type. The file has a section per window: "main" (the main
// window's session) and "update" (the update window's session and the update publisher's
// keys).

// A text, taken as written.
struct TextKey {
    const char* name;
    const char* defaultValue;
};
// A time limit in whole seconds. A value that is not a number of seconds from 1 to a day
// gives the default: nonsense never turns a limit off.
struct SecondsKey {
    const char* name;
    std::chrono::seconds defaultValue;
};
// A count above zero; anything else gives the default.
struct CountKey {
    const char* name;
    int defaultValue;
};

inline constexpr const char* kMainSection = "main";
inline constexpr const char* kUpdateSection = "update";

namespace keys {
using namespace std::chrono_literals;
// An SQLite file path, an Oracle listener "host:port:SID" / "host:port/service" (behind
// "tcps://" for TLS), or a PostgreSQL server "postgresql://host[:port]/database" with
// libpq's sslmode and sslrootcert after "?".
inline constexpr TextKey Server{"Server", "localhost:1521:orcl"};
inline constexpr TextKey Username{"Username", ""};
// A session's limits; without a value, the driver's own (see OraConnectOptions).
inline constexpr SecondsKey ConnectTimeout{"ConnectTimeout",
                                           OraConnectOptions::kDefaultConnectTimeout};
inline constexpr SecondsKey CallTimeout{"CallTimeout", OraConnectOptions::kDefaultCallTimeout};
inline constexpr CountKey MaxRows{"MaxRows", OraConnectOptions::kDefaultMaxRows};
// For a tcps:// Server: a PEM file of the authorities to trust; empty: the system's. For a
// postgresql:// one: the sslrootcert when the address names none.
inline constexpr TextKey TlsCaFile{"TlsCaFile", ""};
// [update]: the key line of the publisher's minisign .pub file, and the next one for rotation.
inline constexpr TextKey UpdatePublicKey{"UpdatePublicKey", ""};
inline constexpr TextKey UpdatePublicKeyBackup{"UpdatePublicKeyBackup", ""};
// [update]: how long the update check and download wait for each reply of the FTP server, so
// a server that stops answering ends like any failed check and the tool still starts.
inline constexpr SecondsKey FtpReplyTimeout{"FtpReplyTimeout", 30s};
// [update]: how long the update check and download wait for a TCP connection to the FTP
// server, so an unreachable primary host soon gives way to the fallback.
inline constexpr SecondsKey FtpConnectTimeout{"FtpConnectTimeout", 3s};
}  // namespace keys

// The key's value in the section, or the key's default when the file has none.
QString settingValue(const QSettings& file, const QString& section, const TextKey& key);
std::chrono::milliseconds settingLimit(const QSettings& file, const QString& section,
                                       const SecondsKey& key);
int settingCount(const QSettings& file, const QString& section, const CountKey& key);

// Opens the settings file for writing after making its folder. commitSettings() then makes
// sure the values reached the disk; both raise Exception naming the file when they cannot.
void prepareSettingsFolder(const QString& path);
void commitSettings(QSettings& file);

}  // namespace db
