/*
 * Tests the update window's check against a real SQLite database and loopback FTP servers. Each
 * test seeds the code table with rows whose text reads user:password@host:port/folder, builds a
 * TZZUpdateForm, calls CheckForUpdate and inspects the form's fields, the commands each server
 * logged and the message boxes the shared answerer collected. The form reads the settings file
 * named by NOTICES_CONFIG when it is built, so SetUp sets the environment before any form exists.
 * The executable path is swapped in SetUp and restored in TearDown, so each test's record file
 * lands in its own temporary folder.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>
#include <QFile>

#include "db/Schema.h"
#include "platform/ftp/IdFTP.h"
#include "platform/oracle/Ora.h"
#include "platform/ui/Application.h"
#include "support/FtpServer.h"
#include "support/TestApp.h"
#include "support/TestFiles.h"
#include "update/ZZUPDATE.h"

namespace {

// Compared exactly against the text and caption the answerer recorded, so any change to the form's
// wording must be mirrored here.
const QString kFolderBox = QStringLiteral("FTP 서버에 폴더가 존재하지 않습니다");
const QString kConnectBox = QStringLiteral("FTP 서버에 접속할수가 없습니다");
const QString kFtpCaption = QStringLiteral("FTP 연결 오류");

// A real database file with the schema, a settings file pointing the update window at it,
// an executable path in a folder of its own and an FTP root with the update folder.
class UpdateCheckTest : public testing::Test {
protected:
    // Runs before every test: a fresh folder, database, settings file and FTP tree, so no rows,
    // record file or server files carry over between tests.
    void SetUp() override {
        dir = makeTempDir(QStringLiteral("update-check"));
        dbPath = dir + "/notices.db";
        db::createSchema(dbPath);
        QString config = dir + "/notices.ini";
        // The settings point the form's session at the database file itself; the empty password
        // variable and the keyring switch keep the login from looking anywhere else.
        writeFile(config, "[update]\nServer=" + dbPath.toUtf8() + "\nUsername=updater\n");
        qputenv("NOTICES_CONFIG", config.toUtf8());
        qputenv("NOTICES_UPDATE_PASSWORD", "");
        qputenv("NOTICES_NO_KEYRING", "1");

        QDir(dir).mkpath("app");
        exePath = dir + "/app/NOTICE.exe";
        writeFile(exePath, "program");
        // Kept so TearDown can put the application's path back for later tests.
        savedExe = Application->ExeName();
        Application->setExeName(exePath);

        ftpRoot = dir + "/ftp";
        QDir(ftpRoot).mkpath("upd");
        // The two update files share the executable's base name NOTICE; the archive's 4321 bytes
        // reappear as a field of the listing line, and other.txt makes every listing three entries
        // long.
        writeFile(ftpRoot + "/upd/NOTICE.UPI", "control");
        writeFile(ftpRoot + "/upd/NOTICE.CAB", QByteArray(4321, 'c'));
        writeFile(ftpRoot + "/upd/other.txt", "x");
    }
    void TearDown() override { Application->setExeName(savedExe); }

    // Each call opens and closes its own connection and inserts one row; an ASSERT failing here
    // returns only from this helper, not from the test. SQLITE_TRANSIENT makes SQLite copy the
    // bound text before the local byte arrays go away.
    void addCode(const QString& code, const QString& text, const QString& group = "FT") {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(dbPath.toUtf8().constData(), &db), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(
            sqlite3_prepare_v2(db, "INSERT INTO 공통기초코드 (구분, 코드, 코드명) VALUES (?, ?, ?)",
                               -1, &st, nullptr),
            SQLITE_OK)
            << sqlite3_errmsg(db);
        QByteArray g = group.toUtf8(), c = code.toUtf8(), t = text.toUtf8();
        sqlite3_bind_text(st, 1, g.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, c.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, t.constData(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(db);
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
    static QString location(const FtpServer& s, const QString& folder = "upd",
                            const QString& password = "secret") {
        return QStringLiteral("tester:%1@127.0.0.1:%2/%3").arg(password).arg(s.port()).arg(folder);
    }
    // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
    // void.
    std::unique_ptr<FtpServer> startServer() {
        auto s = std::make_unique<FtpServer>(FtpServerOptions{.root = ftpRoot});
        EXPECT_TRUE(s->start()) << s->errors().toStdString();
        return s;
    }
    QStringList boxTexts() const { return answerer().texts(); }

    QString dir, dbPath, exePath, savedExe, ftpRoot;
};

// With no record file yet, building the form writes one holding an empty UpdateCode, and any
// listing line differs from that empty value, so the check reports an update due.
TEST_F(UpdateCheckTest, FirstStartCreatesEmptyRecordAndFindsUpdateDue) {
    auto server = startServer();
    addCode("FTP2", location(*server));
    ASSERT_FALSE(QFile::exists(dir + "/app/NOTICE.INI"));
    TZZUpdateForm form;
    EXPECT_EQ(form.height(), 0);
    EXPECT_EQ(form.Caption(), QStringLiteral("업데이트확인중 입니다...."));
    EXPECT_TRUE(form.OraSession1->Connected());
    EXPECT_FALSE(form.OraSession1->AutoCommit);
    EXPECT_EQ(form.IniFileName, dir + "/app/NOTICE.INI");
    // The record is written with CRLF line ends and no other keys.
    EXPECT_EQ(readFile(form.IniFileName), QByteArray("[UPDATE]\r\nUpdateCode=\r\n"));

    EXPECT_TRUE(form.CheckForUpdate());
    EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join('|').toStdString();
    EXPECT_EQ(form.ControlFileName, "NOTICE.UPI");
    EXPECT_TRUE(form.NewUpdateCode.endsWith(" NOTICE.CAB")) << form.NewUpdateCode.toStdString();
    EXPECT_TRUE(form.NewUpdateCode.contains(" 4321 "));
    EXPECT_EQ(form.NewUpdateCode, form.NewUpdateCode.toUpper());
    // The name listing keeps the server's case; only the listing line is upper-cased.
    EXPECT_EQ(form.NameListing->list(), (QStringList{"NOTICE.CAB", "NOTICE.UPI", "other.txt"}));
    EXPECT_EQ(form.DetailListing->Count(), 3);
    EXPECT_EQ(form.FtpHost, "127.0.0.1");
    EXPECT_EQ(form.FtpPort, QString::number(server->port()));
    EXPECT_EQ(form.FtpUserName, "tester");
    EXPECT_EQ(form.FtpPassword, "secret");
    EXPECT_EQ(form.FtpFolder, "upd");
    EXPECT_TRUE(form.IdFTP1->Connected());  // stays open for the run

    QStringList log = server->commands();
    EXPECT_EQ(log.count("CONNECT"), 1);
    EXPECT_TRUE(log.contains("CWD /upd"));
    EXPECT_TRUE(log.contains("LIST *.*"));
    EXPECT_TRUE(log.contains("NLST *.*"));
    // One EPRT for LIST and one for NLST: a data connection per listing in active mode.
    EXPECT_EQ(log.filter("EPRT").size(), 2) << "active mode as shipped";
    // The password never reaches the record file.
    EXPECT_FALSE(readFile(form.IniFileName).contains("secret"));
}

// The first form sits in its own scope so it is destroyed, and its connections closed, before the
// second one runs.
TEST_F(UpdateCheckTest, RecordedLineDecidesAndPassiveModeListsToo) {
    auto server = startServer();
    addCode("FTP2", location(*server));
    QString line;
    {
        TZZUpdateForm form;
        ASSERT_TRUE(form.CheckForUpdate());
        line = form.NewUpdateCode;
        // Recorded in lower case: the comparison goes through UpperText.
        form.WriteIniText("UPDATE", "UpdateCode", line.toLower());
    }
    TZZUpdateForm form;
    form.IdFTP1->Passive = true;
    // A recorded line differing only in case counts as equal, so nothing is due and NewUpdateCode
    // stays empty.
    EXPECT_FALSE(form.CheckForUpdate());
    EXPECT_TRUE(boxTexts().isEmpty());
    EXPECT_EQ(form.NewUpdateCode, "");
    EXPECT_EQ(form.ControlFileName, "NOTICE.UPI");
    EXPECT_EQ(server->commands().filter("EPSV").size(), 2);

    // Changing the archive's size from 4321 to 5000 changes the listing line, which makes the
    // update due again.
    writeFile(ftpRoot + "/upd/NOTICE.CAB", QByteArray(5000, 'n'));  // new build: new size
    TZZUpdateForm again;
    EXPECT_TRUE(again.CheckForUpdate());
    EXPECT_TRUE(again.NewUpdateCode.contains(" 5000 "));
}

// A rejected login on FTP2 moves on to FTP1 silently; the lower-case "ftp2" row pointing at a
// missing folder is not used.
TEST_F(UpdateCheckTest, LoginFailureFallsBackToFtp1WithoutMessage) {
    auto server = startServer();
    auto fallbackServer = std::make_unique<FtpServer>(
        FtpServerOptions{.root = ftpRoot, .user = "other", .password = "pw2"});
    ASSERT_TRUE(fallbackServer->start());
    addCode("FTP2", location(*server, "upd", "wrong"));
    addCode("FTP1", QStringLiteral("other:pw2@127.0.0.1:%1/upd").arg(fallbackServer->port()));
    addCode("ftp2", location(*server, "nothere"));  // lower case: passed over
    TZZUpdateForm form;
    EXPECT_TRUE(form.CheckForUpdate());
    EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join('|').toStdString();
    EXPECT_EQ(form.FtpUserName, "other");
    EXPECT_EQ(form.FtpPassword, "pw2");
    EXPECT_EQ(form.FtpPort, QString::number(fallbackServer->port()));
    EXPECT_TRUE(server->commands().contains("USER tester"));
    EXPECT_FALSE(server->commands().contains("LIST *.*"));
    EXPECT_TRUE(fallbackServer->commands().contains("LIST *.*"));
}

// A primary that never completes the handshake ends at the 3 s connection limit, one that
// never greets at the reply limit; either way the fallback is tried without a word.
TEST_F(UpdateCheckTest, UnreachablePrimaryFallsBackWithoutAWord) {
    // Each port gives a different way for the primary to fail; the database is recreated per case
    // so earlier rows do not stay.
    auto fallbackServer = startServer();
    SilentListener silent;
    SilentListener unanswered(true);
    ASSERT_TRUE(silent.ok() && unanswered.ok());
    for (int port : {closedLoopbackPort(), unanswered.port(), silent.port()}) {
        SCOPED_TRACE(port);
        answerer().clear();
        QFile::remove(dbPath);
        db::createSchema(dbPath);
        addCode("FTP2", QStringLiteral("tester:secret@127.0.0.1:%1/upd").arg(port));
        addCode("FTP1", location(*fallbackServer));
        TZZUpdateForm form;
        // A one-second read limit keeps the cases that wait for a reply short.
        form.IdFTP1->ReadTimeout = std::chrono::seconds(1);
        const int listed = fallbackServer->commands().count("LIST *.*");
        EXPECT_TRUE(form.CheckForUpdate());
        // Exactly one more listing on the fallback proves it was the server that answered this
        // case.
        EXPECT_EQ(fallbackServer->commands().count("LIST *.*"), listed + 1);
        EXPECT_TRUE(boxTexts().isEmpty());
    }
}

// Every failure ends in exactly one error box and a false result; fallbackContacted records that a
// failed login moves on to FTP1 while a missing folder on the primary does not.
TEST_F(UpdateCheckTest, FailuresShowTheirMessages) {
    auto server = startServer();
    auto fallbackServer = startServer();
    struct Case {
        const char* name;
        QStringList codes;  // code, text pairs; "%p" the primary's port, "%f" the fallback's
        QString text;
        QString caption;
        bool fallbackContacted;
    };
    const Case cases[] = {
        {"no FT rows", {}, "업데이트 할수있는 기초코드 정보가 부족합니다", "기초코드 오류", false},
        {"no FTP2 row",
         {"FTPX", "tester:secret@127.0.0.1:%p/upd"},
         kConnectBox,
         kFtpCaption,
         false},
        {"missing folder, no fallback",
         {"FTP2", "tester:secret@127.0.0.1:%p/nothere", "FTP1", "tester:secret@127.0.0.1:%f/upd"},
         kFolderBox,
         kFtpCaption,
         false},
        {"both fail",
         {"FTP2", "tester:bad@127.0.0.1:%p/upd", "FTP1", "tester:bad@127.0.0.1:%f/upd"},
         kConnectBox,
         kFtpCaption,
         true},
        {"fallback folder missing",
         {"FTP2", "tester:bad@127.0.0.1:%p/upd", "FTP1", "tester:secret@127.0.0.1:%f/gone"},
         kFolderBox,
         kFtpCaption,
         true},
        {"files missing",
         {"FTP2", "tester:secret@127.0.0.1:%p/"},
         "업데이트 정보파일이나 업데이트 파일이 존재하지 않습니다",
         "FTP 파일정보 오류",
         false},
        {"bad port text",
         {"FTP2", "tester:secret@127.0.0.1:21a/upd"},
         kConnectBox,
         kFtpCaption,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answerer().clear();
        QFile::remove(dbPath);
        db::createSchema(dbPath);
        // The servers are shared by all cases, so contact is judged by the rise in CONNECT count
        // within this case.
        const int fallbackConnects = fallbackServer->commands().count("CONNECT");
        // Codes are flat code, text pairs; the i + 1 bound skips a trailing unpaired entry.
        for (int i = 0; i + 1 < c.codes.size(); i += 2) {
            QString text = c.codes[i + 1];
            text.replace("%p", QString::number(server->port()))
                .replace("%f", QString::number(fallbackServer->port()));
            addCode(c.codes[i], text);
        }
        // Added to every case; each expected outcome holds only if rows outside group FT are
        // ignored.
        addCode("FTP2", "tester:secret@127.0.0.1:1/upd", "XX");  // another group: not read
        TZZUpdateForm form;
        EXPECT_FALSE(form.CheckForUpdate());
        ASSERT_EQ(answerer().boxes().size(), 1) << boxTexts().join('|').toStdString();
        EXPECT_EQ(answerer().boxes()[0].text, c.text);
        EXPECT_EQ(answerer().boxes()[0].caption, c.caption);
        EXPECT_EQ(answerer().boxes()[0].flags, MB_OK | MB_ICONERROR);
        EXPECT_EQ(fallbackServer->commands().count("CONNECT") > fallbackConnects,
                  c.fallbackContacted);
        EXPECT_FALSE(answerer().boxes()[0].text.contains("secret"));
    }
}

// With the folder ".", no CWD is sent and the files are read from the login folder; the control
// file keeps its lower-case name while the listing line is upper-cased.
TEST_F(UpdateCheckTest, FolderDotStaysInLoginFolder) {
    auto server = startServer();
    writeFile(ftpRoot + "/notice.upi", "control");
    writeFile(ftpRoot + "/notice.cab", "archive");
    addCode("FTP2", location(*server, "."));
    TZZUpdateForm form;
    EXPECT_TRUE(form.CheckForUpdate());
    EXPECT_EQ(form.FtpFolder, ".");
    EXPECT_EQ(form.ControlFileName, "notice.upi");
    EXPECT_TRUE(form.NewUpdateCode.endsWith(" NOTICE.CAB"));
    EXPECT_TRUE(server->commands().filter("CWD").isEmpty()) << server->log().toStdString();
}

// Building the form reports the unwritable record path in one box yet still yields a window.
TEST_F(UpdateCheckTest, UnwritableFolderGoesToTheGeneralErrorReport) {
    auto server = startServer();
    addCode("FTP2", location(*server));
    // A plain file where the executable's folder should be: nothing can be created in it
    // (permission bits would not stop root).
    QFile::remove(exePath);
    QDir(dir).rmdir("app");
    writeFile(dir + "/app", "not a folder");
    TZZUpdateForm form;
    ASSERT_EQ(answerer().boxes().size(), 1);
    EXPECT_TRUE(answerer().boxes()[0].text.contains(dir + "/app/NOTICE.INI"))
        << boxTexts().join('|').toStdString();
    EXPECT_EQ(form.height(), 0);
    // The check still runs, with an empty recorded value.
    EXPECT_TRUE(form.CheckForUpdate());
    // The check then runs with an empty recorded value and raises no second box.
    EXPECT_EQ(answerer().boxes().size(), 1);
}

// The existing record uses a different case for its section and key, so the lookup through
// "UPDATE" and "UpdateCode" finding "kept" shows the match ignores case.
TEST_F(UpdateCheckTest, ExistingRecordIsKeptAndMadeWritable) {
    auto server = startServer();
    addCode("FTP2", location(*server));
    writeFile(dir + "/app/NOTICE.INI", "[Update]\r\nupdatecode=kept\r\n");
    QFile::setPermissions(dir + "/app/NOTICE.INI", QFile::ReadOwner);
    // Set beforehand so the assertion below shows that building the form clears this global flag.
    UnpackFailed = true;
    TZZUpdateForm form;
    EXPECT_FALSE(UnpackFailed);
    EXPECT_TRUE(QFile::permissions(dir + "/app/NOTICE.INI") & QFile::WriteOwner);
    EXPECT_EQ(form.ReadIniText("UPDATE", "UpdateCode"), "kept");
}

TEST_F(UpdateCheckTest, DatabaseUnreachableLeavesNoWindow) {
    // A missing settings file leaves the default server, which has no driver here, so construction
    // throws before any box is shown.
    qputenv("NOTICES_CONFIG", (dir + "/missing.ini").toUtf8());  // default server: no driver
    EXPECT_ANY_THROW(TZZUpdateForm form);
    EXPECT_TRUE(answerer().boxes().isEmpty());
}

}  // namespace
