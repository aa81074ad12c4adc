// End to end: build 1 of a stand-in program with the real update pass finds build 2 on a
// loopback FTP server, fetches it, unpacks the cabinet into Data, records the listing line and
// quits; the real updater swaps the files and starts build 2, whose check finds nothing due.
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <cerrno>
#include <functional>

#include "UpdateFixture.h"
#include "platform/core/IniFiles.h"
#include "platform/webupdate/UpdateJournal.h"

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

// Waits for a process that is not a child of this one to end: the kernel reports it on the
// process's descriptor, so nothing sleeps in steps. True when it has ended (before, too).
bool waitForExit(qint64 pid, int safetyMs = 60000) {
    const int fd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (fd < 0)
        return errno == ESRCH;
    pollfd p{fd, POLLIN, 0};
    int rc = 0;
    do {
        rc = ::poll(&p, 1, safetyMs);
    } while (rc < 0 && errno == EINTR);
    ::close(fd);
    return rc == 1;
}

// Build 1 installed with the updater beside it; build 2 published with a program file of
// `extra` more bytes.
class UpdateEndToEndTest : public UpdateFixture {
protected:
    void prepare(const QByteArray& extra, int throttle = 0, const QString& appFile = {}) {
        build1 = readFile(STANDIN_EXE);
        build2 = build1 + extra;
        installBuild1(appFile);
        const QString build = dir + "/build2";
        writeFile(build + "/standin", build2);
        QFile::setPermissions(build + "/standin", kExec);
        writeFile(build + "/standin.build", "2\n");
        writeFile(build + "/notes/readme.txt", "notes of build 2");
        QStringList appFiles{"standin", "standin.build"};
        if (!appFile.isEmpty()) {
            writeFile(build + "/" + appFile, "app file of build 2");
            appFiles << appFile;
        }
        publish(build, 2, appFiles, "standin");
        server = startServer(throttle);
        addCode("FTP2", location());
    }
    // A fresh program folder with build 1 and the updater beside it.
    void installBuild1(const QString& appFile = {}) {
        QDir(appDir).removeRecursively();
        QDir().mkpath(appDir);
        writeFile(appPath("standin"), build1);
        QFile::setPermissions(appPath("standin"), kExec);
        writeFile(appPath("standin.build"), "1\n");
        if (!appFile.isEmpty())
            writeFile(appPath(appFile), "app file of build 1");
        ASSERT_TRUE(QFile::copy(UPDATER_EXE, appPath("notices-updater")));
        QFile::setPermissions(appPath("notices-updater"), kExec);
    }
    // Starts the installed program and waits for it; returns the lines it logged this time.
    QStringList start(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                      const QStringList& args = {}, bool killed = false) {
        const int before = logLines(logPath()).size();
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(appPath("standin"), args);
        EXPECT_TRUE(p.waitForFinished(120000));
        EXPECT_EQ(p.exitStatus() == QProcess::CrashExit, killed);
        if (!killed) {
            EXPECT_EQ(p.exitCode(), 0);
        }
        return logLines(logPath()).mid(before);
    }
    // Waits until the updater that the last start handed over to has ended, however it ended.
    void waitForUpdater() {
        const qint64 pid = readFile(appPath("standin.updater")).toLongLong();
        ASSERT_GT(pid, 0) << "no updater was started";
        QFile::remove(appPath("standin.updater"));
        EXPECT_TRUE(waitForExit(pid)) << "the updater never ended";
    }
    // Waits until the build that an updater (logged after `linesBefore` lines) started has run
    // its own start and ended; false when it started none.
    bool waitForRestartedBuild(int linesBefore) {
        const QStringList started = QString::fromUtf8(readFile(appPath("notices-updater.log")))
                                        .split('\n', Qt::SkipEmptyParts)
                                        .mid(linesBefore)
                                        .filter("started standin (process ");
        if (started.isEmpty())
            return false;
        const QString line = started.last();
        const qsizetype at = line.lastIndexOf("(process ") + 9;
        EXPECT_TRUE(waitForExit(line.mid(at, line.size() - at - 1).toLongLong()))
            << "the new build never ended";
        return true;
    }
    int updaterLogLines() const {
        if (!QFile::exists(appPath("notices-updater.log")))
            return 0;
        return QString::fromUtf8(readFile(appPath("notices-updater.log")))
            .split('\n', Qt::SkipEmptyParts)
            .size();
    }
    // One whole build and a record that says which: build 1 with the update still due, or
    // build 2 recorded. Never a missing or unrunnable program. True for build 2.
    bool expectOneWholeBuild(const std::string& where) {
        const QByteArray program = readFile(appPath("standin"));
        EXPECT_TRUE(QFileInfo(appPath("standin")).isExecutable()) << where;
        EXPECT_FALSE(QFile::exists(updatejournal::journalPath(appDir))) << where;
        EXPECT_FALSE(QFileInfo::exists(updatejournal::stageFolder(appDir))) << where;
        if (program == build2) {
            EXPECT_EQ(readFile(appPath("standin.build")), "2\n") << where;
            EXPECT_TRUE(recordedCode().endsWith(" STANDIN.CAB")) << where;
            EXPECT_EQ(readFile(appPath("Data/notes/readme.txt")), "notes of build 2") << where;
            return true;
        }
        EXPECT_TRUE(program == build1) << where << ": neither build";
        EXPECT_EQ(readFile(appPath("standin.build")), "1\n") << where;
        EXPECT_EQ(recordedCode(), "") << where << ": the update is due again";
        EXPECT_FALSE(QFile::exists(appPath("Data/notes/readme.txt"))) << where;
        return false;
    }
    QString logPath() const { return appPath("standin.log"); }
    QString recordedCode() const {
        return QString::fromLatin1(
            TIniFile(appPath("standin.INI")).ReadString("UPDATE", "UpdateCode", "<none>"));
    }

