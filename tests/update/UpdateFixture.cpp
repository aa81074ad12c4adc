/*
 * Sets up a throwaway update world for each test: a temporary folder with a database built from
 * the schema, a minisign key pair, a settings file pointing the update window at that database and
 * key, a program folder and an FTP root. Call startServer before location so the address carries a
 * real port. addCode then stores that address as a code row. publish signs builds into "upd" with
 * the secret key made in SetUp.
 */
#include "UpdateFixture.h"

#include <sqlite3.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "db/Schema.h"
#include "platform/webupdate/UpdateJournal.h"
#include "publish/Publisher.h"
#include "support/TestApp.h"
#include "support/TestFiles.h"

QString makeMinisignKey(const QString& folder) {
    QProcess gen;
    gen.start(QStringLiteral("minisign"),
              {"-G", "-W", "-p", folder + "/test.pub", "-s", folder + "/test.key"});
    EXPECT_TRUE(gen.waitForFinished(30000));
    EXPECT_EQ(gen.exitCode(), 0) << gen.readAllStandardError().toStdString();
    // Minisign's public key file ends with the key line, so the last trimmed line is returned
    // rather than the whole file.
    const QList<QByteArray> lines = readFile(folder + "/test.pub").trimmed().split('\n');
    return lines.isEmpty() ? QString() : QString::fromLatin1(lines.last().trimmed());
}

void expectNoUpdateLeftovers(const QString& appDir, const std::string& where) {
    EXPECT_FALSE(QFileInfo::exists(updatejournal::stageFolder(appDir))) << where << ": stage";
    EXPECT_FALSE(QFileInfo::exists(updatejournal::journalPath(appDir))) << where << ": journal";
    EXPECT_FALSE(QFileInfo::exists(updatejournal::legacyJournalPath(appDir))) << where;
    // Hidden and system files and every subfolder are searched, so a leftover at any depth counts.
    // Joining the names makes one failure list them all; it is empty when nothing is left.
    QDirIterator it(appDir, {"*.notices-old", "*.part", "*.notices-new"},
                    QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    QStringList left;
    while (it.hasNext())
        left << QDir(appDir).relativeFilePath(it.next());
    EXPECT_EQ(left.join(' ').toStdString(), "") << where << ": backups or unfinished files";
}

void UpdateFixture::SetUp() {
    dir = makeTempDir(QStringLiteral("update-run"));
    dbPath = dir + "/notices.db";
    db::createSchema(dbPath);
    keyDir = dir + "/keys";
    QDir().mkpath(keyDir);
    // The key must exist before the settings file is written, because the file embeds the public
    // key.
    publicKey = makeMinisignKey(keyDir);
    settingsPath = dir + "/notices.ini";
    writeFile(settingsPath, "[update]\nServer=" + dbPath.toUtf8() +
                                "\nUsername=updater\nUpdatePublicKey=" + publicKey.toUtf8() + "\n");
    // The program under test finds its settings through this variable. The empty password and the
    // keyring switch keep credentials to what the tests set.
    qputenv("NOTICES_CONFIG", settingsPath.toUtf8());
    qputenv("NOTICES_UPDATE_PASSWORD", "");
    qputenv("NOTICES_NO_KEYRING", "1");
    appDir = dir + "/app";
    ftpRoot = dir + "/ftp";
    QDir().mkpath(appDir);
    QDir().mkpath(ftpRoot + "/upd");
}

void UpdateFixture::TearDown() {
    // Dropping the server here means no FTP server carries over into the next test.
    server.reset();
}

void UpdateFixture::addCode(const QString& code, const QString& text, const QString& group) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath.toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(db, "INSERT INTO 공통기초코드 (구분, 코드, 코드명) VALUES (?, ?, ?)", -1,
                           &st, nullptr),
        SQLITE_OK)
        << sqlite3_errmsg(db);
    const QByteArray g = group.toUtf8(), c = code.toUtf8(), t = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy each text at bind time, so the local byte arrays need
    // only live until the bind returns.
    sqlite3_bind_text(st, 1, g.constData(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, c.constData(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, t.constData(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(db);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

QString UpdateFixture::location(const QString& folder) const {
    return QStringLiteral("tester:secret@127.0.0.1:%1/%2")
        .arg(server ? server->port() : 1)
        .arg(folder);
}

std::unique_ptr<FtpServer> UpdateFixture::startServer(int throttleBytesPerSec) {
    FtpServerOptions options;
    options.root = ftpRoot;
    options.throttleBytesPerSec = throttleBytesPerSec;
    auto s = std::make_unique<FtpServer>(options);
    // A failed start is recorded as a test failure, but the server object is still returned.
    EXPECT_TRUE(s->start()) << s->errors().toStdString();
    return s;
}

void UpdateFixture::publish(const QString& build, qint64 sequence, const QStringList& appFiles,
                            const QString& name, const QString& params) {
    PublishOptions options;
    options.name = name;
    options.buildDir = build;
    options.secretKeyPath = keyDir + "/test.key";
    options.sequence = sequence;
    options.appFiles = appFiles;
    // With no program files the start app stays empty, giving an update whose files are all in the
    // cabinet.
    options.startApp = appFiles.isEmpty() ? QString() : appFiles.first();
    options.startParams = params;
    options.outDir = ftpRoot + "/upd";
    try {
        publishUpdate(options);
    } catch (const std::exception& e) {
        // An exception from the publisher becomes a test failure instead of ending the test run.
        FAIL() << e.what();
    }
}
