#pragma once

#include <QString>
#include <QStringList>

#include "platform/oracle/driver/Driver.h"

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

// $NOTICES_CONFIG when set, else notices.ini in the application's config folder.
QString settingsFilePath();

// Server and Username from the section; the password from $NOTICES_<SECTION>_PASSWORD,
// else from the system keyring (service "notices", key "<section>/<username>"), else
// empty. The password is never read from or written to the settings file. Raises Exception
// naming the file when it is there but cannot be read.
ConnectionSettings loadConnectionSettings(const QString& section);

// Writes Server and Username of the section; the password is left out on purpose. Raises
// Exception naming the file when the values do not reach the disk.
void saveConnectionSettings(const QString& section, const ConnectionSettings& settings);

void applyConnectionSettings(TOraSession& session, const ConnectionSettings& settings);

// The update publisher's minisign public keys from the [update] section: UpdatePublicKey,
// then UpdatePublicKeyBackup (for key rotation); empty ones left out. None configured means
// every update is refused.
QStringList loadUpdatePublicKeys();

}  // namespace db
