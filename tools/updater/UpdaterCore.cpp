/*
 * Carries out a staged update in the program's folder once the running tool has ended, and keeps a
 * small log file there. runUpdate takes the folder lock, either by adopting the handle the tool
 * passes or by acquiring it. It then makes sure the journal is this tool's hand-over, waits for
 * the tool's process to end, checks each staged file's SHA-256, swaps the files in and finishes
 * the journal. Any failure before the swap counts as complete rolls the journal back; when that
 * works, the old build is restarted with an outcome variable. On success the new start program
 * runs only if its hash matches plan.startSha256.
 */
#include "updater/UpdaterCore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <cerrno>

#include "platform/os/Files.h"
#include "platform/os/Process.h"
#include "platform/webupdate/DownloadHash.h"
#include "platform/webupdate/UpdateJournal.h"

namespace {

// The log is deleted when a new updater finds it larger than 256 KiB, so it grows past that size
// by at most one run's lines.
constexpr qint64 kMaxLogBytes = 256 * 1024;

// Starts the program when it is the build with this SHA-256; `outcome` tells it why it is
// started again instead of the new build (None: it is the new build).
bool startProgram(const QDir& dir, const UpdatePlan& plan, const QByteArray& expected,
                  UpdateOutcome outcome, const UpdaterLog& log) {
    // The hash check stops a file that is not the expected build from being started, for example
    // an old build's name that after the swap holds new contents.
    const QString program = dir.filePath(plan.startProgram);
    if (DownloadHash::ofFile(program) != expected) {
        log.line(
            QStringLiteral("not starting %1: its SHA-256 does not match").arg(plan.startProgram));
        return false;
    }
    os::StartRequest request{program,
                             QProcess::splitCommand(plan.startParams),
                             dir.absolutePath(),
                             -1,
                             {},
                             {kUpdateOutcomeVariable}};
    // The outcome variable is set only when the old build is started again; the new build gets no
    // value for it.
    if (outcome != UpdateOutcome::None)
        request.environment << QByteArray(kUpdateOutcomeVariable) + '=' + outcomeText(outcome);
    os::Status st;
    const qint64 pid = os::startDetached(request, &st);
    // A pid of 0 means the start failed, and st holds the reason.
    if (!pid) {
        log.line(QStringLiteral("cannot start %1: %2").arg(plan.startProgram, st.text()));
        return false;
    }
    log.line(QStringLiteral("started %1 (process %2)").arg(plan.startProgram).arg(pid));
    return true;
}

}  // namespace

UpdaterLog::UpdaterLog(const QString& appDir)
    : path_(QDir(appDir).filePath(QStringLiteral("notices-updater.log"))) {
    // size() is 0 for a missing file, so a first run removes nothing.
    if (QFileInfo(path_).size() > kMaxLogBytes)
        os::removeFile(path_);
}

void UpdaterLog::line(const QString& text) const {
    QFile file(path_);
    // Log failures are ignored, so an unwritable log never stops an update. The file is opened and
    // closed for each line, so every line written reaches disk even if the updater ends early.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return;
    file.write(QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8() + "  " + text.toUtf8() +
               '\n');
}

