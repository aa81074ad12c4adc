// scripts/install into a temporary HOME: the program folder, the desktop entry and the
// settings; a start from the menu entry that updates the installed folder from a loopback
// FTP folder; and an uninstall that leaves HOME as it found it.
#include <signal.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QThread>

#include "InstallFixture.h"
#include "platform/core/IniFiles.h"
#include "support/FtpServer.h"

namespace {

// Adds to the fixture's temporary HOME the helpers these tests share: a lived-in HOME, a reader
// for the installed settings, the snapshot expected after a plain uninstall, and a runner for the
// demo-database tool.
class InstallTest : public InstallFixture {
protected:
    // A HOME that has been used: other programs' entries and settings, which must stay.
    void useHome() {
        // These files lie outside every path the installer owns; snapshot records each file's mode
        // and sha256, so they must come through install and uninstall byte for byte.
        writeFile(home + "/.bashrc", "# the user's own\n");
        writeFile(home + "/.local/share/applications/other.desktop",
                  "[Desktop Entry]\nType=Application\nName=Other\nExec=other\n");
        writeFile(home + "/.config/other/other.conf", "[x]\ny=1\n");
    }
    // A key such as "main/Server" is the Server key of the [main] group; a missing key gives an
    // empty string.
    QString setting(const QString& key) const {
        return QSettings(settingsPath(), QSettings::IniFormat).value(key).toString();
    }
    // What uninstalling must leave: HOME as before, with the settings file and its folder.
    QMap<QString, QString> withSettings(QMap<QString, QString> before) const {
        // The expected map is the earlier snapshot plus the settings folder and file as they are
        // now; any of them that is absent now is not added, so the comparison then also demands
        // they are gone.
        const QMap<QString, QString> now = snapshot(home);
        for (const QString& rel :
             {QStringLiteral(".config/notices"), QStringLiteral(".config/notices/notices.ini")})
            if (now.contains(rel))
                before[rel] = now[rel];
        return before;
    }
    // The tool's path is fixed at build time, and it runs in the fixture's environment like every
    // other command.
    Ran demodb(const QStringList& args) const { return run(QStringLiteral(NOTICES_DEMODB), args); }
};

TEST_F(InstallTest, StartsFromTheMenuEntryUpdatesTheInstalledFolderAndUninstallsCleanly) {
    useHome();
    // Taken after useHome and before anything is installed, so every later comparison includes the
    // other programs' files.
    const QMap<QString, QString> before = snapshot(home);

    // The update folder: build 2 of the program, published as a release would be.
    const QString pub = makeMinisignKey(work + "/keys");
    const QString stage = work + "/stage";
    // The built program with a trailer appended still runs but differs from the installed copy, so
    // the comparison after the restart shows that the updater swapped the file.
    const QByteArray build2 = readFile(NOTICES_EXE) + "\nbuild 2\n";
    writeFile(stage + "/notices", build2);
    // Owner read, write and execute only, so the published program can be started once the updater
    // puts it in place.
    QFile::setPermissions(stage + "/notices",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeFile(stage + "/notices.build", "2\n");
    writeFile(stage + "/release-notes.txt", "Build 2.\n");
    QDir().mkpath(work + "/ftp/update");
    // Publishes the staged folder as sequence 2, signed with the key made above, into the folder
    // the FTP server serves as /update.
    const Ran published =
        run(QStringLiteral(NOTICES_PUBLISH),
            {"--name", "notices", "--build", stage, "--key", work + "/keys/test.key", "--sequence",
             "2", "--app-file", "notices", "--app-file", "notices.build", "--start", "notices",
             "--out", work + "/ftp/update"});
    ASSERT_EQ(published.status, 0) << published.shown();
    FtpServerOptions options;
    options.root = work + "/ftp";
    // Serves work/ftp on a loopback port; the update location given below names this server, its
    // port and its update folder.
    FtpServer ftp(options);
    ASSERT_TRUE(ftp.start()) << ftp.errors().toStdString();

    // The windows' databases apart, so the main window's own file shows when it is up.
    const QString mainDb = work + "/main.db", updateDb = work + "/update.db";
    // Only the update database carries the update location, so only the update window's settings
    // lead to the FTP server.
    ASSERT_EQ(demodb({mainDb}).status, 0);
    ASSERT_EQ(
        demodb({"--update-location",
                QStringLiteral("tester:secret@127.0.0.1:%1/update").arg(ftp.port()), updateDb})
            .status,
        0);

    const Ran installed = install({"--main-server", mainDb, "--update-server", updateDb,
                                   "--username", "demo", "--update-key", pub});
    ASSERT_EQ(installed.status, 0) << installed.shown();
    for (const char* file : {"notices", "notices-updater", "notices-settings"})
        EXPECT_TRUE(QFileInfo(appDir() + "/" + file).isExecutable()) << file;
    // A fresh install records build 0, so the published build 2 is newer and is due at the first
    // start.
    EXPECT_EQ(readFile(appDir() + "/notices.build"), "0\n");
    EXPECT_TRUE(QFileInfo(appDir() + "/Data").isDir());
    EXPECT_EQ(readFile(iconPath()), readFile(NOTICES_SOURCE_DIR "/packaging/notices.svg"));
    EXPECT_EQ(setting("main/Server"), mainDb);
    EXPECT_EQ(setting("update/Server"), updateDb);
    EXPECT_EQ(setting("main/Username"), "demo");
    EXPECT_EQ(setting("update/Username"), "demo");
    // The stored key is only the last line of the .pub file, not the whole file.
    EXPECT_EQ(setting("update/UpdatePublicKey"),
              QString::fromLatin1(readFile(pub).trimmed().split('\n').last()));

    const Ran valid = run(QStringLiteral("desktop-file-validate"), {desktopPath()});
    EXPECT_EQ(valid.status, 0) << valid.shown();
    // Exit status 0 is not enough: any hint or warning the validator prints also fails the test.
    EXPECT_EQ(valid.out + valid.err, "") << "hints or warnings";

    // Started as the menu starts it: the Exec line's program in the entry's Path.
    const QStringList exec = execArguments(desktopPath());
    // Exactly one argument, the installed program's path, with nothing else on the Exec line.
    ASSERT_EQ(exec, QStringList{appDir() + "/notices"});
    EXPECT_EQ(desktopValue(desktopPath(), "Path"), appDir());
    QProcess first;
    first.setProcessEnvironment(env);
    first.setWorkingDirectory(desktopValue(desktopPath(), "Path"));
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(exec.first(), exec.mid(1));
    // Build 0 must exit on its own, with status 0, after handing over to the updater; after 120
    // seconds the test fails.
    ASSERT_TRUE(first.waitForFinished(120000)) << "build 0 should quit for its update";
    EXPECT_EQ(first.exitCode(), 0);

    // The updater swaps build 2 in and starts it; it finds nothing due and opens its main
    // window, whose session opens the main database.
    int restarted = 0;
    QDeadlineTimer deadline(120000);
    // Polls every 50 ms until a process running the installed program has the main database open,
    // which means build 2's main window is up.
    while (!restarted && !deadline.hasExpired()) {
        for (int pid : processesOf(appDir() + "/notices"))
            if (hasOpen(pid, mainDb))
                restarted = pid;
        QThread::msleep(50);
    }
    // On failure the updater's log shows how far the update got.
    ASSERT_NE(restarted, 0) << readFile(appDir() + "/notices-updater.log").toStdString();
    EXPECT_EQ(readFile(appDir() + "/notices"), build2);
    EXPECT_EQ(readFile(appDir() + "/notices.build"), "2\n");
    EXPECT_EQ(readFile(appDir() + "/Data/release-notes.txt"), "Build 2.\n");
    const QString recorded = QString::fromLatin1(
        TIniFile(appDir() + "/notices.INI").ReadString("UPDATE", "UpdateCode", "<none>"));
    EXPECT_TRUE(recorded.endsWith(" NOTICES.CAB")) << recorded.toStdString();
    ::kill(restarted, SIGTERM);
    // Waits, up to the remaining deadline, until no process runs the installed program, so the FTP
    // log is complete and uninstall finds nothing running.
    while (!processesOf(appDir() + "/notices").isEmpty() && !deadline.hasExpired())
        QThread::msleep(50);
    const QStringList commands = ftp.commands();
    // The server's command log shows the archive fetched exactly once and the listing made twice.
    EXPECT_EQ(commands.count("RETR notices.CAB"), 1);
    EXPECT_EQ(commands.filter("NLST").size(), 2) << "build 0 and build 2 each checked once";

    const Ran removed = install({"--uninstall"});
    ASSERT_EQ(removed.status, 0) << removed.shown();
    // A plain uninstall removes everything it installed but keeps the settings folder and file.
    EXPECT_EQ(snapshot(home), withSettings(before));
    EXPECT_TRUE(QFile::exists(settingsPath()));
    // Uninstalling again finds nothing, says so, and still exits with 0.
    const Ran again = install({"--uninstall"});
    EXPECT_EQ(again.status, 0) << again.shown();
    EXPECT_TRUE(again.out.contains("nothing installed")) << again.shown();
}

TEST_F(InstallTest, UninstallWithRemoveSettingsLeavesHomeExactlyAsItWas) {
    useHome();
    const QMap<QString, QString> before = snapshot(home);
    ASSERT_EQ(demodb({work + "/notices.db"}).status, 0);
    const Ran installed = install({"--server", work + "/notices.db", "--username", "demo"});
    ASSERT_EQ(installed.status, 0) << installed.shown();
    // Makes sure the install changed HOME, so the equality after removal is not met trivially.
    ASSERT_NE(snapshot(home), before);
    const Ran removed = install({"--uninstall", "--remove-settings"});
    ASSERT_EQ(removed.status, 0) << removed.shown();
    EXPECT_EQ(snapshot(home), before);
}

// The settings kept by a plain uninstall go with --remove-settings afterwards, when the
// program folder (and the settings helper in it) is gone already.
TEST_F(InstallTest, RemoveSettingsAfterAPlainUninstallRemovesThem) {
    useHome();
    const QMap<QString, QString> before = snapshot(home);
    ASSERT_EQ(demodb({work + "/notices.db"}).status, 0);
    ASSERT_EQ(install({"--server", work + "/notices.db", "--username", "demo"}).status, 0);
    const Ran removed = install({"--uninstall"});
    ASSERT_EQ(removed.status, 0) << removed.shown();
    // The plain uninstall's output names the command that removes the kept settings.
    ASSERT_TRUE(removed.out.contains("--uninstall --remove-settings")) << removed.shown();
    ASSERT_TRUE(QFile::exists(settingsPath()));
    const Ran settings = install({"--uninstall", "--remove-settings"});
    EXPECT_EQ(settings.status, 0) << settings.shown();
    EXPECT_TRUE(settings.out.contains("removed " + settingsPath())) << settings.shown();
    EXPECT_EQ(snapshot(home), before);
    // Nothing left to remove: said so, and still no error.
    const Ran again = install({"--uninstall", "--remove-settings"});
    EXPECT_EQ(again.status, 0) << again.shown();
    EXPECT_TRUE(again.out.contains("nothing installed")) << again.shown();
    EXPECT_EQ(snapshot(home), before);
}

TEST_F(InstallTest, ReinstallKeepsTheSettingsAndNeverChangesThemSilently) {
    ASSERT_EQ(demodb({work + "/a.db"}).status, 0);
    ASSERT_EQ(demodb({work + "/b.db"}).status, 0);
    ASSERT_EQ(install({"--server", work + "/a.db", "--username", "demo"}).status, 0);
    const QByteArray settings = readFile(settingsPath());
    const QByteArray entry = readFile(desktopPath());
    // The installer's list of what it put in the program folder; a reinstall must rewrite it
    // unchanged.
    const QByteArray list = readFile(appDir() + "/.notices-install");
    // Stands in for what an update leaves: an INI with the replaced files' record (CRLF lines),
    // and a file of its own under Data.
    writeFile(appDir() + "/notices.INI", "[UPDATE]\r\nUpdateCode=-RW-R--R-- 1 NOTICES.CAB\r\n");
    writeFile(appDir() + "/Data/from-an-update.txt", "kept");

    // Again with no settings given: the same installation, the settings untouched.
    const Ran same = install({});
    ASSERT_EQ(same.status, 0) << same.shown();
    EXPECT_TRUE(same.out.contains("(kept)")) << same.shown();
    EXPECT_EQ(readFile(settingsPath()), settings);
    EXPECT_EQ(readFile(desktopPath()), entry);
    EXPECT_EQ(readFile(appDir() + "/.notices-install"), list);
    EXPECT_FALSE(QFile::exists(appDir() + "/notices.INI"))
        << "the record of the replaced files goes";
    EXPECT_EQ(readFile(appDir() + "/Data/from-an-update.txt"), "kept");

    const Ran sameValues = install({"--server", work + "/a.db", "--username", "demo"});
    ASSERT_EQ(sameValues.status, 0) << sameValues.shown();
    EXPECT_TRUE(sameValues.out.contains("(kept)")) << sameValues.shown();
    EXPECT_EQ(readFile(settingsPath()), settings);

    // Another server for a file that has one: refused, and nothing changes.
    const Ran refused = install({"--server", work + "/b.db"});
    // Status 3 with the old and new value of each changed key, and the option that allows the
    // change; the file stays byte for byte the same.
    EXPECT_EQ(refused.status, 3) << refused.shown();
    EXPECT_TRUE(refused.err.contains("main/Server: \"" + work + "/a.db\" -> \"" + work + "/b.db\""))
        << refused.shown();
    EXPECT_TRUE(refused.err.contains("--replace-settings")) << refused.shown();
    EXPECT_EQ(readFile(settingsPath()), settings);

    const Ran replaced = install({"--server", work + "/b.db", "--replace-settings"});
    ASSERT_EQ(replaced.status, 0) << replaced.shown();
    EXPECT_EQ(setting("main/Server"), work + "/b.db");
    EXPECT_EQ(setting("update/Server"), work + "/b.db");
    EXPECT_EQ(setting("main/Username"), "demo") << "values not given stay";

    // Settings that would break the tool are refused before anything is written.
    const Ran badKey = install({"--update-key", "not-a-key", "--replace-settings"});
    // An update key that is not a key is rejected with status 2 and an error naming it.
    EXPECT_EQ(badKey.status, 2) << badKey.shown();
    EXPECT_TRUE(badKey.err.contains("the update key")) << badKey.shown();
}

// A prefix folder that already holds someone else's file: both install and uninstall stop with
// status 1, leave the file alone and write no desktop entry.
TEST_F(InstallTest, LeavesAFolderItDidNotMakeAlone) {
    const QString foreign = home + "/tools";
    writeFile(foreign + "/mine.txt", "someone else's");
    const Ran installed = install({"--prefix", foreign});
    EXPECT_EQ(installed.status, 1) << installed.shown();
    EXPECT_TRUE(installed.err.contains("did not put there")) << installed.shown();
    const Ran removed = install({"--uninstall", "--prefix", foreign});
    EXPECT_EQ(removed.status, 1) << removed.shown();
    EXPECT_EQ(readFile(foreign + "/mine.txt"), "someone else's");
    EXPECT_FALSE(QFile::exists(desktopPath()));
}

}  // namespace
