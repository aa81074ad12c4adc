#pragma once

#include <QString>

namespace db {

// The system keyring's entry for a session's password: service "notices", key
// "<section>/<username>" (the entry loadConnectionSettings reads). Never a file: when no
// keyring service answers, these raise Exception with the keyring's own reason.
void storeKeyringPassword(const QString& section, const QString& username, const QString& password);
// A missing entry is no error.
void forgetKeyringPassword(const QString& section, const QString& username);

}  // namespace db
