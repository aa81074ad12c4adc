#include "platform/webupdate/StagedUpdate.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <cerrno>

#include "platform/os/Files.h"
#include "platform/os/Process.h"
#include "platform/webupdate/CABFile.h"
#include "platform/webupdate/ControlFile.h"
#include "platform/webupdate/DownloadHash.h"
#include "platform/webupdate/WebUpdateNames.h"

namespace {

using webupdatenames::joinRel;

// True when both files hold the same bytes.
bool sameContent(const QString& a, const QString& b) {
    QFile fa(a), fb(b);
    if (fa.size() != fb.size() || !fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly))
        return false;
    constexpr qint64 kChunk = 1 << 20;
    while (!fa.atEnd()) {
        if (fa.read(kChunk) != fb.read(kChunk))
            return false;
    }
    return true;
}

// The same file under a second name in a folder of its own.
os::Status linkOrCopy(const QString& from, const QString& to) {
    os::Status st = os::makeFolders(QFileInfo(to).absolutePath());
    if (st.ok())
        st = os::removeFile(to);
    return st.ok() ? os::linkOrCopy(from, to) : st;
}

// The relative path of `path` when it lies inside `appDir`; empty otherwise.
QString insideRel(const QString& appDir, const QString& path) {
    const QString rel = QDir(appDir).relativeFilePath(QDir::cleanPath(QDir(path).absolutePath()));
    if (rel.startsWith(QLatin1String("..")) || QDir::isAbsolutePath(rel))
        return QString();
    return rel;
}

}  // namespace

StagedUpdate::StagedUpdate(QString appDir) : appDir_(std::move(appDir)) {}

StagedUpdate::~StagedUpdate() {
    if (!kept_)
        discard();
}

std::unique_ptr<StagedUpdate> StagedUpdate::open(const QString& appDir, os::Status* status) {
    std::unique_ptr<StagedUpdate> staged(new StagedUpdate(QDir(appDir).absolutePath()));
    // Whatever else sits at the stage's name (a link someone planted) goes, not what it
    // points at.
    os::Status st = os::removeTree(staged->stage());
    if (st.ok())
        st = os::makeFolder(staged->stage(), 0700);
    if (st.ok())
        st = os::makeFolder(staged->receiveFolder(), 0700);
    if (status)
        *status = st;
    if (!st.ok()) {
        staged->kept_ = true;  // nothing of ours to throw away
        os::removeTree(staged->stage());
        return nullptr;
    }
    return staged;
}

QString StagedUpdate::stage() const {
    return updatejournal::stageFolder(appDir_);
}

QString StagedUpdate::receiveFolder() const {
    return QDir(stage()).filePath(QStringLiteral("recv"));
}

os::Status StagedUpdate::placeReceived(const QString& received, const QString& rel,
                                       QString* placedPath) {
    const QString place = QDir(stage()).filePath(QStringLiteral("tree/") + rel);
    os::Status st = os::makeFolders(QFileInfo(place).absolutePath());
    if (st.ok())
        st = os::renamePath(received, place);
    if (!st.ok())
        return st;
    *placedPath = place;
    return {};
}

void StagedUpdate::planPlaced(const QString& placedPath, const QString& rel, bool appFile,
                              const QByteArray& sha256) {
    if (QFileInfo::exists(placedPath))
        plan_.append({QDir(appDir_).relativeFilePath(placedPath), rel, appFile, sha256});
}

void StagedUpdate::setHandlerFile(int fileIdx) {
    handlerFileIdx_ = fileIdx;
    if (fileIdx)
        handlerFolder_.clear();
}

QString StagedUpdate::folderFor(const QString& folder) {
    if (handlerFileIdx_ == 0)
        return folder;
    const QString rel = insideRel(appDir_, folder);
    if (rel.isEmpty())
        return folder;
    // Something that is not a folder in the way stops the files here as it would there.
    QString probe = appDir_;
    if (rel != QLatin1String(".")) {
        for (const QString& part : rel.split(QLatin1Char('/'))) {
            probe += QLatin1Char('/') + part;
            const os::PathInfo info = os::pathInfo(probe);
            if (info.link || (info.exists && !info.folder))
                return QString();
        }
    }
    handlerFolder_ = QDir(stage()).filePath(QStringLiteral("handler%1").arg(handlerFileIdx_));
    if (rel != QLatin1String("."))
        handlerFolder_ += QLatin1Char('/') + rel;
    return handlerFolder_;
}

