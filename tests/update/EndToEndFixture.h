#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <string>

#include "UpdateFixture.h"
#include "platform/core/IniFiles.h"
#include "platform/webupdate/UpdateJournal.h"

// The lines of a log file; none when it is missing.
QStringList logLines(const QString& path);
// Lists compared as one readable text.
std::string lines(const QStringList& list);
// Waits for a process that is not a child of this one to end. True when it has ended
// (before, too).
bool waitForExit(qint64 pid, int safetyMs = 60000);

// What one run under the counting tracer (tests/tools/cuttrace) did.
struct TracedRun {
    QStringList calls;   // "N pid call path", one per counted call
    qint64 cutAt = 0;    // the call it was cut before; 0: not cut
    qint64 total = 0;    // calls counted when it ran to the end
    QString cutCall;     // the counted line of the call it was cut before
    QStringList failed;  // the counted lines of the calls made to fail
};

// Build 1 installed with the updater beside it; build 2 published with a program file of
// `extra` more bytes.
class EndToEndFixture : public UpdateFixture {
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
    // Outside the program folder (set for every process the test starts, see SetUp).
    QString logPath() const { return dir + "/standin.log"; }
    void SetUp() override {
        UpdateFixture::SetUp();
        qputenv("STANDIN_LOG", logPath().toUtf8());
    }
    QString recordedCode() const {
        return QString::fromLatin1(
            TIniFile(appPath("standin.INI")).ReadString("UPDATE", "UpdateCode", "<none>"));
    }

    // Starts the installed program under the tracer, which waits for every process of the
    // run (the program, the updater, the build it starts) to end. cutAt: every one of them
    // killed at once before that counted call; fillAt: the disk filled at that call; faults:
    // the tracer's --fail and --fail-call options (calls that fail without running).
    TracedRun traced(const QStringList& args = {}, qint64 cutAt = 0, qint64 fillAt = 0,
                     const QString& filler = {},
                     const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                     const QStringList& faults = {});
    // The program folder as a cut may leave it, before any restart: the program runnable and
    // byte for byte build 1's or build 2's; where old and new files are mixed, a journal that
    // can be read; the record naming the update only when build 2 is wholly in.
    void expectCutState(const std::string& where);
    // Build 2 wholly in, recorded, nothing left over.
    void expectBuild2Whole(const std::string& where);

    static constexpr QFile::Permissions kExec =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    QByteArray build1, build2;
};
