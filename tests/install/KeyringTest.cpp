// The password asked by scripts/install goes to the system keyring and nowhere else: a private
// D-Bus session with Debian's gnome-keyring as its secret service, the prompt typed at a
// pseudo-terminal, and the scripted Oracle server checking the password the program reads back.
#include <signal.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <memory>

#include "InstallFixture.h"
#include "support/FtpServer.h"
#include "support/OracleServer.h"
#include "support/TestApp.h"

namespace {

const QByteArray kPassword = "s3cret words";  // what the person types (the server's password)

class KeyringTest : public InstallFixture {
protected:
    void SetUp() override {
        InstallFixture::SetUp();
        // The bus knows no services to start on demand: only the keyring started below answers.
        const QString bus = dir + "/bus";
        QDir().mkpath(bus + "/services");
        writeFile(
            bus + "/session.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:dir=" +
                bus.toUtf8() + "</listen><auth>EXTERNAL</auth><servicedir>" + bus.toUtf8() +
                "/services</servicedir><policy context=\"default\"><allow send_destination=\"*\" "
                "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                "</busconfig>\n");
        dbus_.setProcessEnvironment(env);
        dbus_.start("dbus-daemon",
                    {"--config-file=" + bus + "/session.conf", "--nofork", "--print-address=1"});
        ASSERT_TRUE(dbus_.waitForStarted(30000)) << "dbus-daemon (Debian dbus-daemon) is missing";
        QDeadlineTimer deadline(30000);
        while (!dbus_.canReadLine() && !deadline.hasExpired())
            dbus_.waitForReadyRead(1000);
        const QString address = QString::fromUtf8(dbus_.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty()) << dbus_.readAllStandardError().toStdString();
        env.insert("DBUS_SESSION_BUS_ADDRESS", address);
        env.remove("NOTICES_NO_KEYRING");

        // The login keyring, made and unlocked in this HOME; it ends when the bus does.
        const Ran keyring =
            run("gnome-keyring-daemon", {"--unlock", "--components=secrets"}, "unlock-pw");
        ASSERT_EQ(keyring.status, 0) << keyring.shown();
    }
    void TearDown() override {
        InstallFixture::TearDown();
        dbus_.terminate();
        dbus_.waitForFinished(30000);
        // The keyring daemon leaves with its bus; make sure it did.
        QDeadlineTimer deadline(30000);
        while (!keyringDaemons().isEmpty() && !deadline.hasExpired())
            QThread::msleep(50);
        for (int pid : keyringDaemons())
            ::kill(pid, SIGKILL);
    }
    // gnome-keyring daemons of this test's HOME.
    QList<int> keyringDaemons() const {
        QList<int> mine;
        for (int pid : processesOf("/usr/bin/gnome-keyring-daemon")) {
            const QByteArray environ = readFile(QStringLiteral("/proc/%1/environ").arg(pid));
            if (environ.contains("HOME=" + home.toUtf8() + '\0'))
                mine << pid;
        }
        return mine;
    }
    Ran check() const { return run(appDir() + "/notices", {"--check-settings"}); }

    // Every file below root that holds the password in the clear.
    static QStringList filesHolding(const QString& root, const QByteArray& secret) {
        QStringList found;
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (readFile(path).contains(secret))
                found << path;
        }
        return found;
    }

