// End to end: build 1 of a stand-in program with the real update pass finds build 2 on a
// loopback FTP server, fetches it, unpacks the cabinet into Data, records the listing line and
// quits; the real updater swaps the files and starts build 2, whose check finds nothing due.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <cerrno>
#include <functional>

#include "EndToEndFixture.h"
#include "platform/core/IniFiles.h"
#include "platform/webupdate/UpdateJournal.h"

namespace {

class UpdateEndToEndTest : public EndToEndFixture {};

TEST_F(UpdateEndToEndTest, Build1UpdatesRestartsIntoBuild2WhichFindsNothingDue) {
    prepare("\nbuild 2\n");
    EXPECT_EQ(lines(start()), lines({"start build=1 args=", "pass over, end request pending=1",
                                     "main window shown", "end"}));

    // Build 2 is started by the updater; wait for it to finish its own start.
    waitForUpdater();
    EXPECT_TRUE(waitForRestartedBuild(0));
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
    expectNoUpdateLeftovers(appDir, "after the cancel");
    EXPECT_FALSE(QFile::exists(appPath("notices-updater.log"))) << "no restart";
}

// The tool is killed right after the restart handler wrote the record, before it hands over:
// the record was written into the stage, so the program folder never claimed the update, and
// the next start throws the stage away; the update is due and then applies.
TEST_F(UpdateEndToEndTest, ToolKilledBetweenRecordAndUpdaterLeavesTheUpdateDue) {
    prepare("\nbuild 2\n");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("STANDIN_KILL_AFTER_RECORD", "1");
    EXPECT_TRUE(start(env, {}, true).contains("killed after the record"));
    EXPECT_EQ(recordedCode(), "") << "the record names no update before it is in";
    EXPECT_TRUE(QFileInfo::exists(updatejournal::stageFolder(appDir)));

    start(QProcessEnvironment::systemEnvironment(), {"NOTUPDATE"});
    EXPECT_FALSE(expectOneWholeBuild("next start"));

    const int updaterLines = updaterLogLines();
    start();
    waitForUpdater();
    EXPECT_TRUE(waitForRestartedBuild(updaterLines));
    EXPECT_TRUE(expectOneWholeBuild("the start after"));
}

// Folder and file names holding the letters "cab" mean nothing: only a received file's own
// ".CAB" extension makes it an archive.
TEST_F(UpdateEndToEndTest, InstallFolderCabinetTestWithAppFileVocabDatUpdates) {
    appDir = dir + "/cabinet-test";
    prepare("\nbuild 2\n", 0, "vocab.dat");
    const int updaterLines = updaterLogLines();
    EXPECT_TRUE(start().contains("pass over, end request pending=1"));
    waitForUpdater();
    EXPECT_TRUE(waitForRestartedBuild(updaterLines));
    EXPECT_TRUE(expectOneWholeBuild("cabinet-test"));
    EXPECT_EQ(readFile(appPath("vocab.dat")), "app file of build 2");
    EXPECT_EQ(server->commands().count("RETR standin.CAB"), 1);
}

// The installed build is the published one and there is no record yet: the first start
// fetches the archive, finds nothing to swap and records it; the next fetches nothing.
TEST_F(UpdateEndToEndTest, NothingToSwapIsRecordedSoTheArchiveIsFetchedOnce) {
    prepare("\nbuild 2\n");
    writeFile(appPath("standin"), build2);
    writeFile(appPath("standin.build"), "2\n");
    writeFile(appPath("notes/readme.txt"), "notes of build 2");
    writeFile(appPath("Data/notes/readme.txt"), "notes of build 2");
    for (int round = 0; round < 3; ++round) {
        EXPECT_TRUE(start().contains("pass over, end request pending=0")) << round;
        EXPECT_TRUE(recordedCode().endsWith(" STANDIN.CAB")) << round;
    }
    EXPECT_EQ(server->commands().count("RETR standin.CAB"), 1);
    EXPECT_EQ(server->commands().count("RETR standin.UPI"), 1);
    EXPECT_FALSE(QFile::exists(appPath("notices-updater.log"))) << "nothing to restart for";
}

// A server that logs in and then never answers the listing: the check ends at the reply
// limit (a short one from the settings here) like any failed check, and the main window opens.
// What ended it is the pass's swallowed error: the listing the server never answered.
TEST_F(UpdateEndToEndTest, StalledServerStillLetsTheMainWindowOpen) {
    writeFile(settingsPath, readFile(settingsPath) + "FtpReplyTimeout=2\n");
    build1 = readFile(STANDIN_EXE);
    installBuild1();
    FtpServerOptions options;
    options.root = ftpRoot;
    options.stallOn = "LIST";
    server = std::make_unique<FtpServer>(options);
    ASSERT_TRUE(server->start());
    addCode("FTP2", location());

    const QStringList logged = start();
    EXPECT_TRUE(server->commands().contains("STALL LIST")) << "the listing reached the server";
    ASSERT_EQ(logged.size(), 5) << lines(logged);
    EXPECT_EQ(logged.at(0), "start build=1 args=");
    EXPECT_TRUE(logged.at(1).startsWith("pass ended by: FTP listing \"LIST *.*\" failed: "))
        << lines(logged);
    EXPECT_EQ(lines(logged.mid(2)),
              lines({"pass over, end request pending=0", "main window shown", "end"}));
}

}  // namespace