QString StagedUpdate::pathFor(const QString& file, os::Status* status) {
    if (status)
        *status = {};
    const QString rel = insideRel(appDir_, file);
    if (rel.isEmpty() || rel == QLatin1String("."))
        return file;
    const QString staged = QDir(stage()).filePath(QStringLiteral("next/") + rel);
    for (const Planned& p : extras_)
        if (p.target == rel)
            return staged;
    os::Status st = os::makeFolders(QFileInfo(staged).absolutePath(), 0700);
    if (st.ok() && os::pathInfo(file).regular)
        st = os::copyFileDurably(file, staged);
    if (status)
        *status = st;
    if (!st.ok())
        return QString();
    extras_.append({QDir(appDir_).relativeFilePath(staged), rel, false, QByteArray()});
    return staged;
}

void StagedUpdate::planTree(const QString& stagedRoot, const QString& targetRoot, bool appFile) {
    if (!QFileInfo(stagedRoot).isDir())
        return;
    const QDir app(appDir_);
    const QDir root(stagedRoot);
    QDirIterator it(stagedRoot, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    QStringList found;
    while (it.hasNext())
        found << it.next();
    found.sort();
    for (const QString& path : found)
        plan_.append({app.relativeFilePath(path), joinRel(targetRoot, root.relativeFilePath(path)),
                      appFile, QByteArray()});
}

void StagedUpdate::planHandlerFiles(int fileIdx) {
    planTree(QDir(stage()).filePath(QStringLiteral("handler%1").arg(fileIdx)), QString(), false);
}

bool StagedUpdate::unpack(const QString& archive, const UpdateFile& file, int fileIdx, QString* why,
                          bool* diskFull) {
    *diskFull = false;
    if (!QFileInfo(archive).isFile()) {
        *why = QStringLiteral("it is gone");
        return false;
    }
    const QString own = QDir(stage()).filePath(QStringLiteral("own%1").arg(fileIdx));
    if (!handlerFolder_.isEmpty() && QFileInfo(handlerFolder_).isDir()) {
        // A handler has unpacked this archive into the stage already: the same files, linked
        // under the archive's own target, instead of a second unpacking.
        QDirIterator it(handlerFolder_, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const os::Status st =
                linkOrCopy(path, QDir(own).filePath(QDir(handlerFolder_).relativeFilePath(path)));
            if (!st.ok()) {
                *why = st.text();
                *diskFull = st.diskFull();
                return false;
            }
        }
    } else {
        TCABFile cab;
        cab.CABFile = archive;
        cab.TargetPath = own;
        if (!cab.ExtractAll()) {
            *why = cab.LastError();
            *diskFull = cab.DiskFull();
            return false;
        }
    }
    planTree(own, file.targetDir, false);
    return true;
}

QList<StagedFile> StagedUpdate::changes(bool* programChanges) const {
    const QDir app(appDir_);
    // A later file for the same target replaces an earlier one, as unpacking over it would.
    QList<Planned> out;
    QHash<QString, qsizetype> byTarget;
    for (const Planned& p : plan_) {
        if (!QFileInfo(app.filePath(p.staged)).isFile())
            continue;
        const auto at = byTarget.constFind(p.target);
        if (at != byTarget.constEnd()) {
            out[*at] = p;
            continue;
        }
        byTarget.insert(p.target, out.size());
        out.append(p);
    }
    *programChanges = false;
    QList<StagedFile> changed;
    auto add = [&](const Planned& p) {
        const QString staged = app.filePath(p.staged);
        changed.append(
            {p.staged, p.target, p.sha256.isEmpty() ? DownloadHash::ofFile(staged) : p.sha256});
        *programChanges = *programChanges || p.appFile;
    };
    QSet<QString> nextVersions;
    for (const Planned& p : extras_)
        nextVersions.insert(p.target);
    for (const Planned& p : out) {
        if (nextVersions.contains(p.target))
            continue;  // a handler's next version wins
        const QString target = app.filePath(p.target);
        if (!QFileInfo(target).isFile() || !sameContent(app.filePath(p.staged), target))
            add(p);
    }
    for (const Planned& p : extras_) {
        const QString target = app.filePath(p.target);
        if (QFileInfo(app.filePath(p.staged)).isFile() &&
            (!QFileInfo(target).isFile() || !sameContent(app.filePath(p.staged), target)))
            add(p);
    }
    return changed;
}

os::Status StagedUpdate::swapHere(const QList<StagedFile>& files, const updatejournal::Log& log) {
    kept_ = true;  // from here the journal on disk says what to do with the stage
    os::Status st = updatejournal::swapIn(appDir_, os::currentProcess(), files, log);
    if (st.ok())
        st = updatejournal::finish(appDir_, log);
    if (st.ok())
        return {};
    if (updatejournal::swapDone(appDir_)) {
        // Every new file is in: only forward. What cannot be cleared now, the next start
        // clears.
        if (!updatejournal::finish(appDir_, log).ok())
            log(QStringLiteral("the update is in; the next start clears what is left of it"));
        return {};
    }
    // The journal on disk says what was swapped; putting it back needs no further writes of
    // it. Should that fail too, the journal stays for the next start.
    updatejournal::rollBack(appDir_, log);
    return st;
}

StagedUpdate::HandedOver StagedUpdate::handOver(const QList<StagedFile>& files,
                                                const Handover& handover) {
    const QDir dir(appDir_);
    UpdatePlan plan;
    plan.appDir = appDir_;
    plan.tool = os::currentProcess();
    plan.lockHandle = handover.lockHandle;
    plan.wait = handover.wait;
    plan.files = files;
    if (!handover.startProgram.isEmpty() && !handover.startSha256.isEmpty()) {
        plan.startProgram = handover.startProgram;
        plan.startSha256 = handover.startSha256;
        plan.startParams = handover.startParams;
    }
    HandedOver out;
    auto failed = [&](const os::Status& st, const QString& text) {
        out.status = st;
        out.what = text;
        discard();
        return out;
    };
    for (const StagedFile& f : files) {
        // A program new to the folder goes in runnable; a replaced file keeps its old rights.
        if (f.target.compare(handover.startProgram, Qt::CaseInsensitive) != 0 ||
            os::pathInfo(dir.filePath(f.target)).exists)
            continue;
        const QString staged = dir.filePath(f.staged);
        const os::Status st = os::setMode(staged, os::pathInfo(staged).mode | 0111);
        if (!st.ok())
            return failed(st, QStringLiteral("cannot make %1 runnable").arg(f.target));
    }
    // From the hand-over journal on, the stage is the updater's; it shares our lock, so no
    // other copy of the program gets in between.
    const os::Status handed = updatejournal::beginHandover(appDir_, plan.tool);
    if (!handed.ok())
        return failed(handed, QStringLiteral("cannot write the update journal"));
    out.args = formatUpdaterArgs(plan);
    if (handover.starting)
        handover.starting();
    os::Status started{ENOENT};
    if (QFileInfo(handover.updater).isExecutable())
        out.pid = os::startDetached({handover.updater, out.args, appDir_, plan.lockHandle, {}, {}},
                                    &started);
    if (out.pid <= 0) {
        // Nothing was swapped: the stage and the hand-over go, and the update stays due.
        out.pid = 0;
        out.startFailed = true;
        return failed(started, QStringLiteral("cannot start the updater %1").arg(handover.updater));
    }
    kept_ = true;
    return out;
}

UpdateOutcome StagedUpdate::takeUpdaterOutcome() {
    const UpdateOutcome outcome = outcomeFromText(qgetenv(kUpdateOutcomeVariable));
    qunsetenv(kUpdateOutcomeVariable);
    return outcome;
}

os::Status StagedUpdate::discard() {
    kept_ = true;
    return updatejournal::rollBack(appDir_, [](const QString&) {});
}