    QProcess dbus_;
};

TEST_F(KeyringTest, PasswordPromptStoresInTheKeyringWithoutEchoAndUninstallRemovesIt) {
    // The update folder and the database behind the scripted Oracle server.
    writeFile(work + "/ftp/upd/notices.UPI", "control file");
    writeFile(work + "/ftp/upd/notices.CAB", "archive");
    FtpServerOptions options;
    options.root = work + "/ftp";
    FtpServer ftp(options);
    ASSERT_TRUE(ftp.start()) << ftp.errors().toStdString();
    const QString db = work + "/notices.db";
    ASSERT_EQ(run(QStringLiteral(NOTICES_DEMODB),
                  {"--update-location",
                   QStringLiteral("tester:secret@127.0.0.1:%1/upd").arg(ftp.port()), db})
                  .status,
              0);
    OracleServer oracle(
        {"--db", db, "--user", "scott", "--password", QString::fromUtf8(kPassword)});
    ASSERT_GT(oracle.port(), 0);
    const QString server = QStringLiteral("127.0.0.1:%1:ORCL").arg(oracle.port());
    const QString pub = makeMinisignKey(work + "/keys");

    // Typed at a terminal: one question for the account both windows use, nothing echoed.
    const QString prompt = "Password for scott on " + server + " (main window): ";
    const Ran typed =
        run("/usr/bin/python3",
            {NOTICES_SOURCE_DIR "/tests/install/pty_run.py", "--answer",
             "Password for=" + QString::fromUtf8(kPassword), "--", "/bin/bash",
             NOTICES_SOURCE_DIR "/scripts/install", "--no-build", "--build-dir", NOTICES_BINARY_DIR,
             "--server", server, "--username", "scott", "--update-key", pub, "--password-prompt"});
    ASSERT_EQ(typed.status, 0) << typed.shown();
    EXPECT_EQ(typed.out.count(prompt), 1) << typed.shown();
    EXPECT_EQ(typed.out.count("Password for"), 1) << typed.shown();
    EXPECT_FALSE(typed.out.contains(QString::fromUtf8(kPassword))) << "echoed:\n" << typed.shown();
    EXPECT_TRUE(typed.out.contains("keyring: stored the password of main/scott")) << typed.shown();
    EXPECT_TRUE(typed.out.contains("keyring: stored the password of update/scott"))
        << typed.shown();

    // The program reads it back from the keyring and the server takes it.
    Ran checked = check();
    EXPECT_EQ(checked.status, 0) << checked.shown();
    EXPECT_EQ(checked.out.count("user scott, password from the keyring): answers"), 2)
        << checked.shown();
    EXPECT_EQ(filesHolding(dir, kPassword), QStringList{}) << "the password is in a file";

    // Removing the settings removes the keyring entries: a reinstall finds no password.
    ASSERT_EQ(install({"--uninstall", "--remove-settings"}).status, 0);
    ASSERT_EQ(install({"--server", server, "--username", "scott", "--update-key", pub}).status, 0);
    checked = check();
    EXPECT_EQ(checked.status, 7) << checked.shown();
    EXPECT_TRUE(checked.out.contains(
        "no password in NOTICES_MAIN_PASSWORD or the keyring): FAILED: ORA-01017"))
        << checked.shown();

    // Not at a terminal (a deployment script): the password comes from standard input.
    const Ran piped = install({"--password-prompt"}, kPassword + "\n");
    ASSERT_EQ(piped.status, 0) << piped.shown();
    EXPECT_FALSE((piped.out + piped.err).contains(QString::fromUtf8(kPassword))) << piped.shown();
    checked = check();
    EXPECT_EQ(checked.status, 0) << checked.shown();
    EXPECT_EQ(filesHolding(dir, kPassword), QStringList{}) << "the password is in a file";

    // A plain uninstall keeps the passwords; --remove-settings afterwards, with the program
    // folder gone, removes them all the same.
    ASSERT_EQ(install({"--uninstall"}).status, 0);
    ASSERT_EQ(install({"--uninstall", "--remove-settings"}).status, 0);
    ASSERT_EQ(install({"--server", server, "--username", "scott", "--update-key", pub}).status, 0);
    checked = check();
    EXPECT_EQ(checked.status, 7) << checked.shown();
    EXPECT_EQ(checked.out.count("no password in"), 2) << checked.shown();
    ASSERT_EQ(install({"--uninstall", "--remove-settings"}).status, 0);
}

TEST_F(KeyringTest, AKeyringThatDoesNotAnswerStoresNothingAnywhere) {
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir + "/no-bus-here");
    ASSERT_EQ(install({"--server", "127.0.0.1:1521:ORCL", "--username", "scott"}).status, 0);
    const Ran piped = install({"--password-prompt"}, kPassword + "\n");
    EXPECT_EQ(piped.status, 1) << piped.shown();
    EXPECT_TRUE(piped.err.contains("Cannot store the password of main/scott in the keyring"))
        << piped.shown();
    EXPECT_TRUE(piped.err.contains("the password was not stored anywhere")) << piped.shown();
    EXPECT_EQ(filesHolding(dir, kPassword), QStringList{});
}

}  // namespace
