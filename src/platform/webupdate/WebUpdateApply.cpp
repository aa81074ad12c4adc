// The end of an update run: unpacking archives into the stage, working out what changes, and
// putting it in place through the swap journal, here or by the updater after a restart.
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <filesystem>
#include <system_error>

#include "platform/webupdate/CABFile.h"
#include "platform/webupdate/DownloadHash.h"
#include "platform/webupdate/UpdateJournal.h"
#include "platform/webupdate/WebUpdate.h"
#include "platform/webupdate/WebUpdateNames.h"

namespace {

using webupdatenames::joinRel;

void quiet(const QString&) {}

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

// The same file under a second name: a hard link, or a copy where links are not possible.
bool linkOrCopy(const QString& from, const QString& to) {
    if (!QDir().mkpath(QFileInfo(to).absolutePath()))
        return false;
    QFile::remove(to);
    std::error_code ec;
    std::filesystem::create_hard_link(from.toStdU16String(), to.toStdU16String(), ec);
    return !ec || QFile::copy(from, to);
}

}  // namespace

QString TWebUpdate::StagedFolder(const QString& folder) {
    if (stage_.isEmpty() || handlerFileIdx_ == 0)
        return folder;
    const QString app = appDir();
    const QString rel = QDir(app).relativeFilePath(QDir(folder).absolutePath());
    if (rel.startsWith(QLatin1String("..")) || QDir::isAbsolutePath(rel))
        return folder;
    // Something that is not a folder in the way stops the files here as it would there.
    QString probe = app;
    if (rel != QLatin1String(".")) {
        for (const QString& part : rel.split(QLatin1Char('/'))) {
            probe += QLatin1Char('/') + part;
            const QFileInfo info(probe);
            if (info.isSymLink() || (info.exists() && !info.isDir()))
                return QString();
        }
    }
    handlerFolder_ = QDir(stage_).filePath(QStringLiteral("handler%1").arg(handlerFileIdx_));
    if (rel != QLatin1String("."))
        handlerFolder_ += QLatin1Char('/') + rel;
    return handlerFolder_;
}

