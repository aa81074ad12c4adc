#pragma once

#include <QString>
#include <QStringList>

#include "platform/core/Exception.h"

class PublishError : public Exception {
public:
    using Exception::Exception;
};

struct PublishOptions {
    QString name;            // base name: <name>.CAB, <name>.UPI, <name>.UPI.minisig
    QString buildDir;        // the finished build, as it is laid out beside the executable
    QString secretKeyPath;   // minisign secret key file
    QByteArray keyPassword;  // empty for a key made with `minisign -G -W`
    qint64 sequence = 0;
    QStringList appFiles;  // paths relative to buildDir: swapped in by the updater
    QString startApp;      // "" = the first .exe among appFiles
    QString startParams;
    QString outDir;
};

// Writes the update folder's files into outDir and returns their names in the order written.
// Throws PublishError (or the control file's / signature's own errors) and leaves no
// half-written file under a final name.
QStringList publishUpdate(const PublishOptions& options);
