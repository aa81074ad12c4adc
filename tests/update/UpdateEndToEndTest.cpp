// End to end: build 1 of a stand-in program with the real update pass finds build 2 on a
// loopback FTP server, fetches it, unpacks the cabinet into Data, records the listing line and
// quits; the real updater swaps the files and starts build 2, whose check finds nothing due.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include "UpdateFixture.h"
#include "platform/core/IniFiles.h"

namespace {

class UpdateEndToEndTest : public UpdateFixture {};

QStringList logLines(const QString& path) {
    return QString::fromUtf8(readFile(path)).split('\n', Qt::SkipEmptyParts);
}

TEST_F(UpdateEndToEndTest, Build1UpdatesRestartsIntoBuild2WhichFindsNothingDue) {
    const QByteArray build1 = readFile(STANDIN_EXE);
    const QByteArray build2 = build1 + "\nbuild 2\n";
    const auto exec = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    writeFile(appPath("standin"), build1);
    QFile::setPermissions(appPath("standin"), exec);
    writeFile(appPath("standin.build"), "1\n");
    ASSERT_TRUE(QFile::copy(UPDATER_EXE, appPath("notices-updater")));
    QFile::setPermissions(appPath("notices-updater"), exec);

    const QString build = dir + "/build2";
    writeFile(build + "/standin", build2);
    QFile::setPermissions(build + "/standin", exec);
    writeFile(build + "/standin.build", "2\n");
    writeFile(build + "/notes/readme.txt", "notes of build 2");
    publish(build, 2, {"standin", "standin.build"}, "standin");
    server = startServer();
    addCode("FTP2", location());

    QProcess first;
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(appPath("standin"), {});
    ASSERT_TRUE(first.waitForFinished(60000));
    EXPECT_EQ(first.exitCode(), 0);

    // Build 2 is started by the updater; wait for it to finish its own start.
    const QString log = appPath("standin.log");
    QDeadlineTimer deadline(60000);
    while (logLines(log).count("end") < 2 && !deadline.hasExpired())
        QThread::msleep(50);
    const QStringList lines = logLines(log);
    EXPECT_EQ(lines, (QStringList{"start build=1 args=", "pass over, end request pending=1",
                                  "main window shown", "end", "start build=2 args=",
                                  "pass over, end request pending=0", "main window shown", "end"}))
        << readFile(appPath("notices-updater.log")).toStdString();

    EXPECT_EQ(readFile(appPath("standin")), build2);
    EXPECT_EQ(readFile(appPath("standin.build")), "2\n");
    EXPECT_TRUE(QFileInfo(appPath("standin")).isExecutable());
    EXPECT_EQ(readFile(appPath("Data/notes/readme.txt")), "notes of build 2");
    EXPECT_FALSE(QFile::exists(appPath("Data/standin")));
    EXPECT_FALSE(QFile::exists(appPath("standin.CAB"))) << "the unpacked archive is removed";
    const QString code = QString::fromLatin1(
        TIniFile(appPath("standin.INI")).ReadString("UPDATE", "UpdateCode", QByteArray()));
    EXPECT_TRUE(code.endsWith(" STANDIN.CAB")) << code.toStdString();

    // Two checks, one download.
    const QStringList commands = server->commands();
    EXPECT_EQ(commands.filter("NLST").size(), 2);
    EXPECT_EQ(commands.count("RETR standin.CAB"), 1);
    EXPECT_EQ(commands.count("RETR standin.UPI"), 1);
}

}  // namespace
