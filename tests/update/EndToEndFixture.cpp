#include "EndToEndFixture.h"

#include <QDir>
#include <QProcess>

#include "platform/os/Process.h"
#include "platform/webupdate/UpdateJournal.h"

// A missing file gives an empty list; blank lines are dropped, so a trailing newline adds no
// entry.
QStringList logLines(const QString& path) {
    if (!QFile::exists(path))
        return {};
    return QString::fromUtf8(readFile(path)).split('\n', Qt::SkipEmptyParts);
}

std::string lines(const QStringList& list) {
    return list.join('\n').toStdString();
}

bool waitForExit(qint64 pid, int safetyMs) {
    // Only the pid is passed; the other identity fields are left zero and empty.
    return os::waitForEnd({pid, 0, QString()}, std::chrono::milliseconds(safetyMs));
}

TracedRun EndToEndFixture::traced(const QStringList& args, qint64 cutAt, qint64 fillAt,
                                  const QString& filler, const QProcessEnvironment& env,
                                  const QStringList& faults) {
    const QString log = dir + "/trace.log";
    QStringList traceArgs{"--under", appDir, "--log", log};
    // A value of zero or less leaves the option out, so the run is neither cut nor filled.
    if (cutAt > 0)
        traceArgs << "--cut" << QString::number(cutAt);
    if (fillAt > 0)
        traceArgs << "--fill" << QString::number(fillAt) << filler;
    traceArgs << faults;
    traceArgs << "--" << appPath("standin") << args;
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(CUT_TRACE_EXE, traceArgs);
    EXPECT_TRUE(p.waitForFinished(240000));
    EXPECT_EQ(p.exitCode(), 0);
    TracedRun run;
    for (const QString& line : logLines(log)) {
        if (line.startsWith("cut ")) {
            // For "cut 57 1234 rename a b", cutAt is 57 and cutCall is "57 1234 rename a b".
            run.cutAt = line.section(' ', 1, 1).toLongLong();
            run.cutCall = line.mid(4);
        } else if (line.startsWith("failed ")) {
            // A failed call is still a counted call, so it goes into calls as well.
            run.failed << line.mid(7);
            run.calls << line.mid(7);
        } else if (line.startsWith("done ")) {
            run.total = line.mid(5).toLongLong();
        } else if (!line.startsWith("filled ")) {
            run.calls << line;
        }
    }
    return run;
}

void EndToEndFixture::expectCutState(const std::string& where) {
    const QByteArray program = readFile(appPath("standin"));
    EXPECT_TRUE(program == build1 || program == build2) << where << ": neither build's program";
    EXPECT_TRUE(QFileInfo(appPath("standin")).isExecutable()) << where;
    const QByteArray build = readFile(appPath("standin.build"));
    EXPECT_TRUE(build == "1\n" || build == "2\n") << where;
    const QByteArray notes = readFile(appPath("Data/notes/readme.txt"));
    // all2 needs build 2 in every file, both notes paths included; all1 needs build 1 with both
    // notes files reading as "<missing>".
    const bool all2 = program == build2 && build == "2\n" && notes == "notes of build 2" &&
                      readFile(appPath("notes/readme.txt")) == "notes of build 2";
    const bool all1 = program == build1 && build == "1\n" && notes == "<missing>" &&
                      readFile(appPath("notes/readme.txt")) == "<missing>";
    // Old and new files may be mixed only while a readable journal exists.
    if (!all1 && !all2) {
        updatejournal::Journal journal;
        EXPECT_EQ(updatejournal::load(appDir, journal), updatejournal::Found::Readable)
            << where << ": old and new files mixed without a readable journal";
    }
    // The record may name the update only once all of build 2 is in.
    if (recordedCode().endsWith(" STANDIN.CAB")) {
        EXPECT_TRUE(all2) << where << ": the record names the update before build 2 is in";
    }
}

void EndToEndFixture::expectBuild2Whole(const std::string& where) {
    EXPECT_EQ(readFile(appPath("standin")), build2) << where;
    EXPECT_TRUE(QFileInfo(appPath("standin")).isExecutable()) << where;
    EXPECT_EQ(readFile(appPath("standin.build")), "2\n") << where;
    EXPECT_EQ(readFile(appPath("Data/notes/readme.txt")), "notes of build 2") << where;
    EXPECT_TRUE(recordedCode().endsWith(" STANDIN.CAB")) << where;
    expectNoUpdateLeftovers(appDir, where);
}
