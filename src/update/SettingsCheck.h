#pragma once

#include <QString>

class QTextStream;
class TOraQuery;

// The help desk's settings check: both windows' database settings and the update folder,
// checked the way the start-up check reaches them, without a window or a message box.

namespace update {

// Where the update files are, as the base-code table gives them.
struct UpdateSource {
    int rows = 0;          // rows of group FT
    QString primaryText;   // location text of code FTP2 (the last such row)
    QString fallbackText;  // of code FTP1, tried when FTP2 cannot be connected
};

// Runs the update check's statement for the FT rows on `query` and picks the locations.
// Database errors raise.
UpdateSource readUpdateSource(TOraQuery& query);

// Failure bits of checkSettings; the exit status of `notices --check-settings`.
enum SettingsCheckFailure : int {
    MainDatabaseFailed = 1,
    UpdateDatabaseFailed = 2,
    UpdateFolderFailed = 4,
    UpdateKeyFailed = 8,
};

// Checks the settings file's [main] and [update] sessions, the update folder the update
// session's FT rows name (for the program at exePath: its archive, its record file) and the
// publisher key setting. Writes one line per check; returns the failure bits, 0 when
// everything answered. Passwords never reach the output.
int checkSettings(const QString& exePath, QTextStream& out);

}  // namespace update
