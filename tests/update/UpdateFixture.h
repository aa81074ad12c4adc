#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

#include "support/FtpServer.h"
#include "support/TestFiles.h"

// One update setting: a database with the FT rows, a settings file for the update window
// holding the publisher's key, a program folder and a served FTP folder "upd" filled by the
// real publisher.
class UpdateFixture : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Adds a base-code row (group FT by default).
    void addCode(const QString& code, const QString& text, const QString& group = "FT");
    // "tester:secret@127.0.0.1:<port>/<folder>".
    QString location(const QString& folder = "upd") const;
    std::unique_ptr<FtpServer> startServer(int throttleBytesPerSec = 0);

    // Writes build folder `build` as update `sequence` of program `name` into the served folder,
    // with `appFiles` as the program's own files; the other files go into the cabinet.
    void publish(const QString& build, qint64 sequence, const QStringList& appFiles,
                 const QString& name, const QString& params = QString());

    QString appPath(const QString& rel) const { return appDir + "/" + rel; }

    QString dir, dbPath, settingsPath, appDir, ftpRoot, keyDir, publicKey;
    std::unique_ptr<FtpServer> server;
};

// What a finished run (or the start after a cut) leaves of an update in the program folder:
// nothing. No stage, no journal (this one's or the earlier updater's), no backup, no
// unfinished file anywhere below the folder. Failures name `where`.
void expectNoUpdateLeftovers(const QString& appDir, const std::string& where);

// Generates a minisign key pair (no password) into `folder`; returns the public key line.
QString makeMinisignKey(const QString& folder);
