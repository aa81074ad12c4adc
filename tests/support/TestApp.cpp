/*
 * Runs the certificate script on dir and waits up to 60 seconds. It succeeds only when the
 * script's stdout, trimmed, is exactly OK; otherwise it returns the script's stderr, or a fixed
 * message when stderr is empty.
 */
#include "support/TestApp.h"

#include <QProcess>

QString makeTestCerts(const QString& dir) {
    QProcess make;
    make.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral(NOTICES_SOURCE_DIR "/tests/support/make_test_certs.py"), dir});
    make.waitForFinished(60000);
    if (make.readAllStandardOutput().trimmed() == "OK")
        return {};
    const QString error = QString::fromUtf8(make.readAllStandardError());
    return error.isEmpty() ? QStringLiteral("make_test_certs.py did not say OK") : error;
}
