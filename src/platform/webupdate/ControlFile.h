#pragma once

// The update control file (<name>.UPI): plain UTF-8 text, one record per line, LF or CRLF.
//
//   NOTICES-UPDATE 1
//   sequence: 42
//   replaces-app: yes
//   start-app: Notices.exe
//   start-params: --after-update
//   file: APP.CAB|size=1234|sha256=<64 hex>|target=|app=no
//   file: Notices.exe|size=5678|sha256=<64 hex>|target=|app=yes
//
// The first line names the format and its version. Header keys (sequence, replaces-app,
// start-app, start-params) each appear once, before or between file records; sequence and
// replaces-app are required, the others may be absent or empty. A file record holds the
// server name, then `|`-separated fields size, sha256, target and app, each exactly once.
// Names and targets never contain `|`, control characters, ".." steps or absolute parts;
// targets use "/" or "\" between folders. Blank lines and lines starting with "#" are skipped.

#include <QByteArray>
#include <QList>
#include <QString>

#include "platform/core/Exception.h"

struct UpdateFile {
    QString name;       // file name in the server's update folder (no path)
    QString targetDir;  // folder under the application folder it belongs in; "" = the app folder
    qint64 size = 0;
    QByteArray sha256;     // 32 raw bytes
    bool appFile = false;  // one of the application's own files: swapped in by the updater
};

struct UpdateManifest {
    int formatVersion = 1;
    qint64 sequence = 0;       // build sequence; an update never goes back to a lower one
    bool replacesApp = false;  // true: the run ends with a restart through the updater
    QString startApp;          // program to start after the swap, relative to the app folder
    QString startParams;       // its parameters, one text
    QList<UpdateFile> files;
};

class ControlFileError : public Exception {
public:
    using Exception::Exception;
};

inline constexpr qint64 kMaxControlFileBytes = 64 * 1024;
inline constexpr qint64 kMaxSignatureBytes = 4 * 1024;
inline constexpr qint64 kMaxUpdateFileBytes = 1LL << 30;   // per listed file
inline constexpr qint64 kMaxUpdateTotalBytes = 2LL << 30;  // all listed files
inline constexpr int kMaxUpdateFiles = 256;

// Throws ControlFileError with a readable message on anything it does not fully understand.
UpdateManifest parseControlFile(const QByteArray& data);
// Writes the form parseControlFile reads. Throws ControlFileError when the manifest could not
// be read back (bad names, sizes or hashes), so a publisher never writes a file it would refuse.
QByteArray formatControlFile(const UpdateManifest& manifest);
