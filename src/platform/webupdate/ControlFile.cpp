#include "platform/webupdate/ControlFile.h"

UpdateManifest parseControlFile(const QByteArray&) {
    throw ControlFileError(QStringLiteral("control file reader not available yet"));
}

QByteArray formatControlFile(const UpdateManifest&) {
    throw ControlFileError(QStringLiteral("control file writer not available yet"));
}
