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

QStringList logLines(const QString& path) {
    if (!QFile::exists(path))
        return {};
    return QString::fromUtf8(readFile(path)).split('\n', Qt::SkipEmptyParts);
}

// Lists compared as one readable text.
std::string lines(const QStringList& list) {
    return list.join('\n').toStdString();
}

// Build 1 installed with the updater beside it; build 2 published with a program file of
// `extra` more bytes.
class UpdateEndToEndTest : public UpdateFixture {
protected:
    void prepare(const QByteArray& extra, int throttle = 0) {
        build1 = readFile(STANDIN_EXE);
        build2 = build1 + extra;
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
        server = startServer(throttle);
        addCode("FTP2", location());
    }
    // Starts the installed program and waits for it; returns the lines it logged this time.
    QStringList start(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        const int before = logLines(logPath()).size();
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(appPath("standin"), {});
        EXPECT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0);
        return logLines(logPath()).mid(before);
    }
    QString logPath() const { return appPath("standin.log"); }
    QString recordedCode() const {
        return QString::fromLatin1(
            TIniFile(appPath("standin.INI")).ReadString("UPDATE", "UpdateCode", "<none>"));
    }

    QByteArray build1, build2;
};

TEST_F(UpdateEndToEndTest, Build1UpdatesRestartsIntoBuild2WhichFindsNothingDue) {
    prepare("\nbuild 2\n");
    EXPECT_EQ(lines(start()), lines({"start build=1 args=", "pass over, end request pending=1",
                                     "main window shown", "end"}));

    // Build 2 is started by the updater; wait for it to finish its own start.
    QDeadlineTimer deadline(60000);
    while (logLines(logPath()).count("end") < 2 && !deadline.hasExpired())
        QThread::msleep(50);
    EXPECT_EQ(lines(logLines(logPath()).mid(4)),
              lines({"start build=2 args=", "pass over, end request pending=0", "main window shown",
                     "end"}))
        << readFile(appPath("notices-updater.log")).toStdString();

    EXPECT_EQ(readFile(appPath("standin")), build2);
    EXPECT_EQ(readFile(appPath("standin.build")), "2\n");
    EXPECT_TRUE(QFileInfo(appPath("standin")).isExecutable());
    EXPECT_EQ(readFile(appPath("Data/notes/readme.txt")), "notes of build 2");
    EXPECT_FALSE(QFile::exists(appPath("Data/standin")));
    EXPECT_FALSE(QFile::exists(appPath("standin.CAB"))) << "the unpacked archive is removed";
    EXPECT_TRUE(recordedCode().endsWith(" STANDIN.CAB")) << recordedCode().toStdString();

    // Two checks, one download.
    const QStringList commands = server->commands();
    EXPECT_EQ(commands.filter("NLST").size(), 2);
    EXPECT_EQ(commands.count("RETR standin.CAB"), 1);
    EXPECT_EQ(commands.count("RETR standin.UPI"), 1);
}

TEST_F(UpdateEndToEndTest, FailedUnpackingKeepsBuild1AndTheUpdateStaysDue) {
    prepare("\nbuild 2\n");
    writeFile(appPath("Data"), "a file where the unpack folder belongs");
    const QStringList expected{
        "start build=1 args=",
        "box 업데이트 오류: 업데이트 파일이 손상되었습니다",
        "box 수신에러: [*] 수신받은 파일이 손상되었습니다.||서버에서 업데이트가 이루어지고있거나 "
        "회선 이상일 가능성이 높습니다.|잠시후 다시 수신받으시기바랍니다.",
        "pass over, end request pending=0",
        "main window shown",
        "end"};
    EXPECT_EQ(lines(start()), lines(expected));
    EXPECT_EQ(recordedCode(), "");
    EXPECT_EQ(lines(start()), lines(expected)) << "the same update is due again";
    EXPECT_EQ(readFile(appPath("standin")), build1);
    EXPECT_EQ(readFile(appPath("standin.build")), "1\n");
    EXPECT_EQ(recordedCode(), "");
    EXPECT_FALSE(QFile::exists(appPath("notices-updater.log"))) << "no restart";
    EXPECT_EQ(server->commands().count("RETR standin.CAB"), 2);
}

TEST_F(UpdateEndToEndTest, ConfirmedCancelMidTransferOpensBuild1WithoutAWord) {
    QByteArray extra(256 * 1024, '\0');
    for (int i = 0; i < extra.size(); ++i)
        extra[i] = char((i * 7919) >> 3);
    prepare(extra, 64 * 1024);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("STANDIN_CANCEL", "1");
    EXPECT_EQ(start(env),
              (QStringList{"start build=1 args=", "user clicks cancel",
                           "box 업데이트 중지: 업데이트를 중지하시겠습니까?",
                           "pass over, end request pending=0", "main window shown", "end"}));
    EXPECT_EQ(readFile(appPath("standin")), build1);
    EXPECT_EQ(recordedCode(), "");
    EXPECT_FALSE(QFile::exists(appPath("standin.notices-new")));
    EXPECT_FALSE(QFile::exists(appPath("notices-updater.log"))) << "no restart";
}

}  // namespace