void TWebUpdate::planTree(const QString& stagedRoot, const QString& targetRoot, bool appFile) {
    if (!QFileInfo(stagedRoot).isDir())
        return;
    const QDir app(appDir());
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

bool TWebUpdate::unpack(const QString& archive, const UpdateFile& file, int fileIdx) {
    if (!QFileInfo(archive).isFile()) {
        unpackFailed_ = true;
        status(wusUnpackFailed, QStringLiteral("%1 cannot be unpacked: it is gone").arg(file.name));
        return false;
    }
    const QString own = QDir(stage_).filePath(QStringLiteral("own%1").arg(fileIdx));
    if (!handlerFolder_.isEmpty() && QFileInfo(handlerFolder_).isDir()) {
        // A handler has unpacked this archive into the stage already: the same files, linked
        // under the archive's own target, instead of a second unpacking.
        QDirIterator it(handlerFolder_, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (!linkOrCopy(path,
                            QDir(own).filePath(QDir(handlerFolder_).relativeFilePath(path)))) {
                unpackFailed_ = true;
                status(wusUnpackFailed, QStringLiteral("%1 cannot be unpacked").arg(file.name));
                return false;
            }
        }
    } else {
        TCABFile cab;
        cab.CABFile = archive;
        cab.TargetPath = own;
        if (!cab.ExtractAll()) {
            unpackFailed_ = true;
            status(wusUnpackFailed,
                   QStringLiteral("%1 cannot be unpacked: %2").arg(file.name, cab.LastError()));
            return false;
        }
    }
    planTree(own, file.targetDir, false);
    return true;
}

QList<TWebUpdate::Planned> TWebUpdate::changedFiles() const {
    const QDir app(appDir());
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
    QList<Planned> changed;
    for (const Planned& p : out) {
        const QString target = app.filePath(p.target);
        if (!QFileInfo(target).isFile() || !sameContent(app.filePath(p.staged), target))
            changed.append(p);
    }
    return changed;
}

void TWebUpdate::apply(const UpdateManifest& manifest) {
    const QString dir = appDir();
    const QList<Planned> files = changedFiles();
    bool programChanges = false;
    for (const Planned& p : files)
        programChanges = programChanges || p.appFile;

    if (!manifest.replacesApp) {
        if (!unpackFailed_ && !files.isEmpty() &&
            updatejournal::beginHandover(dir, QString(), QCoreApplication::applicationPid()))
            swapHere(files);
        return;
    }
    // The handler may record the update now: the journal keeps the record's old state, so it
    // goes back unless every file gets in.
    const QString record =
        RecordFile.isEmpty() ? QString()
                             : QDir(dir).relativeFilePath(QFileInfo(RecordFile).absoluteFilePath());
    if (!updatejournal::beginHandover(dir, record, QCoreApplication::applicationPid())) {
        status(wusFileFailed, QStringLiteral("cannot write the update journal"));
        return;
    }
    bool allow = true;
    if (OnAppRestart)
        OnAppRestart(this, allow);
    if (!allow || unpackFailed_)
        return;  // the run's end rolls back, the record included
    if (files.isEmpty()) {
        // Everything is in place already: the record stands, nothing to swap.
        updatejournal::finish(dir, quiet);
        stage_.clear();
        return;
    }
    if (programChanges)
        restart(manifest, files);
    else
        swapHere(files);
}

bool TWebUpdate::swapHere(const QList<Planned>& files) {
    const QString dir = appDir();
    QList<updatejournal::StagedFile> staged;
    for (const Planned& p : files)
        staged.append({p.staged, p.target});
    QString why;
    const bool ok = updatejournal::swapIn(dir, staged, [&why](const QString& line) { why = line; });
    if (ok) {
        updatejournal::finish(dir, quiet);
    } else {
        updatejournal::rollBack(dir, quiet);
        status(wusFileFailed, QStringLiteral("the update could not be put in place: %1").arg(why));
    }
    stage_.clear();
    return ok;
}

void TWebUpdate::restart(const UpdateManifest& manifest, const QList<Planned>& files) {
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

    QStringList args{
        QStringLiteral("--app-dir"), dir.absolutePath(),
        QStringLiteral("--pid"),     QString::number(QCoreApplication::applicationPid()),
        QStringLiteral("--wait-ms"), QString::number(UpdaterWaitMs)};
    for (const Planned& p : files) {
        // A program new to the folder goes in runnable; a replaced file keeps its old rights.
        if (p.target.compare(start, Qt::CaseInsensitive) == 0 &&
            !QFileInfo::exists(dir.filePath(p.target)))
            QFile::setPermissions(dir.filePath(p.staged),
                                  QFile::permissions(dir.filePath(p.staged)) | QFile::ExeOwner |
                                      QFile::ExeGroup | QFile::ExeOther);
        const QByteArray sha256 =
            p.sha256.isEmpty() ? DownloadHash::ofFile(dir.filePath(p.staged)) : p.sha256;
        args << QStringLiteral("--file") << p.staged << p.target
             << QString::fromLatin1(sha256.toHex());
    }
    if (!start.isEmpty() && !startHash.isEmpty()) {
        args << QStringLiteral("--start") << start << QStringLiteral("--start-sha256")
             << QString::fromLatin1(startHash.toHex()) << QStringLiteral("--params")
             << manifest.startParams;
    }
    const QString updater = !UpdaterPath.isEmpty()
                                ? UpdaterPath
                                : QDir(QCoreApplication::applicationDirPath())
                                      .filePath(QStringLiteral("notices-updater"));
    status(wusRestarting, QStringLiteral("starting the updater"));
    updaterArgs_ = args;
    // The updater takes the folder over: the hand-over journal, the stage and the lock.
    lock_.unlock();
    if (QFileInfo(updater).isExecutable() &&
        QProcess::startDetached(updater, args, dir.absolutePath(), &updaterPid_)) {
        stage_.clear();
    } else {
        // Nothing was swapped: the record goes back here, and the update stays due.
        updaterPid_ = 0;
        updatejournal::rollBack(dir.absolutePath(), quiet);
        stage_.clear();
        status(wusUpdaterFailed, QStringLiteral("cannot start the updater %1").arg(updater));
    }
    if (Terminate)
        Terminate();
}