    static constexpr QFile::Permissions kExec =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    QByteArray build1, build2;
};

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
    EXPECT_FALSE(QFile::exists(appPath("standin.notices-new")));
    EXPECT_FALSE(QFile::exists(appPath("notices-updater.log"))) << "no restart";
}

// The updater killed after each of its steps on disk in turn; every next start (recovery
// runs even with the pass switched off) finds one whole build and a record that tells which.
TEST_F(UpdateEndToEndTest, KillAtEveryStepOfTheSwapLeavesOneWholeBuild) {
    prepare("\nbuild 2\n");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    bool completed = false;
    int rolledBack = 0, finished = 0;
    for (int step = 1; step < 60 && !completed; ++step) {
        const std::string where = "killed after step " + std::to_string(step);
        installBuild1();
        QFile::remove(appPath("standin.INI"));
        QFile::remove(logPath());
        env.insert("NOTICES_UPDATER_STOP_AFTER", QString::number(step));
        const int updaterLines = updaterLogLines();
        const QStringList first = start(env);
        ASSERT_TRUE(first.contains("pass over, end request pending=1")) << where;
        waitForUpdater();
        completed = readFile(appPath("notices-updater.log")).contains("swap complete") &&
                    !QFile::exists(updatejournal::journalPath(appDir));
        // Build 2, when the updater got as far as starting it, runs its own start first.
        EXPECT_EQ(waitForRestartedBuild(updaterLines), completed) << where;
        env.remove("NOTICES_UPDATER_STOP_AFTER");
        start(env, {"NOTUPDATE"});
        (expectOneWholeBuild(where) ? finished : rolledBack)++;
    }
    EXPECT_TRUE(completed) << "the sweep never reached the end of the swap";
    EXPECT_GT(rolledBack, 3);
    EXPECT_GT(finished, 0);
    // From a rolled-back state the next ordinary start applies the update.
    installBuild1();
    QFile::remove(appPath("standin.INI"));
    const int updaterLines = updaterLogLines();
    start();
    waitForUpdater();
    EXPECT_TRUE(waitForRestartedBuild(updaterLines));
    EXPECT_TRUE(expectOneWholeBuild("after an ordinary start"));
}

// The tool is killed right after the record is written, before it starts the updater: the
// next start puts the record back, so the update is due and then applies.
TEST_F(UpdateEndToEndTest, ToolKilledBetweenRecordAndUpdaterLeavesTheUpdateDue) {
    prepare("\nbuild 2\n");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("STANDIN_KILL_AFTER_RECORD", "1");
    EXPECT_TRUE(start(env, {}, true).contains("killed after the record"));
    EXPECT_TRUE(recordedCode().endsWith(" STANDIN.CAB")) << "written, not yet applied";
    EXPECT_TRUE(QFile::exists(updatejournal::journalPath(appDir)));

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
// limit (a short one from the settings here) like any failed check, and the main window opens
// that long after the stall began, plus what it takes to open it.
TEST_F(UpdateEndToEndTest, StalledServerStillLetsTheMainWindowOpen) {
    constexpr qint64 kReplyLimitMs = 2000;
    constexpr qint64 kMarginMs = 10000;  // far below the 30 s default
    writeFile(settingsPath, readFile(settingsPath) + "FtpReplyTimeout=2\n");
    build1 = readFile(STANDIN_EXE);
    installBuild1();
    FtpServerOptions options;
    options.root = ftpRoot;
    options.stallOn = "LIST";
    server = std::make_unique<FtpServer>(options);
    ASSERT_TRUE(server->start());
    addCode("FTP2", location());

    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    tool.start(appPath("standin"));
    ASSERT_TRUE(tool.waitForStarted());
    // The moments the server stalls and the main window shows, from their log lines.
    QElapsedTimer clock;
    clock.start();
    auto when = [&](const std::function<bool()>& seen) -> qint64 {
        QDeadlineTimer safety(120000);
        while (!seen() && !safety.hasExpired() && tool.state() != QProcess::NotRunning)
            QThread::msleep(5);
        return seen() ? clock.elapsed() : -1;
    };
    const qint64 stalled = when([&] { return server->commands().contains("STALL LIST"); });
    const qint64 shown = when([&] { return logLines(logPath()).contains("main window shown"); });
    ASSERT_TRUE(tool.waitForFinished(120000));
    EXPECT_EQ(tool.exitCode(), 0);
    EXPECT_EQ(lines(logLines(logPath())),
              lines({"start build=1 args=", "pass over, end request pending=0", "main window shown",
                     "end"}));
    ASSERT_GE(stalled, 0) << "the listing never reached the server";
    ASSERT_GT(shown, stalled);
    EXPECT_GE(shown - stalled, kReplyLimitMs - 1000) << "ended before the reply limit";
    EXPECT_LT(shown - stalled, kReplyLimitMs + kMarginMs);
    RecordProperty("ms_from_stall_to_main_window", std::to_string(shown - stalled));
}

}  // namespace