int runUpdate(const UpdatePlan& plan) {
    const QDir dir(QFileInfo(plan.appDir).absoluteFilePath());
    const QString appDir = dir.absolutePath();
    const UpdaterLog log(appDir);
    const updatejournal::Log note = [&log](const QString& text) { log.line(text); };
    // The tool hands its lock down, so nobody gets in between; run by hand, we take it.
    updatejournal::FolderLock lock;
    // A negative handle means none was handed down; EBADF then makes the code fall through to
    // acquire. A failed adopt also falls back to acquire, which waits up to plan.wait.
    os::Status locked =
        plan.lockHandle >= 0 ? lock.adopt(appDir, plan.lockHandle) : os::Status{EBADF};
    if (!locked.ok())
        locked = lock.acquire(appDir, plan.wait);
    if (!locked.ok()) {
        log.line(locked.busy()
                     ? QStringLiteral("stopped: another copy is at work in the folder")
                     : QStringLiteral("stopped: cannot lock the folder: %1").arg(locked.text()));
        return ExitStillRunning;
    }
    log.line(QStringLiteral("updater started for process %1 with %2 file(s)")
                 .arg(plan.tool.pid)
                 .arg(plan.files.size()));
    // The tool's hand-over journal names it. Anything else left there is undone first; run
    // without a tool's hand-over, we write our own.
    updatejournal::Journal handover;
    const updatejournal::Found found = updatejournal::load(appDir, handover);
    // Only a readable journal in the Handover state whose owner is exactly plan.tool is taken as
    // is. A missing, unreadable or foreign journal is replaced by our own, and anything other than
    // no journal at all is recovered first.
    if (found != updatejournal::Found::Readable ||
        handover.state != updatejournal::Journal::Handover || !(handover.owner == plan.tool)) {
        if (found != updatejournal::Found::None && !updatejournal::recover(appDir, note).ok()) {
            log.line(QStringLiteral("stopped: the earlier swap could not be rolled back"));
            return ExitSwapFailed;
        }
        const os::Status st = updatejournal::beginHandover(appDir, plan.tool);
        if (!st.ok()) {
            log.line(QStringLiteral("stopped: cannot write the journal: %1").arg(st.text()));
            return ExitSwapFailed;
        }
    }
    // Any outcome but a complete swap puts the old files back.
    auto undo = [&](const QString& why) {
        // undo returns whether the rollback succeeded, and the old build is restarted only then,
        // so it never starts on half-restored files.
        const bool restored = updatejournal::rollBack(appDir, note).ok();
        log.line(restored ? why + QStringLiteral("; everything is as it was")
                          : why + QStringLiteral("; some files could not be restored, the next "
                                                 "start tries again"));
        return restored;
    };

    if (!os::waitForEnd(plan.tool, plan.wait)) {
        undo(QStringLiteral("stopped: process %1 did not end within %2 ms")
                 .arg(plan.tool.pid)
                 .arg(plan.wait.count()));
        return ExitStillRunning;
    }
    log.line(QStringLiteral("process %1 has ended").arg(plan.tool.pid));

    // The build that was running, so it can be started again if the update is undone.
    const QByteArray oldStartHash = plan.startProgram.isEmpty()
                                        ? QByteArray()
                                        : DownloadHash::ofFile(dir.filePath(plan.startProgram));
    auto restartOld = [&](UpdateOutcome outcome) {
        // The lock is released on every path before any program is started.
        lock.release();
        if (!plan.startProgram.isEmpty() && !oldStartHash.isEmpty())
            startProgram(dir, plan, oldStartHash, outcome, log);
    };

    for (const StagedFile& f : plan.files) {
        const QString staged = dir.filePath(f.staged);
        if (!QFileInfo(staged).isFile() || DownloadHash::ofFile(staged) != f.sha256) {
            if (undo(QStringLiteral("stopped: %1 is missing or altered").arg(f.staged)))
                restartOld(UpdateOutcome::Failed);
            return ExitVerifyFailed;
        }
    }
    log.line(QStringLiteral("all staged files verified"));

    os::Status st = updatejournal::swapIn(appDir, os::currentProcess(), plan.files, note);
    if (st.ok())
        st = updatejournal::finish(appDir, note);
    // swapDone lets a swap whose files are all in place count as complete even when the finish
    // step failed, so it is not rolled back.
    const bool complete = st.ok() || updatejournal::swapDone(appDir);
    if (!complete) {
        if (undo(QStringLiteral("swap failed: %1").arg(st.text())))
            restartOld(st.diskFull() ? UpdateOutcome::DiskFull : UpdateOutcome::Failed);
        return ExitSwapFailed;
    }
    // Done: what could not be cleared yet goes at the next start.
    lock.release();
    if (plan.startProgram.isEmpty())
        return ExitOk;
    return startProgram(dir, plan, plan.startSha256, UpdateOutcome::None, log) ? ExitOk
                                                                               : ExitStartFailed;
}
