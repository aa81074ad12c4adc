// The end of an update run: the staged files go in through the swap journal, here or by the
// updater after a restart.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cerrno>

#include "platform/os/Files.h"
#include "platform/os/Process.h"
#include "platform/webupdate/DownloadHash.h"
#include "platform/webupdate/StagedUpdate.h"
#include "platform/webupdate/UpdatePlan.h"
#include "platform/webupdate/WebUpdate.h"
#include "platform/webupdate/WebUpdateNames.h"

namespace {

using webupdatenames::joinRel;

}  // namespace

void TWebUpdate::apply(const UpdateManifest& manifest) {
    bool allow = true;
    if (!manifest.replacesApp) {
        if (unpackFailed_)
            return;
        if (OnBeforeSwap)
            OnBeforeSwap(this, allow);
    } else if (OnAppRestart) {
        OnAppRestart(this, allow);
    }
    if (!allow || unpackFailed_)
        return;  // the run's end throws the stage away
    bool programChanges = false;
    const QList<StagedFile> files = staged_->changes(&programChanges);
    if (files.isEmpty())
        return;  // everything is in place already
    if (manifest.replacesApp && programChanges)
        restart(manifest, files);
    else
        swapHere(files);
}

void TWebUpdate::swapHere(const QList<StagedFile>& files) {
    QString why;
    const os::Status st = staged_->swapHere(files, [&why](const QString& line) { why = line; });
    if (!st.ok())
        writeFailed(st, QStringLiteral("the update could not be put in place (%1)").arg(why));
}

void TWebUpdate::restart(const UpdateManifest& manifest, const QList<StagedFile>& files) {
    const QDir dir(appDir());
    QString start = manifest.startApp;
    if (start.isEmpty() && !ExeName.isEmpty()) {
        const QString rel = dir.relativeFilePath(ExeName);
        if (!rel.startsWith(QLatin1String("..")))
            start = rel;
    }
    start.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // The program to start is run only with a known hash: the listed one when the update
    // carries it, otherwise that of the build installed now.
    QByteArray startHash;
    for (const UpdateFile& f : manifest.files)
        if (joinRel(f.targetDir, f.name).compare(start, Qt::CaseInsensitive) == 0)
            startHash = f.sha256;
    if (startHash.isEmpty() && !start.isEmpty())
        startHash = DownloadHash::ofFile(dir.filePath(start));

    UpdatePlan plan;
    plan.appDir = dir.absolutePath();
    plan.tool = os::currentProcess();
    plan.lockHandle = lock_.handle();
    plan.waitMs = UpdaterWaitMs;
    plan.files = files;
    for (const StagedFile& f : files) {
        // A program new to the folder goes in runnable; a replaced file keeps its old rights.
        if (f.target.compare(start, Qt::CaseInsensitive) != 0 ||
            os::pathInfo(dir.filePath(f.target)).exists)
            continue;
        const QString staged = dir.filePath(f.staged);
        const os::Status st = os::setMode(staged, os::pathInfo(staged).mode | 0111);
        if (!st.ok()) {
            writeFailed(st, QStringLiteral("cannot make %1 runnable").arg(f.target));
            return;
        }
    }
    if (!start.isEmpty() && !startHash.isEmpty()) {
        plan.startProgram = start;
        plan.startSha256 = startHash;
        plan.startParams = manifest.startParams;
    }
    const QString updater = !UpdaterPath.isEmpty()
                                ? UpdaterPath
                                : QDir(QCoreApplication::applicationDirPath())
                                      .filePath(QStringLiteral("notices-updater"));
    // From the hand-over journal on, the stage is the updater's; it shares our lock, so no
    // other copy of the program gets in between.
    const os::Status handed = staged_->beginHandover();
    if (!handed.ok()) {
        writeFailed(handed, QStringLiteral("cannot write the update journal"));
        return;
    }
    updaterArgs_ = formatUpdaterArgs(plan);
    status(wusRestarting, QStringLiteral("starting the updater"));
    os::Status started{ENOENT};
    if (QFileInfo(updater).isExecutable()) {
        updaterPid_ = os::startDetached(
            {updater, updaterArgs_, dir.absolutePath(), plan.lockHandle, {}, {}}, &started);
    }
    if (updaterPid_ > 0) {
        staged_->handedOver();
    } else {
        // Nothing was swapped: the stage and the hand-over go, and the update stays due.
        updaterPid_ = 0;
        staged_->discard();
        status(wusUpdaterFailed,
               QStringLiteral("cannot start the updater %1: %2").arg(updater, started.text()));
    }
    if (Terminate)
        Terminate();
}
