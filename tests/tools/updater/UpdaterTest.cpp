#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include "platform/os/Process.h"
#include "platform/webupdate/UpdateJournal.h"
#include "support/TestApp.h"
#include "support/TestFiles.h"
#include "updater/UpdaterCore.h"

namespace {

QByteArray sha(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

// Waits for the probe's record; the updater starts it detached.
QByteArray waitForProbe(const QString& dir, int ms = 10000) {
    const QString path = QDir(dir).filePath("probe-args.txt");
    QDeadlineTimer deadline(ms);
    while (!QFile::exists(path) && !deadline.hasExpired())
        QThread::msleep(20);
    return readFile(path);
}

// An application folder with build 1 of the probe and the staged files of build 2.
class UpdaterTest : public testing::Test {
protected:
    void SetUp() override {
        dir = makeTempDir("updater");
        probe = readFile(PROBE_EXE);
        ASSERT_FALSE(probe.isEmpty());
        // Build 2 is the same program with bytes appended, so its hash differs.
        probe2 = probe + QByteArray("\nbuild 2\n");
        writeFile(path("app"), probe);
        QFile::setPermissions(
            path("app"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup);
        writeFile(path("version.txt"), "1\n");
        writeFile(path("Data/old.txt"), "old data");

        writeFile(path(".notices-update/tree/app"), probe2);
        writeFile(path(".notices-update/tree/version.txt"), "2\n");
        writeFile(path(".notices-update/tree/Data/new.txt"), "new data");
        plan.appDir = dir;
        plan.files = {{".notices-update/tree/app", "app", sha(probe2)},
                      {".notices-update/tree/version.txt", "version.txt", sha("2\n")},
                      {".notices-update/tree/Data/new.txt", "Data/new.txt", sha("new data")}};
        plan.startProgram = "app";
        plan.startSha256 = sha(probe2);
        plan.startParams = "--after-update \"two words\"";
    }
    void TearDown() override {
        if (sleeper.state() != QProcess::NotRunning) {
            sleeper.kill();
            sleeper.waitForFinished();
        }
    }

    QString path(const QString& rel) const { return QDir(dir).filePath(rel); }

    // Starts a stand-in for the tool that lives `ms` milliseconds.
    void startTool(int ms) {
        sleeper.start("sleep", {QString::number(ms / 1000.0)});
        ASSERT_TRUE(sleeper.waitForStarted());
        plan.tool = os::identityOf(sleeper.processId());
        // A tool of 0 ms may be gone already: named all the same, and not running.
        if (plan.tool.isNull())
            plan.tool = {sleeper.processId(), 1, QStringLiteral("a boot that is over")};
    }

    // The updater after a tool that has ended, with nothing of its own to swap or start: what
    // it does is mend what an earlier one left.
    int runUpdaterWithNothingToSwap() {
        startTool(0);
        sleeper.waitForFinished();
        plan.files.clear();
        plan.startProgram.clear();
        return runUpdater(formatUpdaterArgs(plan));
    }

    int runUpdater(const QStringList& args, int ms = 30000) {
        QProcess p;
        p.start(UPDATER_EXE, args);
        EXPECT_TRUE(p.waitForFinished(ms));
        return p.exitCode();
    }

    void expectBuild1InPlace() {
        EXPECT_EQ(readFile(path("app")), probe);
        EXPECT_EQ(readFile(path("version.txt")), "1\n");
        EXPECT_FALSE(QFile::exists(path("Data/new.txt")));
        EXPECT_EQ(readFile(path("Data/old.txt")), "old data");
        EXPECT_FALSE(QFile::exists(path("app.notices-old")));
        EXPECT_FALSE(QFile::exists(updatejournal::journalPath(dir)));
        EXPECT_FALSE(QFile::exists(path(".notices-update"))) << "the stage is cleared";
    }

    QString dir;
    QByteArray probe, probe2;
    UpdatePlan plan;
    QProcess sleeper;
};

TEST_F(UpdaterTest, WaitsForTheToolThenSwapsAndRestartsWithParameters) {
    startTool(1200);
    const os::ProcessIdentity tool = plan.tool;
    ASSERT_TRUE(os::isRunning(tool));
    EXPECT_EQ(runUpdater(formatUpdaterArgs(plan)), ExitOk);
    EXPECT_FALSE(os::isRunning(tool)) << "the updater must wait for the tool to end";

    EXPECT_EQ(waitForProbe(dir), "version=2\n--after-update\ntwo words\n");
    EXPECT_EQ(readFile(path("app")), probe2);
    EXPECT_TRUE(QFileInfo(path("app")).isExecutable());
    EXPECT_EQ(readFile(path("Data/new.txt")), "new data");
    EXPECT_EQ(readFile(path("Data/old.txt")), "old data");
    for (const char* leftover : {".notices-update", "app.notices-old", "version.txt.notices-old"})
        EXPECT_FALSE(QFile::exists(path(leftover))) << leftover;
    EXPECT_FALSE(QFile::exists(updatejournal::journalPath(dir)));
    const QString log = readFile(path("notices-updater.log"));
    EXPECT_TRUE(log.contains("has ended")) << log.toStdString();
    EXPECT_LT(log.indexOf("has ended"), log.indexOf("replaced")) << "nothing swapped before";
    EXPECT_TRUE(log.contains("swap complete")) << log.toStdString();
    EXPECT_TRUE(log.contains("started app")) << log.toStdString();
}

TEST_F(UpdaterTest, FailureMidSwapLeavesEveryOriginalAndRestartsTheOldBuild) {
    // The second target cannot be replaced: a folder with content sits at its name.
    QFile::remove(path("version.txt"));
    writeFile(path("version.txt/keep"), "x");
    startTool(0);
    sleeper.waitForFinished();
    EXPECT_EQ(runUpdater(formatUpdaterArgs(plan)), ExitSwapFailed);
    EXPECT_EQ(readFile(path("app")), probe);
    EXPECT_TRUE(QFileInfo(path("app")).isExecutable());
    EXPECT_EQ(readFile(path("version.txt/keep")), "x");
    EXPECT_FALSE(QFile::exists(path("Data/new.txt")));
    EXPECT_FALSE(QFile::exists(path("app.notices-old")));
    EXPECT_FALSE(QFile::exists(updatejournal::journalPath(dir)));
    EXPECT_TRUE(readFile(path("notices-updater.log")).contains("everything is as it was"));
    // The old build is started again so the user is not left without the tool.
    EXPECT_TRUE(waitForProbe(dir).startsWith("version=\n--after-update"));
}

TEST_F(UpdaterTest, RefusesAlteredStagedFileAndChangesNothing) {
    writeFile(path(".notices-update/tree/version.txt"), "3\n");
    startTool(0);
    sleeper.waitForFinished();
    EXPECT_EQ(runUpdater(formatUpdaterArgs(plan)), ExitVerifyFailed);
    expectBuild1InPlace();
    EXPECT_TRUE(readFile(path("notices-updater.log")).contains("missing or altered"));
    EXPECT_EQ(waitForProbe(dir), "version=1\n--after-update\ntwo words\n");
}

// The record's next version is one of the staged files, swapped in last: when the updater
// does not get the new build in, the record is untouched.
TEST_F(UpdaterTest, GivesUpWhenTheToolDoesNotEndAndTheRecordStays) {
    startTool(30000);
    plan.wait = std::chrono::milliseconds(300);
    writeFile(path("app.INI"), "[UPDATE]\r\nUpdateCode=OLD LINE\r\n");
    writeFile(path(".notices-update/next/app.INI"), "[UPDATE]\r\nUpdateCode=NEW LINE\r\n");
    plan.files.append(
        {".notices-update/next/app.INI", "app.INI", sha("[UPDATE]\r\nUpdateCode=NEW LINE\r\n")});
    ASSERT_TRUE(updatejournal::beginHandover(dir, plan.tool).ok());
    EXPECT_EQ(runUpdater(formatUpdaterArgs(plan)), ExitStillRunning);
    expectBuild1InPlace();
    EXPECT_EQ(readFile(path("app.INI")), "[UPDATE]\r\nUpdateCode=OLD LINE\r\n");
    EXPECT_TRUE(readFile(path("notices-updater.log")).contains("did not end within 300 ms"));
    EXPECT_FALSE(QFile::exists(path("probe-args.txt")));
}

TEST_F(UpdaterTest, RollsBackAnUnfinishedSwapFirst) {
    // A power cut after the first file was swapped and the second backed up.
    writeFile(path("app.notices-old"), probe);
    writeFile(path("app"), probe2);
    QFile::copy(path("version.txt"), path("version.txt.notices-old"));
    writeFile(path("Data/new.txt"), "new data");
    QFile::remove(path(".notices-update/tree/app"));
    QFile::remove(path(".notices-update/tree/Data/new.txt"));
    updatejournal::Journal cut;
    cut.state = updatejournal::Journal::Swapping;
    cut.entries = {{"Data/new.txt", "Data/new.txt.notices-old", false,
                    ".notices-update/tree/Data/new.txt", sha("new data")},
                   {"app", "app.notices-old", true, ".notices-update/tree/app", sha(probe2)},
                   {"version.txt", "version.txt.notices-old", true,
                    ".notices-update/tree/version.txt", sha("2\n")}};
    ASSERT_TRUE(updatejournal::save(dir, cut).ok());

    EXPECT_EQ(runUpdaterWithNothingToSwap(), ExitOk);
    expectBuild1InPlace();
    EXPECT_FALSE(QFile::exists(updatejournal::journalPath(dir)));
    EXPECT_TRUE(readFile(path("notices-updater.log")).contains("undoing an update"));
}

// The journal of the updater before this one has its own name and format: a swap it left
// half done is undone too, and its staged files beside the targets go.
TEST_F(UpdaterTest, TheEarlierUpdatersJournalIsUndone) {
    writeFile(path("app.notices-old"), probe);
    writeFile(path("app"), probe2);
    writeFile(path("version.txt.notices-new"), "2\n");
    writeFile(path("Data/new.txt"), "new data");
    writeFile(path("notices-updater.journal"),
              "notices-updater-journal 1\nstate\tswapping\nentry\tData/new.txt\t"
              "Data/new.txt.notices-old\t0\nentry\tapp\tapp.notices-old\t1\nentry\tversion.txt\t"
              "version.txt.notices-old\t1\n");
    EXPECT_EQ(runUpdaterWithNothingToSwap(), ExitOk);
    expectBuild1InPlace();
    EXPECT_FALSE(QFile::exists(path("notices-updater.journal")));
    EXPECT_FALSE(QFile::exists(path("version.txt.notices-new")));
}

// A new file is in and its backup is gone (what a lost "done" used to leave): nothing proves
// what was there before, so nothing is guessed: the journal and the files stay as they are.
TEST_F(UpdaterTest, RollbackNeverTakesANewFileForTheOldOne) {
    writeFile(path("app"), probe2);
    updatejournal::Journal cut;
    cut.state = updatejournal::Journal::Swapping;
    cut.entries = {{"app", "app.notices-old", true, ".notices-update/tree/app", sha(probe2)}};
    ASSERT_TRUE(updatejournal::save(dir, cut).ok());
    EXPECT_FALSE(updatejournal::rollBack(dir, [](const QString&) {}).ok());
    EXPECT_EQ(readFile(path("app")), probe2);
    EXPECT_TRUE(QFile::exists(updatejournal::journalPath(dir)));
}

TEST(UpdaterArgs, FormatThenParseGivesThePlanBack) {
    const QString dir = makeTempDir("updater-args 공지 --x");
    UpdatePlan plan;
    plan.appDir = dir;
    plan.tool = {4242, 987654321, "9dcab599-66fd-4655-9020-ee0eb826c93f"};
    plan.lockHandle = 7;
    plan.wait = std::chrono::milliseconds(1234);
    plan.files = {{".notices-update/tree/공지 사항.exe", "공지 사항.exe", sha("a")},
                  {".notices-update/tree/--file", "sub dir/--file", sha("b")},
                  {".notices-update/next/공지.INI", "공지.INI", sha("c")}};
    plan.startProgram = "공지 사항.exe";
    plan.startSha256 = sha("a");
    for (const QString& params : {QString(""), QString("--after-update \"two words\""),
                                  QString("--"), QString("NOTUPDATE --app-dir /etc 공지")}) {
        plan.startParams = params;
        QString error;
        const std::optional<UpdatePlan> back = parseUpdaterArgs(formatUpdaterArgs(plan), error);
        ASSERT_TRUE(back.has_value()) << error.toStdString();
        EXPECT_TRUE(*back == plan) << params.toStdString();
    }
}

TEST(UpdaterArgs, RefusesPathsOutsideTheFolderAndBadHashes) {
    const QString dir = makeTempDir("updater-args");
    const QString hash(64, QLatin1Char('a'));
    struct Case {
        QStringList extra;
        bool ok;
    } cases[] = {
        {{"--file", "a.new", "a", hash}, true},
        {{"--file", "a.new", "sub/a", hash}, true},
        {{"--file", "a.new", "../a", hash}, false},
        {{"--file", "a.new", "/etc/passwd", hash}, false},
        {{"--file", "a.new", "C:\\x", hash}, false},
        {{"--file", "a.new", "sub\\..\\..\\a", hash}, false},
        {{"--file", "../a.new", "a", hash}, false},
        {{"--file", "a.new", "a", "abc"}, false},
        {{"--file", "a.new", "a", hash, "--file", "b.new", "A", hash}, false},
        {{"--start", "app"}, false},
        {{"--start", "../app", "--start-sha256", hash}, false},
        {{"--start", "app", "--start-sha256", hash}, true},
        {{"--bogus"}, false},
    };
    for (const Case& c : cases) {
        QString error;
        const QStringList args = QStringList{"--app-dir", dir, "--pid", "1"} + c.extra;
        EXPECT_EQ(parseUpdaterArgs(args, error).has_value(), c.ok)
            << c.extra.join(' ').toStdString() << " " << error.toStdString();
    }
}

}  // namespace
