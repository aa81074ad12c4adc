// `notices --check-settings`, the real program against loopback servers: an embedded database,
// the scripted Oracle server (a real password check) and a loopback FTP update folder. Each
// case gives its settings and expects the lines and the exit status a help desk would see.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimeZone>
#include <memory>

#include "db/Schema.h"
#include "support/FtpServer.h"
#include "support/OracleServer.h"
#include "support/PgServer.h"
#include "support/TestApp.h"
#include "support/TestFiles.h"
#include "update/SettingsCheck.h"

namespace {

// A database file with the tables and the given FT rows (code, location text).
QString makeDatabase(const QString& path, const QList<QPair<QString, QString>>& ftRows) {
    db::createSchema(path);
    sqlite3* db = nullptr;
    // Failures use EXPECT rather than ASSERT because gtest's ASSERT macros return from the
    // enclosing function, so they only compile in functions that return void. The function returns
    // the path so that a caller can build and name the file in one expression.
    EXPECT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    for (const auto& [code, text] : ftRows) {
        sqlite3_stmt* st = nullptr;
        // Each row goes into group FT, with the code in the second column and the location text in
        // the third. A statement is prepared and finalized for each row, so an empty list leaves
        // only the tables that createSchema made.
        sqlite3_prepare_v2(db, "INSERT INTO 공통기초코드 (구분, 코드, 코드명) VALUES ('FT', ?, ?)",
                           -1, &st, nullptr);
        const QByteArray c = code.toUtf8(), t = text.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the buffers c and t may end with this
        // iteration.
        sqlite3_bind_text(st, 1, c.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, t.constData(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(db);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return path;
}

// A well-formed minisign public key line (algorithm "Ed", key id 0102030405060708).
QString publicKeyLine() {
    // The line is the base64 of 42 bytes: the two algorithm letters, eight key id bytes, then 32
    // key bytes that all hold one value. The id bytes are appended from 8 down to 1, so read as a
    // little-endian number the id is 0102030405060708, the form kKeyOk expects.
    QByteArray raw("Ed");
    for (char i = 8; i >= 1; --i)
        raw += i;
    raw += QByteArray(32, '\x5a');
    return QString::fromLatin1(raw.toBase64());
}

// Where a case points each piece.
enum class Db { Embedded, Oracle, Postgres, Unreachable };
// Which FT rows a case stores and what they point at: a folder with both update files, a folder
// with only the archive, a folder the server lacks, a closed port, an unreachable FTP2 with a
// working FTP1, the login folder itself, or no row at all.
enum class Ftp { Update, Partial, MissingFolder, Unreachable, FallbackOnly, LoginFolder, NoRow };

// One parameter set: the two database targets, the folder setup, the environment and record beside
// the program, then the expected exit status and output patterns.
struct Case {
    const char* name;
    Db main;
    Db update;
    Ftp ftp;
    // nullptr removes the variable from the environment, while an empty string sets it empty, as
    // the embedded cases do.
    const char* mainPassword;  // NOTICES_MAIN_PASSWORD
    bool recordMatches;        // the record beside the program holds the archive's line
    bool key;                  // UpdatePublicKey set
    // Expected exit code: 0 when every check passes, otherwise the update:: failure flags of the
    // failing checks ORed together.
    int status;
    QStringList lines;  // a pattern per printed line, in order
};

// The program copy and the FTP server are static, made once for the suite and shared by every
// case; each case makes its own database, settings file and record.
class CheckSettingsTest : public testing::TestWithParam<Case> {
protected:
    static inline QString dir_, exe_;
    static inline FtpServer* ftp_ = nullptr;

    static void SetUpTestSuite() {
        // Holds the program copy, its record and the FTP tree that the server serves.
        dir_ = makeTempDir(QStringLiteral("check-settings"));
        // The program checks its own archive name and record: a copy of its own.
        exe_ = dir_ + "/app/notices";
        QDir().mkpath(dir_ + "/app");
        // NOTICES_EXE names the built program; the copy sits in an app folder of its own, beside
        // which each case writes or removes the record notices.INI.
        ASSERT_TRUE(QFile::copy(QStringLiteral(NOTICES_EXE), exe_));
        // Owner read, write and execute, so the copy can be started.
        QFile::setPermissions(exe_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // upd holds the control file, the archive and an unrelated name; partial holds the archive
        // alone; the login folder holds both files as well.
        writeFile(dir_ + "/ftp/upd/notices.UPI", "control file");
        writeFile(dir_ + "/ftp/upd/notices.CAB", "archive");
        {
            // The archive's time and mode are fixed so that archiveLine can predict its listing: a
            // date in 2020 is past six months, so the year is shown, and the mode rw-r--r--
            // becomes -RW-R--R--. The block closes the file before the server starts.
            QFile cab(dir_ + "/ftp/upd/notices.CAB");
            ASSERT_TRUE(cab.open(QIODevice::ReadWrite));
            ASSERT_TRUE(cab.setFileTime(QDateTime(QDate(2020, 1, 2), QTime(3, 4), QTimeZone::utc()),
                                        QFileDevice::FileModificationTime));
            ASSERT_TRUE(cab.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                           QFile::ReadOther));
        }
        writeFile(dir_ + "/ftp/upd/other.txt", "something else");
        writeFile(dir_ + "/ftp/partial/notices.CAB", "archive alone");
        writeFile(dir_ + "/ftp/notices.UPI", "control file at the login folder");
        writeFile(dir_ + "/ftp/notices.CAB", "archive at the login folder");
        // The server serves dir_/ftp as its root, so the folders upd, partial and nosuch in the
        // locations are relative to it.
        FtpServerOptions options;
        options.root = dir_ + "/ftp";
        ftp_ = new FtpServer(options);
        // On failure the server's own error text is shown.
        ASSERT_TRUE(ftp_->start()) << ftp_->errors().toStdString();
    }
    // Only the server needs freeing; the static path strings stay.
    static void TearDownTestSuite() {
        delete ftp_;
        ftp_ = nullptr;
    }

    // The archive's listing line as the test server sends it (pyftpdlib: mode, links, owner
    // and group padded to 8, size padded to 8, a date past six months as "Mon dd  yyyy" in
    // UTC, name), and upper-cased, as the check records it. Only the account names are
    // this machine's.
    static QString archiveLine() {
        // The size column is 7, the length of the text "archive" written to the file. A width of
        // -8 pads each account name on the right to eight characters, so a three-letter owner is
        // followed by five spaces.
        const QFileInfo cab(dir_ + "/ftp/upd/notices.CAB");
        return QStringLiteral("-RW-R--R--   1 %1 %2        7 JAN 02  2020 NOTICES.CAB")
            .arg(cab.owner().toUpper(), -8)
            .arg(cab.group().toUpper(), -8);
    }

    // Builds the location text stored in an FT row: user and password, the loopback host, the test
    // server's port and a folder relative to the server root, where "." means the login folder.
    // Unreachable keeps the upd folder but uses closedPort. NoRow yields an empty string, and in
    // that case no row is written at all.
    QString location(Ftp ftp, int closedPort) const {
        const QString base = QStringLiteral("tester:secret@127.0.0.1:%1/").arg(ftp_->port());
        switch (ftp) {
            case Ftp::Update:
            case Ftp::FallbackOnly:
                return base + "upd";
            case Ftp::Partial:
                return base + "partial";
            case Ftp::MissingFolder:
                return base + "nosuch";
            case Ftp::LoginFolder:
                return base + ".";
            case Ftp::Unreachable:
                return QStringLiteral("tester:secret@127.0.0.1:%1/upd").arg(closedPort);
            case Ftp::NoRow:
                break;
        }
        return QString();
    }
};

// The start of a folder line as printed: it shows the user but not the password. The opening
// parenthesis is escaped because the pattern is a regular expression.
QString dirPattern() {
    return QRegularExpression::escape(QStringLiteral("(ftp://tester@127.0.0.1:"));
}

// Runs the program copy once per Case with its own database, settings file and environment. It
// then checks the exit status, checks each printed line against its pattern, and checks that no
// password appears in either output stream.
TEST_P(CheckSettingsTest, PrintsOneLinePerCheckAndExitsWithTheFailures) {
    const Case& c = GetParam();
    const QString caseDir = makeTempDir(QStringLiteral("check-case"));
    // A loopback port for the unreachable database and folder targets, which location also uses
    // for the unreachable FTP2 row.
    const int closedPort = closedLoopbackPort();

    QList<QPair<QString, QString>> rows;
    // FallbackOnly stores an unreachable FTP2 and a working FTP1, so the check has to fall back.
    // NoRow leaves the list empty, and every other case stores FTP2 only.
    if (c.ftp == Ftp::FallbackOnly) {
        rows = {{"FTP2", location(Ftp::Unreachable, closedPort)}, {"FTP1", location(c.ftp, 0)}};
    } else if (c.ftp != Ftp::NoRow) {
        rows = {{"FTP2", location(c.ftp, closedPort)}};
    }
    // Each case gets a fresh file, so rows from one case never reach another.
    const QString dbPath = makeDatabase(caseDir + "/notices.db", rows);
    std::unique_ptr<OracleServer> oracle;
    // One Oracle server serves both windows when either of them uses it. It reads its rows from
    // dbPath and is given scott and tiger, so the password "wrong-one" goes through a real
    // password check.
    if (c.main == Db::Oracle || c.update == Db::Oracle) {
        oracle = std::make_unique<OracleServer>(
            QStringList{"--db", dbPath, "--user", "scott", "--password", "tiger"});
        ASSERT_GT(oracle->port(), 0);
    }
    // The same rows on a PostgreSQL server, whose account is its own.
    std::unique_ptr<PgServer> pg;
    if (c.main == Db::Postgres || c.update == Db::Postgres) {
        pg = std::make_unique<PgServer>();
        ASSERT_GT(pg->port(), 0);
        // createSchema and exec return error text, which is empty on success.
        ASSERT_EQ(pg->createSchema(), QString());
        for (const auto& [code, text] : rows)
            ASSERT_EQ(pg->exec(QStringLiteral("INSERT INTO 공통기초코드 (구분, 코드, 코드명) "
                                              "VALUES ('FT', '%1', '%2')")
                                   .arg(code, text)),
                      QString());
    }
    // The PostgreSQL account has its own user name; the embedded and Oracle targets use scott.
    auto user = [](Db d) { return d == Db::Postgres ? QByteArray(PgServer::kUser) : "scott"; };
    // Embedded points at the database file, Oracle at host:port:ORCL on the scripted server, and
    // Postgres at the server's URL. Unreachable uses the Oracle form on closedPort, so the
    // expected error is ORA-12541.
    auto server = [&](Db d) {
        switch (d) {
            case Db::Embedded:
                return dbPath;
            case Db::Oracle:
                return QStringLiteral("127.0.0.1:%1:ORCL").arg(oracle->port());
            case Db::Postgres:
                return pg->url();
            case Db::Unreachable:
                break;
        }
        return QStringLiteral("127.0.0.1:%1:ORCL").arg(closedPort);
    };
    // The settings file names a server and a user for each of the two windows; passwords come from
    // the environment, never from the file. ConnectTimeout=5 goes into the update section only.
    QByteArray ini = "[main]\nServer=" + server(c.main).toUtf8() + "\nUsername=" + user(c.main) +
                     "\n[update]\nServer=" + server(c.update).toUtf8() +
                     "\nUsername=" + user(c.update) + "\nConnectTimeout=5\n";
    // Without this line the key check fails with update::UpdateKeyFailed, as in NoPublisherKey.
    if (c.key)
        ini += "UpdatePublicKey=" + publicKeyLine().toUtf8() + "\n";
    writeFile(caseDir + "/notices.ini", ini);

    // Every case shares the record beside the program copy, so it is removed each time and written
    // back only where the case expects a match. The UpdateCode value is the archive's listing
    // line, and a match yields "no update due".
    const QString record = dir_ + "/app/notices.INI";
    QFile::remove(record);
    if (c.recordMatches)
        writeFile(record, "[UPDATE]\r\nUpdateCode=" + archiveLine().toLatin1() + "\r\n");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NOTICES_CONFIG", caseDir + "/notices.ini");
    // Keeps the keyring out of the run, so the environment is the only password source and a
    // missing NOTICES_MAIN_PASSWORD yields the "no password" wording.
    env.insert("NOTICES_NO_KEYRING", "1");
    if (c.mainPassword)
        env.insert("NOTICES_MAIN_PASSWORD", QString::fromUtf8(c.mainPassword));
    else
        env.remove("NOTICES_MAIN_PASSWORD");
    // The update password is always set: the PostgreSQL password for a PostgreSQL update window,
    // tiger otherwise.
    env.insert("NOTICES_UPDATE_PASSWORD", c.update == Db::Postgres ? PgServer::kPassword : "tiger");
    // A platform that does not exist: the check must not need one.
    env.insert("QT_QPA_PLATFORM", "no-such-platform");
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(exe_, {"--check-settings"});
    // Two minutes bound the whole run, including every database and folder attempt.
    ASSERT_TRUE(p.waitForFinished(120000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QString err = QString::fromUtf8(p.readAllStandardError());
    const std::string shown = ("stdout:\n" + out + "stderr:\n" + err).toStdString();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << shown;
    // The exit code is compared as a whole, so an extra or a missing failure flag fails the case.
    EXPECT_EQ(p.exitCode(), c.status) << shown;

    // Dropping empty parts removes the empty piece after the final newline.
    const QStringList lines = out.split('\n', Qt::SkipEmptyParts);
    // One line more than the case lists, because the first line always names the settings file.
    ASSERT_EQ(lines.size(), c.lines.size() + 1) << shown;
    EXPECT_EQ(lines[0], "settings: " + caseDir + "/notices.ini");
    for (int i = 0; i < c.lines.size(); ++i) {
        // Each placeholder becomes an escaped literal: the database path, the folder prefix from
        // dirPattern and the archive's listing line. The pattern is anchored, so the whole line
        // must match.
        const QString pattern = QString(c.lines[i])
                                    .replace("<dbfile>", QRegularExpression::escape(dbPath))
                                    .replace("<ftp>", dirPattern())
                                    .replace("<line>", QRegularExpression::escape(archiveLine()));
        EXPECT_TRUE(QRegularExpression("^" + pattern + "$").match(lines[i + 1]).hasMatch())
            << "line " << i + 1 << ": " << lines[i + 1].toStdString() << "\nexpected "
            << pattern.toStdString();
    }
    // No password may appear in standard output or standard error: not the database ones, not the
    // FTP password "secret" from the location, and not the PostgreSQL one.
    for (const char* secret : {"tiger", "secret", "wrong-one", PgServer::kPassword})
        EXPECT_FALSE(out.contains(QLatin1String(secret)) || err.contains(QLatin1String(secret)))
            << "the password " << secret << " was shown:\n"
            << shown;
}

// A settings file that is there but cannot be read is named with the reason, and nothing
// that depends on it is checked: not with defaults, and without an abort.
TEST(CheckSettingsUnreadable, NamesTheFileAndTheReasonAndChecksNothingElse) {
    // Each case points NOTICES_CONFIG at a path that exists but cannot be read. It expects exit
    // status 15 and exactly five lines: the settings line with the reason, then one "not checked"
    // line for each of the four checks.
    const QString caseDir = makeTempDir(QStringLiteral("check-unreadable"));
    struct Case {
        const char* name;
        QString path;
        QString reason;
    };
    // NOTICES_CONFIG naming a folder.
    QDir().mkpath(caseDir + "/folder.ini");
    // A file its user may not read. Whoever may read it anyway (root, as CI runs) checks it
    // as an unprivileged user.
    const QString locked = caseDir + "/locked.ini";
    writeFile(locked, "[main]\nServer=/nowhere.db\n");
    // Clears every permission bit, so for an ordinary user the open fails with "Permission
    // denied".
    QFile::setPermissions(locked, QFileDevice::Permissions());
    QStringList runAs;
    // If the file still opens, the test is running privileged, so the locked case is run through
    // setpriv under user and group 65534 with no supplementary groups.
    if (QFile(locked).open(QIODevice::ReadOnly)) {
        if (QStandardPaths::findExecutable("setpriv").isEmpty())
            GTEST_SKIP() << "running privileged and setpriv (util-linux) is missing";
        runAs = {"--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    }
    const Case cases[] = {
        {"folder", caseDir + "/folder.ini", "it is a folder"},
        {"no permission", locked, "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("NOTICES_CONFIG", c.path);
        env.insert("NOTICES_NO_KEYRING", "1");
        env.insert("QT_QPA_PLATFORM", "no-such-platform");
        QProcess p;
        p.setProcessEnvironment(env);
        // Only the locked case goes through setpriv, and only when runAs was filled. The folder
        // case, and the locked case when the file could not be opened here, start the program
        // directly.
        if (runAs.isEmpty() || c.path != locked)
            p.start(QStringLiteral(NOTICES_EXE), {"--check-settings"});
        else
            p.start(QStandardPaths::findExecutable("setpriv"),
                    runAs + QStringList{QStringLiteral(NOTICES_EXE), "--check-settings"});
        ASSERT_TRUE(p.waitForFinished(120000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const std::string shown =
            ("stdout:\n" + out + "stderr:\n" + QString::fromUtf8(p.readAllStandardError()))
                .toStdString();
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << shown;
        EXPECT_EQ(p.exitCode(), 15) << shown;
        // The locked file names a server, yet no database line shows it: nothing from an
        // unreadable file is checked, and no default is used in its place.
        EXPECT_EQ(out.split('\n', Qt::SkipEmptyParts),
                  (QStringList{"settings: " + c.path + ": FAILED: cannot be read: " + c.reason,
                               "main database: not checked, the settings file cannot be read",
                               "update database: not checked, the settings file cannot be read",
                               "update folder: not checked, the settings file cannot be read",
                               "update key: not checked, the settings file cannot be read"}))
            << shown;
    }
}

// Expected-line patterns shared by the cases. <dbfile>, <ftp> and <line> are replaced on each run,
// and the server time must read as yyyy-mm-dd hh:mm:ss.
const QString kMainOk =
    "main database \\(<dbfile>\\): answers, server time \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d";
const QString kUpdateOk =
    "update database \\(<dbfile>\\): answers, server time \\d{4}-\\d\\d-\\d\\d "
    "\\d\\d:\\d\\d:\\d\\d";
// An Oracle update window prints its target, its user and where its password came from, never the
// password itself.
const QString kOracleUpdateOk =
    "update database \\(127\\.0\\.0\\.1:\\d+:ORCL, user scott, password from "
    "NOTICES_UPDATE_PASSWORD\\): "
    "answers, server time \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d";
// Matches the id built by publicKeyLine.
const QString kKeyOk = "update key: UpdatePublicKey key id 0102030405060708";
// The folder answers and lists the archive, and with no record beside the program an update is
// due.
const QString kDue =
    "update folder <ftp>\\d+/upd\\): answers, listing line of notices\\.CAB: \"<line>\"; "
    "update due \\(no update recorded beside the program yet\\)";

// Each Case becomes one test named by its name field, which gtest requires to hold only letters,
// digits and underscores. In BothDatabasesUnreachable the folder check fails too, since it is not
// checked when the update database does not answer, so three flags are ORed.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckSettingsTest,
    testing::Values(
        Case{"AllAnswerAndAnUpdateIsDue",
             Db::Embedded,
             Db::Embedded,
             Ftp::Update,
             "",
             false,
             true,
             0,
             {kMainOk, kUpdateOk, kDue, kKeyOk}},
        Case{"RecordMatchesTheListing",
             Db::Embedded,
             Db::Embedded,
             Ftp::Update,
             "",
             true,
             true,
             0,
             {kMainOk, kUpdateOk,
              "update folder <ftp>\\d+/upd\\): answers, listing line of notices\\.CAB: "
              "\"<line>\"; no update due \\(the record beside the program matches\\)",
              kKeyOk}},
        Case{
            "LoginFolder",
            Db::Embedded,
            Db::Embedded,
            Ftp::LoginFolder,
            "",
            false,
            true,
            0,
            {kMainOk, kUpdateOk,
             "update folder <ftp>\\d+ \\(login folder\\)\\): answers, listing line of "
             "notices\\.CAB: "
             "\"[^\"]* NOTICES\\.CAB\"; update due \\(no update recorded beside the program yet\\)",
             kKeyOk}},
        Case{"BothWindowsOnPostgres",
             Db::Postgres,
             Db::Postgres,
             Ftp::Update,
             PgServer::kPassword,
             false,
             true,
             0,
             {"main database \\(postgresql://127\\.0\\.0\\.1:\\d+/notices, user tester, password "
              "from NOTICES_MAIN_PASSWORD\\): answers, server time \\d{4}-\\d\\d-\\d\\d "
              "\\d\\d:\\d\\d:\\d\\d",
              "update database \\(postgresql://127\\.0\\.0\\.1:\\d+/notices, user tester, "
              "password from NOTICES_UPDATE_PASSWORD\\): answers, server time \\d{4}-\\d\\d-\\d\\d "
              "\\d\\d:\\d\\d:\\d\\d",
              kDue, kKeyOk}},
        Case{"PostgresWrongPassword",
             Db::Postgres,
             Db::Embedded,
             Ftp::Update,
             "wrong-one",
             false,
             true,
             update::MainDatabaseFailed,
             {"main database \\(postgresql://127\\.0\\.0\\.1:\\d+/notices, user tester, password "
              "from NOTICES_MAIN_PASSWORD\\): FAILED: ORA-01017: .*",
              kUpdateOk, kDue, kKeyOk}},
        Case{"MainDatabaseUnreachable",
             Db::Unreachable,
             Db::Embedded,
             Ftp::Update,
             "tiger",
             false,
             true,
             update::MainDatabaseFailed,
             {"main database \\(127\\.0\\.0\\.1:\\d+:ORCL, user scott, password from "
              "NOTICES_MAIN_PASSWORD\\): FAILED: ORA-12541: .*",
              kUpdateOk, kDue, kKeyOk}},
        Case{"WrongPassword",
             Db::Oracle,
             Db::Oracle,
             Ftp::Update,
             "wrong-one",
             false,
             true,
             update::MainDatabaseFailed,
             {"main database \\(127\\.0\\.0\\.1:\\d+:ORCL, user scott, password from "
              "NOTICES_MAIN_PASSWORD\\): FAILED: ORA-01017: .*",
              kOracleUpdateOk, kDue, kKeyOk}},
        Case{"NoPasswordAnywhere",
             Db::Oracle,
             Db::Oracle,
             Ftp::Update,
             nullptr,
             false,
             true,
             update::MainDatabaseFailed,
             {"main database \\(127\\.0\\.0\\.1:\\d+:ORCL, user scott, no password in "
              "NOTICES_MAIN_PASSWORD or the keyring\\): FAILED: ORA-01017: .*",
              kOracleUpdateOk, kDue, kKeyOk}},
        Case{
            "BothDatabasesUnreachable",
            Db::Unreachable,
            Db::Unreachable,
            Ftp::Update,
            "tiger",
            false,
            true,
            update::MainDatabaseFailed | update::UpdateDatabaseFailed | update::UpdateFolderFailed,
            {"main database .*: FAILED: ORA-12541: .*", "update database .*: FAILED: ORA-12541: .*",
             "update folder: not checked, the update database does not answer", kKeyOk}},
        Case{"FtpUnreachable",
             Db::Embedded,
             Db::Embedded,
             Ftp::Unreachable,
             "",
             false,
             true,
             update::UpdateFolderFailed,
             {kMainOk, kUpdateOk,
              "update folder <ftp>\\d+/upd\\): FAILED: cannot connect: FTP2: Could not connect to "
              "FTP server 127\\.0\\.0\\.1:\\d+: .*",
              kKeyOk}},
        Case{"FallbackAnswersWhenFtp2DoesNot",
             Db::Embedded,
             Db::Embedded,
             Ftp::FallbackOnly,
             "",
             false,
             true,
             0,
             {kMainOk, kUpdateOk,
              "update folder <ftp>\\d+/upd, the FTP1 fallback; FTP2: Could not connect .*\\): "
              "answers, listing line of notices\\.CAB: .*; update due .*",
              kKeyOk}},
        Case{"FolderMissing",
             Db::Embedded,
             Db::Embedded,
             Ftp::MissingFolder,
             "",
             false,
             true,
             update::UpdateFolderFailed,
             {kMainOk, kUpdateOk,
              "update folder <ftp>\\d+/nosuch\\): FAILED: folder \"/nosuch\" missing: FTP server "
              "refused to change to folder \"/nosuch\": .*",
              kKeyOk}},
        Case{"UpdateFilesMissing",
             Db::Embedded,
             Db::Embedded,
             Ftp::Partial,
             "",
             false,
             true,
             update::UpdateFolderFailed,
             {kMainOk, kUpdateOk,
              "update folder <ftp>\\d+/partial\\): FAILED: notices\\.UPI and notices\\.CAB are not "
              "both listed once in the folder \\(1 names listed\\)",
              kKeyOk}},
        Case{"NoLocationRow",
             Db::Embedded,
             Db::Embedded,
             Ftp::NoRow,
             "",
             false,
             true,
             update::UpdateFolderFailed,
             {kMainOk, kUpdateOk,
              "update folder: FAILED: 공통기초코드 has no row of group FT with code FTP2 \\(or "
              "FTP1\\)",
              kKeyOk}},
        Case{"NoPublisherKey",
             Db::Embedded,
             Db::Embedded,
             Ftp::Update,
             "",
             false,
             false,
             update::UpdateKeyFailed,
             {kMainOk, kUpdateOk, kDue,
              "update key: FAILED: no UpdatePublicKey in \\[update\\]; every update will be "
              "refused"}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
