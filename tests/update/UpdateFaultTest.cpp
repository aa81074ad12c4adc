// The world outside the programs, with the real tool, updater and publisher: the order of
// the calls that make an update durable (recorded by strace), a full disk at each stage, a
// program folder that cannot be written, two starts at once, an update without program files.
#include <unistd.h>

#include <cerrno>

#include <QProcess>
#include <QRegularExpression>

#include "EndToEndFixture.h"
#include "update/UpdateText.h"

namespace {

const QString kDiskFullBox = QStringLiteral("box 업데이트 오류: ") + update::message::diskFull();

// Runs a system command; true when it succeeded.
bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(program, args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

class UpdateFaultTest : public EndToEndFixture {
protected:
    void TearDown() override {
        if (mounted)
            run("umount", {"-l", appDir});
        EndToEndFixture::TearDown();
    }
    void reset() {
        installBuild1();
        QFile::remove(appPath("standin.INI"));
        QFile::remove(logPath());
    }
    // Build 1 installed; build 2 brings only data files (in the cabinet).
    void publishDataOnly() {
        build1 = readFile(STANDIN_EXE);
        installBuild1();
        const QString build = dir + "/data-build";
        writeFile(build + "/notes/readme.txt", "notes of build 2");
        publish(build, 2, {}, "standin");
        server = startServer();
        addCode("FTP2", location());
    }
    // Starts the installed program under the tracer (which waits for every process of the
    // run), logging to "<name>.log"; with `holdAt`, held at that step until holdPath() exists.
    void startTraced(QProcess& p, const QString& name, const QString& holdAt = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("STANDIN_LOG", dir + "/" + name + ".log");
        if (!holdAt.isEmpty())
            env.insert("STANDIN_HOLD", holdAt + ":" + holdPath());
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(CUT_TRACE_EXE, {"--under", appDir, "--log", dir + "/" + name + ".trace", "--",
                                appPath("standin")});
    }
    QString holdPath() const { return dir + "/hold"; }
    // Waits until the held start has reached its step; false when it ended first.
    bool waitUntilHeld(QProcess& p) {
        while (!QFile::exists(holdPath() + ".reached")) {
            if (p.state() == QProcess::NotRunning || p.waitForFinished(20))
                return false;
        }
        return true;
    }
    // The boxes the program showed since the log was last cleared.
    QStringList boxes() const { return logLines(logPath()).filter(QRegularExpression("^box ")); }
    bool mounted = false;
};

// One system call of an strace -f -y record: the process, the call, its path arguments (a
// descriptor's path for the calls that take one).
struct Recorded {
    qint64 pid = 0;
    QString call;
    QStringList paths;
};

QList<Recorded> readStrace(const QString& file) {
    QList<Recorded> out;
    static const QRegularExpression line(R"(^(\d+)\s+(?:<\.\.\. )?(\w+)(?: resumed>)?\(?(.*)$)");
    static const QRegularExpression quoted(R"re("((?:[^"\\]|\\.)*)")re");
    static const QRegularExpression fdPath(R"(^\d+<([^>]*)>)");
    for (const QString& text : logLines(file)) {
        const QRegularExpressionMatch m = line.match(text);
        if (!m.hasMatch() || text.contains("resumed>"))
            continue;
        Recorded r{m.captured(1).toLongLong(), m.captured(2), {}};
        const QString args = m.captured(3);
        if (r.call == "write" || r.call == "pwrite64" || r.call == "fsync" ||
            r.call == "fdatasync") {
            r.paths << fdPath.match(args).captured(1);
        } else if (r.call == "openat") {
            if (!args.contains("O_CREAT"))
                continue;
            r.paths << quoted.match(args).captured(1);
        } else {
            for (auto it = quoted.globalMatch(args); it.hasNext();)
                r.paths << it.next().captured(1);
        }
        out << r;
    }
    return out;
}

// Every file that goes into the program folder (out of the stage, or the journal and the
// record's unfinished files) is written, flushed, renamed into place, and then its folder is
// flushed: recorded from outside with strace across the tool, the updater and the new build.
TEST_F(UpdateFaultTest, EveryFileGoesInWrittenFlushedRenamedAndItsFolderFlushed) {
    prepare("\nbuild 2\n");
    const QString record = dir + "/strace.txt";
    const QStringList strace{"-f",
                             "-y",
                             "-qq",
                             "-s",
                             "0",
                             "-o",
                             record,
                             "-e",
                             "trace=openat,write,pwrite64,fsync,fdatasync,rename,renameat,"
                             "renameat2,link,linkat",
                             appPath("standin")};
    ASSERT_TRUE(run("strace", strace));
    expectBuild2Whole("under strace");
    const QList<Recorded> calls = readStrace(record);
    const QString stage = updatejournal::stageFolder(appDir) + "/";
    auto renamed = [](const Recorded& r) {
        return r.call.startsWith("rename") && r.paths.size() == 2;
    };
    QStringList checked;
    for (qsizetype i = 0; i < calls.size(); ++i) {
        const Recorded& in = calls.at(i);
        if (!renamed(in) || !in.paths.at(1).startsWith(appDir + "/") ||
            in.paths.at(1).startsWith(stage) || in.paths.at(1).endsWith(".part"))
            continue;
        const QString target = in.paths.at(1);
        const std::string what = QDir(appDir).relativeFilePath(target).toStdString();
        checked << QDir(appDir).relativeFilePath(target);
        // Back along the renames and links to the name it was written under.
        QString name = in.paths.at(0);
        qsizetype at = i;
        for (qsizetype j = i - 1; j >= 0; --j) {
            const Recorded& c = calls.at(j);
            if ((renamed(c) || (c.call.startsWith("link") && c.paths.size() == 2)) &&
                c.paths.at(1) == name) {
                name = c.paths.at(0);
                at = j;
            }
            if (c.call == "openat" && c.paths.value(0) == name)
                break;
        }
        qsizetype lastWrite = -1, flush = -1;
        for (qsizetype j = at - 1;
             j >= 0 && !(calls.at(j).call == "openat" && calls.at(j).paths.value(0) == name); --j) {
            const Recorded& c = calls.at(j);
            if ((c.call == "fsync" || c.call == "fdatasync") && c.paths.value(0) == name &&
                flush < 0)
                flush = j;
            if (c.call.startsWith("write") || c.call.startsWith("pwrite"))
                if (c.paths.value(0) == name && lastWrite < 0)
                    lastWrite = j;
        }
        EXPECT_GE(lastWrite, 0) << what << ": never written (as " << name.toStdString() << ")";
        EXPECT_GT(flush, lastWrite) << what << ": not flushed after its last write";
        // Its folder flushed by the same process after the rename, before its next one.
        bool folderFlushed = false;
        const QString folder = QFileInfo(target).absolutePath();
        for (qsizetype j = i + 1; j < calls.size(); ++j) {
            const Recorded& c = calls.at(j);
            if (c.pid != in.pid)
                continue;
            if (c.call == "fsync" && c.paths.value(0) == folder) {
                folderFlushed = true;
                break;
            }
            if (renamed(c) || c.call.startsWith("link"))
                break;
        }
        EXPECT_TRUE(folderFlushed) << what << ": its folder is not flushed after the rename";
    }
    checked.removeDuplicates();
    checked.sort();
    EXPECT_EQ(checked,
              QStringList({"Data/notes/readme.txt", "notes/readme.txt", "notices-update.journal",
                           "standin", "standin.INI", "standin.build"}));
}

// A small disk as the program folder, filled at one step of the update: the start says the
// disk is full, build 1 stays whole and unrecorded; the next start (still full) leaves no
// journal, backup or unfinished file; with room again the update completes.
TEST_F(UpdateFaultTest, FullDiskAtEachStageNamesItKeepsBuild1AndCompletesWithRoom) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small tmpfs as the program folder";
    QDir().mkpath(appDir);
    // Room for build 1, the updater and a staged build 2, and a little more.
    const qint64 room =
        2 * QFileInfo(STANDIN_EXE).size() + QFileInfo(UPDATER_EXE).size() + (16 << 20);
    ASSERT_TRUE(
        run("mount", {"-t", "tmpfs", "-o", QStringLiteral("size=%1").arg(room), "tmpfs", appDir}));
    mounted = true;
    prepare("\nbuild 2\n");
    reset();
    const TracedRun whole = traced();
    expectBuild2Whole("with room");
    // The first call of each stage, from the run with room.
    auto first = [&](const QString& pattern, int nth = 1) -> qint64 {
        const QRegularExpression re(pattern);
        for (const QString& line : whole.calls)
            if (re.match(line).hasMatch() && --nth == 0)
                return line.section(' ', 0, 0).toLongLong();
        return 0;
    };
    const struct Stage {
        const char* name;
        qint64 at;
    } stages[] = {
        {"download", first(R"( openat .*/recv/standin\.[0-9a-f]+\.part$)")},
        {"unpack", first(R"( openat .*\.cab-[0-9a-f]+\.tmp$)")},
        {"hand-over", first(R"( openat .*/notices-update\.journal\.[0-9a-f]+\.part$)", 1)},
        {"updater's swap", first(R"( openat .*/notices-update\.journal\.[0-9a-f]+\.part$)", 2)},
        {"updater's done", first(R"( openat .*/notices-update\.journal\.[0-9a-f]+\.part$)", 3)},
    };
    const QString filler = appPath("filler");
    for (const Stage& s : stages) {
        SCOPED_TRACE(s.name);
        ASSERT_GT(s.at, 0) << lines(whole.calls);
        reset();
        traced({}, 0, s.at, filler);
        EXPECT_TRUE(boxes().contains(kDiskFullBox)) << lines(logLines(logPath()));
        EXPECT_EQ(boxes().filter(kDiskFullBox).size(), boxes().size()) << lines(boxes());
        EXPECT_FALSE(expectOneWholeBuild(s.name + std::string(": filled")));

        QFile::remove(logPath());
        traced();
        EXPECT_FALSE(expectOneWholeBuild(s.name + std::string(": the next start, still full")));
        expectNoUpdateLeftovers(appDir, s.name + std::string(": the next start, still full"));
        EXPECT_TRUE(boxes().contains(kDiskFullBox)) << lines(logLines(logPath()));

        ASSERT_TRUE(QFile::remove(filler));
        traced();
        expectBuild2Whole(s.name + std::string(": with room again"));
    }
}

// A program folder mounted read-only: the start says the folder cannot be written and
// build 1 opens.
TEST_F(UpdateFaultTest, ReadOnlyProgramFolderSaysSoAndBuild1Starts) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a read-only bind mount of the program folder";
    prepare("\nbuild 2\n");
    reset();
    writeFile(appPath("standin.INI"), "[UPDATE]\r\nUpdateCode=\r\n");
    ASSERT_TRUE(run("mount", {"--bind", appDir, appDir}));
    mounted = true;
    ASSERT_TRUE(run("mount", {"-o", "remount,bind,ro", appDir}));
    const QStringList logged = start();
    EXPECT_EQ(
        lines(logged),
        lines({"start build=1 args=", "box 업데이트 오류: " + update::message::folderNotWritable(),
               "pass over, end request pending=0", "main window shown", "end"}));
    EXPECT_EQ(readFile(appPath("standin")), build1);
    EXPECT_EQ(recordedCode(), "");
}

// Two starts on one folder, the first held while it downloads (holding the folder): the
// second says at once that it skips the update, and opens; the first updates (build 2 whole,
// fetched once).
TEST_F(UpdateFaultTest, TwoStartsAtOnceOneUpdatesTheOtherSaysItSkipped) {
    prepare("\nbuild 2\n");
    reset();
    QProcess a, b;
    startTraced(a, "a", "download");
    ASSERT_TRUE(waitUntilHeld(a));
    startTraced(b, "b");
    ASSERT_TRUE(b.waitForFinished(240000));
    writeFile(holdPath(), "go");
    ASSERT_TRUE(a.waitForFinished(240000));
    const QString skipped =
        "box 업데이트 확인: " + update::message::updateUnderWay().replace("\r\n", "|");
    const QStringList logA = logLines(dir + "/a.log"), logB = logLines(dir + "/b.log");
    EXPECT_FALSE(logA.contains(skipped)) << lines(logA);
    EXPECT_EQ(lines(logB.mid(0, 5)),
              lines({"start build=1 args=", skipped, "pass over, end request pending=0",
                     "main window shown", "end"}));
    expectBuild2Whole("after both");
    EXPECT_EQ(server->commands().count("RETR standin"), 1);
    // Build 1's check and build 2's: the other copy never listed the folder.
    EXPECT_EQ(server->commands().filter("NLST").size(), 2);
}

// A start that only checks holds nothing: a second start meanwhile is not told an update is
// under way; it updates as if alone, and the first, let go, finds build 2 recorded.
TEST_F(UpdateFaultTest, ASecondStartWhileTheFirstOnlyChecksIsNotToldItIsUnderWay) {
    prepare("\nbuild 2\n");
    reset();
    QProcess a, b;
    startTraced(a, "a", "check");
    ASSERT_TRUE(waitUntilHeld(a));
    startTraced(b, "b");
    ASSERT_TRUE(b.waitForFinished(240000));
    const QStringList logB = logLines(dir + "/b.log");
    EXPECT_TRUE(logB.filter(QRegularExpression("^box ")).isEmpty()) << lines(logB);
    expectBuild2Whole("after the second start");
    writeFile(holdPath(), "go");
    ASSERT_TRUE(a.waitForFinished(240000));
    const QStringList logA = logLines(dir + "/a.log");
    EXPECT_TRUE(logA.filter(QRegularExpression("^box ")).isEmpty()) << lines(logA);
    expectBuild2Whole("after both");
    EXPECT_EQ(server->commands().count("RETR standin"), 1);
}

// A program folder without hard links (vfat, exFAT, some network folders: link fails with
// EPERM; a name on another device: EXDEV): the old files are kept as copies, the update
// completes and nothing is said.
TEST_F(UpdateFaultTest, WithoutHardLinksTheOldFilesAreCopiedAndTheUpdateCompletes) {
    prepare("\nbuild 2\n");
    const struct {
        const char* name;
        int error;
    } cases[] = {{"EPERM", EPERM}, {"EXDEV", EXDEV}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        const QString error = QString::number(c.error);
        const TracedRun run =
            traced({}, 0, 0, {}, QProcessEnvironment::systemEnvironment(),
                   {"--fail-call", "link", error, "--fail-call", "linkat", error});
        EXPECT_FALSE(run.failed.isEmpty()) << "no link was tried: " << lines(run.calls);
        expectBuild2Whole(c.name);
        EXPECT_TRUE(boxes().isEmpty()) << lines(boxes());
    }
}

// The swap the tool does itself (an update without program files), with one of its file calls
// failing, each in turn: the folder holds the old files or all the new ones and the record
// says which; the next start leaves the update whole and nothing of it behind.
TEST_F(UpdateFaultTest, AFailedCallInTheToolsOwnSwapLeavesOldOrNewWholeAndTheRecordAgrees) {
    publishDataOnly();
    reset();
    const TracedRun whole = traced();
    // The swap starts with the journal's first write (the start's clearing-up before it only
    // removes).
    qint64 first = 0;
    for (const QString& line : whole.calls) {
        if (line.section(' ', 2, 2) == "openat" &&
            line.section(' ', 3).contains("/notices-update.journal")) {
            first = line.section(' ', 0, 0).toLongLong();
            break;
        }
    }
    ASSERT_GT(first, 0) << lines(whole.calls);
    ASSERT_GT(whole.total, first);
    for (qint64 n = first; n <= whole.total; ++n) {
        reset();
        const TracedRun run = traced({}, 0, 0, {}, QProcessEnvironment::systemEnvironment(),
                                     {"--fail", QString::number(n), QString::number(EIO)});
        ASSERT_EQ(run.failed.size(), 1) << n;
        const std::string at = "failed " + run.failed.first().toStdString();
        const QByteArray notes = readFile(appPath("notes/readme.txt"));
        const bool isNew = notes == "notes of build 2";
        EXPECT_TRUE(isNew || notes == "<missing>") << at;
        EXPECT_EQ(readFile(appPath("Data/notes/readme.txt")), notes) << at;
        EXPECT_EQ(readFile(appPath("standin")), build1) << at;
        if (isNew) {
            EXPECT_TRUE(recordedCode().endsWith(" STANDIN.CAB")) << at << ": new files, old record";
        } else {
            EXPECT_EQ(recordedCode(), "") << at << ": old files, new record";
        }
        traced();
        EXPECT_EQ(readFile(appPath("notes/readme.txt")), "notes of build 2") << at;
        EXPECT_EQ(readFile(appPath("Data/notes/readme.txt")), "notes of build 2") << at;
        EXPECT_TRUE(recordedCode().endsWith(" STANDIN.CAB")) << at;
        expectNoUpdateLeftovers(appDir, at + ", then one start");
        if (HasFailure())
            break;
    }
}

// An update without program files (everything in the cabinet) is recorded once its files are
// in, so the next starts find nothing due and fetch nothing.
TEST_F(UpdateFaultTest, DataOnlyUpdateIsFetchedOnceAndRecorded) {
    publishDataOnly();
    for (int round = 0; round < 3; ++round) {
        EXPECT_TRUE(start().contains("pass over, end request pending=0")) << round;
        EXPECT_TRUE(recordedCode().endsWith(" STANDIN.CAB")) << round;
        EXPECT_EQ(readFile(appPath("notes/readme.txt")), "notes of build 2") << round;
        EXPECT_EQ(readFile(appPath("Data/notes/readme.txt")), "notes of build 2") << round;
        EXPECT_EQ(readFile(appPath("standin")), build1) << round;
        expectNoUpdateLeftovers(appDir, "round " + std::to_string(round));
    }
    EXPECT_EQ(server->commands().count("RETR standin.CAB"), 1);
    EXPECT_EQ(server->commands().count("RETR standin.UPI"), 1);
}

}  // namespace
