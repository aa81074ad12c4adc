#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QStringList>
#include <memory>

#include "platform/webupdate/ControlFile.h"
#include "platform/webupdate/Signature.h"
#include "platform/webupdate/WebUpdate.h"
#include "support/FtpServer.h"
#include "support/TestFiles.h"

// A publisher key made for one test: the secret half signs, the text goes to PublicKeys.
struct TestKey {
    MinisignSecretKey secret;
    QString publicText;
    static TestKey make();
};

// One file to publish: its bytes go on the server, its entry into the control file.
struct Published {
    Published(QString n, QByteArray d, QString dir = {}, bool app = false)
        : name(std::move(n)), data(std::move(d)), targetDir(std::move(dir)), appFile(app) {}
    QString name;
    QByteArray data;
    QString targetDir;
    bool appFile = false;
};

QByteArray sha256(const QByteArray& data);
// Files below `dir`, relative, sorted; skips nothing but the update lock file.
QStringList listFiles(const QString& dir);

// A served update folder, an application folder and a TWebUpdate wired to record events.
class WebUpdateTest : public testing::Test {
public:
    void SetUp() override;
    void TearDown() override;

    // Writes the files, APP.UPI and its signature into the served folder.
    void publish(const QList<Published>& files, qint64 sequence = 7, bool replacesApp = false,
                 const TestKey* key = nullptr);
    bool startServer(FtpServerOptions options = {});
    QString appPath(const QString& rel) const { return QDir(appDir).filePath(rel); }
    QString servedPath(const QString& rel) const { return QDir(served).filePath(rel); }
    // Events of the kinds named, in order ("progress", "before", "downloaded", "status",
    // "restart").
    QStringList events(const QStringList& kinds = {}) const;
    // Progress runs folded to "progress NAME SIZE/SIZE" after checking that each run grows
    // by at most 4096 bytes a step and ends with a repeated final report.
    QStringList foldedEvents() const;
    QString shortName(const QString& path) const;
    QStringList statusCodes() const { return events({"status"}); }

    QString served, appDir;
    TestKey key;
    std::unique_ptr<FtpServer> server;
    std::unique_ptr<TWebUpdate> update;
    QStringList log;
    QByteArray lastControlFile;
    QStringList statusTexts;
    bool terminated = false;  // the run asked its host to quit
};
