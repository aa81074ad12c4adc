#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>

#include "platform/oracle/driver/Driver.h"

class QSettings;
class TOraSession;

namespace db {

// Where a window's session connects to. Each window has its own section of the settings
// file: "main" for the main window, "update" for the update window.
struct ConnectionSettings {
    QString server, username, password;
    // Time limits (ConnectTimeout and CallTimeout, in seconds), the row limit (MaxRows) and
    // the authorities for a tcps:// address (TlsCaFile).
    OraConnectOptions options;
};

// Everything the update window takes from the settings file, read at one time.
struct UpdateSettings {
    ConnectionSettings session;  // the [update] section's session
    // The update publisher's minisign public keys: UpdatePublicKey and, for key rotation,
    // UpdatePublicKeyBackup; trimmed, empty when not set.
    QString publicKey, publicKeyBackup;
    std::chrono::milliseconds ftpReplyTimeout{};    // FtpReplyTimeout
    std::chrono::milliseconds ftpConnectTimeout{};  // FtpConnectTimeout
    // The keys that are set, current first. None means every update is refused.
    QStringList publicKeys() const;
};

// $NOTICES_CONFIG when set, else notices.ini in the application's config folder.
QString settingsFilePath();

// Why the settings file at path cannot be read ("it is a folder", "Permission denied", ...);
// empty when it can, or when there is none, in which case every key has its default.
QString settingsFileProblem(const QString& path);

// The settings file, read. A file that is there but cannot be read raises Exception naming
// the file and the reason: it must not pass for one without settings.
std::unique_ptr<QSettings> readSettingsFile();

// Server and Username from the section; the password from $NOTICES_<SECTION>_PASSWORD,
// else from the system keyring (service "notices", key "<section>/<username>"), else
// empty. The password is never read from or written to the settings file. Raises as
// readSettingsFile() does.
ConnectionSettings loadConnectionSettings(const QString& section);

// The update window's settings (the [update] section), as loadConnectionSettings() reads a
// session. Raises as readSettingsFile() does.
UpdateSettings loadUpdateSettings();

// Writes Server and Username of the section; the password is left out on purpose. Raises
// Exception naming the file when the values do not reach the disk.
void saveConnectionSettings(const QString& section, const ConnectionSettings& settings);

void applyConnectionSettings(TOraSession& session, const ConnectionSettings& settings);

// The publisher keys alone: loadUpdateSettings().publicKeys() without the session's password.
QStringList loadUpdatePublicKeys();

}  // namespace db
