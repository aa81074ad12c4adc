/*
 * Runs one update into the program folder. It takes the folder lock and recovers any interrupted
 * swap, then fetches the control file and its minisign signature into memory and verifies both,
 * the manifest, the build sequence and the listed sizes. Next it downloads each listed file whose
 * local copy differs into the stage, checking its size and SHA-256, and optionally unpacks CAB
 * archives. apply then swaps the staged files in directly or hands them to the updater and asks
 * the host to quit. openFolder must run before any file is fetched, because it creates staged_.
 * The Guard in DoUpdate resets transfer_, staged_, controlDir_ and the lock on every exit.
 */
#include "platform/webupdate/WebUpdate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <algorithm>
#include <climits>
#include <filesystem>
#include <system_error>

#include "platform/core/Exception.h"
#include "platform/os/Files.h"
#include "platform/webupdate/CABFile.h"
#include "platform/webupdate/DownloadHash.h"
#include "platform/webupdate/DownloadTransfer.h"
#include "platform/webupdate/SafePath.h"
#include "platform/webupdate/Signature.h"
#include "platform/webupdate/UpdateJournal.h"
#include "platform/webupdate/WebUpdateNames.h"

namespace {

using Result = DownloadTransfer::Result;
using webupdatenames::joinRel;
using webupdatenames::namePart;

QByteArray fileSha256(const QString& path) {
    return DownloadHash::ofFile(path);
}

// The progress callback takes int, so 5,000,000,000 becomes INT_MAX and -1 (unknown size) becomes
// 0.
int clampInt(qint64 v) {
    return v > INT_MAX ? INT_MAX : (v < 0 ? 0 : int(v));
}

}  // namespace

TWebUpdate::TWebUpdate(QObject* owner) : QObject(owner) {}

TWebUpdate::~TWebUpdate() = default;

void TWebUpdate::status(TWebUpdateStatus code, const QString& text, int errCode) {
    if (OnStatus)
        OnStatus(this, text, code, errCode);
}

void TWebUpdate::progress(const QString& fileName, qint64 pos, qint64 size) {
    if (OnFileProgress)
        OnFileProgress(this, fileName, clampInt(pos), clampInt(size));
}

// A relative AppDirectory is resolved against the working folder.
QString TWebUpdate::appDir() const {
    return AppDirectory.isEmpty() ? QDir::currentPath() : QDir(AppDirectory).absolutePath();
}

// "pub" with "a.txt" and "pub/" with "a.txt" both give "pub/a.txt". An empty FTPDirectory leaves
// the name as it is.
QString TWebUpdate::remotePath(const QString& name) const {
    if (FTPDirectory.isEmpty())
        return name;
    return FTPDirectory.endsWith(QLatin1Char('/')) ? FTPDirectory + name
                                                   : FTPDirectory + QLatin1Char('/') + name;
}

// Closing the transfer makes its current fetch and every later one fail, and DoUpdate checks
// closed() before each file. Clearing controlCopy_ keeps a second call from removing the file
// again.
void TWebUpdate::CloseConnection() {
    if (transfer_)
        transfer_->close();
    if (!controlCopy_.isEmpty())
        QFile::remove(controlCopy_);
    controlCopy_.clear();
}

// first is true only for the control file. There a connect failure is reported just as
// wusConnectFailed. Later, it falls through to the general "not received" status.
void TWebUpdate::reportFetchFailure(const QString& what, Result result, const QString& text,
                                    int errCode, bool first) {
    switch (result) {
        case Result::ConnectFailed:
            if (first) {
                status(wusConnectFailed, text, errCode);
                return;
            }
            break;
        case Result::CannotOpen:
            // Once for the refused open, once for giving the file up.
            status(wusFileFailed,
                   QStringLiteral("cannot open %1 on the server: %2").arg(what, text), errCode);
            break;
        default:
            break;
    }
    status(wusFileFailed, QStringLiteral("%1 was not received: %2").arg(what, text), errCode);
}

// Chooses the status code from the kind of failure: disk full, folder not writable, or anything
// else as a failed file.
void TWebUpdate::writeFailed(const os::Status& st, const QString& what) {
    const QString text = QStringLiteral("%1: %2").arg(what, st.text());
    if (st.diskFull())
        status(wusDiskFull, text, st.error);
    else if (st.notWritable())
        status(wusFolderNotWritable, text, st.error);
    else
        status(wusFileFailed, text, st.error);
}

// The lock is taken before recovery, so no other run or updater can touch the folder while the
// journal is replayed or undone. The stage is created last, only after recovery has succeeded.
bool TWebUpdate::openFolder(const QString& dir) {
    // One run or updater at a time in the program folder; what an interrupted one left goes.
    const os::Status locked = lock_.acquire(dir);
    if (locked.busy()) {
        status(wusUpdateUnderWay, QStringLiteral("another copy of the program is updating it"));
        return false;
    }
    if (!locked.ok()) {
        writeFailed(locked, QStringLiteral("cannot lock the program folder"));
        return false;
    }
    bool underWay = false;
    // Recovery's report lines are discarded. Only its Status and the underWay flag are used.
    const os::Status recovered = updatejournal::recover(
        dir, [](const QString&) {}, &underWay);
    if (underWay) {
        status(wusUpdateUnderWay, QStringLiteral("an update is being handed over"));
        return false;
    }
    if (!recovered.ok()) {
        if (recovered.diskFull())
            writeFailed(recovered, QStringLiteral("an earlier update cannot be undone"));
        else
            status(wusRecoveryFailed, QStringLiteral("an earlier update cannot be undone"));
        return false;
    }
    os::Status st;
    staged_ = StagedUpdate::open(dir, &st);
    if (!staged_) {
        writeFailed(st, QStringLiteral("cannot create the stage folder"));
        return false;
    }
    return true;
}

// ProcessMessages runs handlers nested inside a run, so a second DoUpdate from one of them returns
// at once. The temporary-folder check throws before running_ is set, so nothing needs undoing
// then.
void TWebUpdate::DoUpdate() {
    if (running_)
        return;
    const QString dir = appDir();
    // Files are received into the stage inside the folder temporary files go to, which must
    // exist; a stage outside the program folder could not be renamed into it.
    const QString tempRoot =
        QDir(TempDirectory.isEmpty() ? QStringLiteral(".") : TempDirectory).absolutePath();
    if (!QFileInfo(tempRoot).isDir())
        throw Exception(QStringLiteral("the temporary folder %1 does not exist").arg(tempRoot));
    running_ = true;
    // Runs on every return and on exceptions. The lock is released last, so the folder stays
    // locked while the stage is thrown away.
    struct Guard {
        TWebUpdate* self;
        ~Guard() {
            self->CloseConnection();
            self->staged_.reset();  // thrown away unless swapped in or handed over
            self->controlDir_.reset();
            self->lock_.release();
            self->running_ = false;
        }
    } guard{this};

    // The last run's updater results are cleared, so LastUpdaterProcess reads 0 unless this run
    // starts an updater.
    updaterArgs_.clear();
    updaterPid_ = 0;
    unpackFailed_ = false;
    transfer_ = std::make_unique<DownloadTransfer>();
    // A zero or negative ReplyTimeout is raised to 1 ms.
    transfer_->setServer({Host, Port, UserID, Password, FTPPassive, ConnectTimeout,
                          std::max(std::chrono::milliseconds(1), ReplyTimeout)});
    // Always returns true, so pumping events never stops a block itself. A cancel goes through
    // CloseConnection instead.
    transfer_->beforeBlock = [this] {
        if (ProcessMessages)
            ProcessMessages();
        return true;
    };

    // Returning here still runs the Guard, which closes the transfer just created.
    if (UpdateType != ftpUpdate) {
        status(wusUnknown, QStringLiteral("only FTP updates are supported"));
        return;
    }
    if (!openFolder(dir))
        return;

    UpdateManifest manifest;
    if (!fetchControlFile(manifest))
        return;

    bool failed = false;
    int fileIdx = 0;
    const QDir app(dir);
    // Files whose local copy already has the listed hash are skipped. fileIdx counts only files
    // actually fetched, from 1. With three files and the first already current, the second gets
    // index 1.
    for (const UpdateFile& file : manifest.files) {
        const QString local = app.filePath(joinRel(file.targetDir, file.name));
        if (QFileInfo(local).isFile() && fileSha256(local) == file.sha256)
            continue;
        ++fileIdx;
        if (transfer_->closed()) {
            status(wusFileFailed,
                   QStringLiteral("%1 was not received: the connection was closed").arg(file.name));
            failed = true;
            continue;
        }
        if (!fetchListedFile(manifest, file, fileIdx))
            failed = true;
    }
    // Read before CloseConnection, which closes the transfer itself.
    const bool cancelled = transfer_->closed();
    CloseConnection();
    if (fileIdx == 0)
        status(wusUpToDate, QStringLiteral("every listed file is up to date"));
    // Any failed or cancelled file keeps every file out. The Guard then discards the stage.
    if (!failed && !cancelled)
        apply(manifest);
    status(wusFinished, QStringLiteral("update run finished"));
}

// Everything is held in memory until every check has passed. Only then is the control file written
// to disk and OnFileDownloaded raised, so a handler never sees an unverified copy.
bool TWebUpdate::fetchControlFile(UpdateManifest& manifest) {
    const QString name = namePart(URL);
    if (!safepath::stepProblem(name).isEmpty()) {
        status(wusFileFailed, QStringLiteral("the control file name in URL is not valid"));
        return false;
    }
    QList<MinisignPublicKey> keys;
    for (const QString& text : PublicKeys) {
        try {
            keys.append(MinisignPublicKey::parse(text));
        } catch (const SignatureError&) {
            // An unusable key counts as no key.
        }
    }
    // Keys that fail to parse are dropped, so a list of only bad keys refuses the update like an
    // empty one.
    if (keys.isEmpty()) {
        status(wusFileFailed,
               QStringLiteral("no publisher key is configured; the update is refused"));
        return false;
    }

    // The local copy lives in a folder of this run's own, made private by its creator: no
    // name in the shared temporary folder that another user could plant a link or file at.
    controlDir_ = std::make_unique<QTemporaryDir>(
        QDir(QDir::tempPath()).filePath(QStringLiteral("notices-update-XXXXXX")));
    if (!controlDir_->isValid())
        throw Exception(QStringLiteral("cannot create a private temporary folder: %1")
                            .arg(controlDir_->errorString()));
    const QString localPath = controlDir_->filePath(name);
    QByteArray data;
    transfer_->sink = [&data](const char* bytes, qint64 size) {
        data.append(bytes, size);
        return true;
    };
    transfer_->afterBlock = [&](qint64 pos, qint64 size) {
        // An unknown server size (negative) is reported as the bytes received so far.
        progress(localPath, pos, size >= 0 ? size : pos);
    };
    DownloadTransfer::Outcome out =
        transfer_->fetch(transfer_->urlFor(remotePath(name)), kMaxControlFileBytes);
    if (out.result != Result::Ok) {
        reportFetchFailure(name, out.result, out.text, out.errCode, true);
        return false;
    }
    progress(localPath, out.received,
             transfer_->serverSize() >= 0 ? transfer_->serverSize() : out.received);

    QByteArray signature;
    const QString sigName = name + QStringLiteral(".minisig");
    transfer_->sink = [&signature](const char* bytes, qint64 size) {
        signature.append(bytes, size);
        return true;
    };
    // No progress is reported for the signature.
    transfer_->afterBlock = nullptr;
    out = transfer_->fetch(transfer_->urlFor(remotePath(sigName)), kMaxSignatureBytes);
    transfer_->sink = nullptr;
    if (out.result != Result::Ok) {
        reportFetchFailure(sigName, out.result, out.text, out.errCode, false);
        return false;
    }

    auto refuse = [&](TWebUpdateStatus code, const QString& why) {
        status(code, QStringLiteral("%1 is refused: %2").arg(name, why));
        return false;
    };
    QString comment;
    try {
        comment = verifyMinisign(data, signature, keys);
    } catch (const SignatureError& e) {
        // A bad signature always refuses the file. SignatureCheck only chooses which status
        // reports it.
        return refuse(SignatureCheck ? wusSignatureMismatch : wusFileFailed, e.Message());
    }
    try {
        manifest = parseControlFile(data);
    } catch (const ControlFileError& e) {
        return refuse(wusFileFailed, e.Message());
    }
    // A control file signed for another product (or another name) is not this one.
    const std::optional<QString> signedName = trustedFileName(comment);
    if (!signedName || signedName->compare(name, Qt::CaseInsensitive) != 0) {
        return refuse(SignatureCheck ? wusSignatureMismatch : wusFileFailed,
                      QStringLiteral("the signature was made for %1")
                          .arg(signedName.value_or(QStringLiteral("no named file"))));
    }
    const std::optional<qint64> signedSequence = trustedSequence(comment);
    // The sequence inside the signed comment must equal the manifest's, so a validly signed
    // comment cannot vouch for a different build. A sequence equal to InstalledSequence is
    // accepted.
    if (!signedSequence || *signedSequence != manifest.sequence)
        return refuse(wusFileFailed, QStringLiteral("the signed build sequence does not match"));
    if (manifest.sequence < InstalledSequence) {
        return refuse(wusFileFailed, QStringLiteral("build %1 is older than the installed %2")
                                         .arg(manifest.sequence)
                                         .arg(InstalledSequence));
    }
    qint64 total = 0;
    for (const UpdateFile& f : manifest.files) {
        // Each size must lie in [0, kMaxUpdateFileBytes] before it is added to the total.
        if (f.size < 0 || f.size > kMaxUpdateFileBytes)
            return refuse(wusFileFailed, QStringLiteral("%1 is too large").arg(f.name));
        total += f.size;
    }
    if (total > kMaxUpdateTotalBytes)
        return refuse(wusFileFailed, QStringLiteral("the listed files are too large"));

    QFile copy(localPath);
    // NewOnly makes the open fail if anything already exists at that name in the private folder.
    if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly) || copy.write(data) != data.size() ||
        !copy.flush())
        throw Exception(QStringLiteral("cannot write the control file %1").arg(localPath));
    controlCopy_ = localPath;
    if (OnFileDownloaded)
        OnFileDownloaded(this, localPath);
    return true;
}

// The handler may rewrite the URL. The saved name is the URL's last part, and it goes under the
// listed file's target folder.
bool TWebUpdate::fetchListedFile(const UpdateManifest& manifest, const UpdateFile& file,
                                 int fileIdx) {
    QString url = file.name;
    if (OnBeforeFileDownload)
        OnBeforeFileDownload(this, fileIdx, file.name, url);
    const QString savedName = namePart(url);
    if (!safepath::stepProblem(savedName).isEmpty()) {
        status(wusFileFailed, QStringLiteral("%1 is not a valid file name").arg(url));
        return false;
    }
    const QString rel = joinRel(file.targetDir, savedName);
    // A path starting with "/" is used as it is. Any other path goes under FTPDirectory.
    QString remote = url.startsWith(QLatin1Char('/')) ? url : remotePath(url);
    if (url.contains(QLatin1String("://"))) {
        // Our login goes with the request, so a full URL may only name our own server.
        const QUrl full(url);
        // A URL without a port counts as port 21, so it matches the default Port.
        if (full.scheme() != QLatin1String("ftp") || full.host() != Host || full.port(21) != Port ||
            !full.userInfo().isEmpty()) {
            status(wusFileFailed, QStringLiteral("%1 is not on the update server").arg(url));
            return false;
        }
        remote = full.path();
    }

    os::NewFile temp;
    os::Status written =
        temp.create(QString(), 0644, QDir(staged_->receiveFolder()).filePath(savedName));
    if (!written.ok()) {
        writeFailed(written, QStringLiteral("cannot create a file for %1").arg(rel));
        return false;
    }
    DownloadHash hash;
    // Every byte is hashed even after a write fails. Returning false then stops the transfer.
    transfer_->sink = [&](const char* bytes, qint64 size) {
        hash.addData(bytes, size);
        if (written.ok())
            written = temp.write(bytes, size);
        return written.ok();
    };
    transfer_->afterBlock = [&](qint64 pos, qint64 size) {
        progress(rel, pos, size >= 0 ? size : file.size);
    };
    status(wusDownloading, QStringLiteral("receiving %1").arg(rel));
    // The listed size is the limit for the fetch.
    const DownloadTransfer::Outcome out = transfer_->fetch(transfer_->urlFor(remote), file.size);
    transfer_->sink = nullptr;
    transfer_->afterBlock = nullptr;
    // Commit happens only when both the writes and the fetch succeeded. Write failures are checked
    // first, so a full disk is reported ahead of the transfer error it caused.
    if (written.ok() && out.result == Result::Ok)
        written = temp.commit();
    if (!written.ok()) {
        temp.discard();
        writeFailed(written, QStringLiteral("cannot write %1").arg(rel));
        return false;
    }
    if (out.result != Result::Ok) {
        temp.discard();
        reportFetchFailure(rel, out.result, out.text, out.errCode, false);
        return false;
    }
    progress(rel, out.received,
             transfer_->serverSize() >= 0 ? transfer_->serverSize() : out.received);
    // The size is checked against the manifest along with the hash, because a transfer can end
    // short.
    if (out.received != file.size || hash.result() != file.sha256) {
        os::removeFile(temp.path());
        status(wusFileFailed,
               QStringLiteral("%1 does not match the control file (size or SHA-256)").arg(rel));
        return false;
    }

    // Checked: it waits in the stage under its final name until the swap.
    QString placePath;
    written = staged_->placeReceived(temp.path(), rel, &placePath);
    if (!written.ok()) {
        os::removeFile(temp.path());
        writeFailed(written, QStringLiteral("cannot put %1 in place").arg(rel));
        return false;
    }
    status(wusDownloaded, QStringLiteral("%1 received").arg(rel));
    // The handler runs with fileIdx set on the stage and 0 again after it.
    // planHandlerFiles(fileIdx) below takes up what was staged under that index.
    staged_->setHandlerFile(fileIdx);
    if (OnFileDownloaded)
        OnFileDownloaded(this, placePath);
    staged_->setHandlerFile(0);
    const bool archive = savedName.endsWith(QLatin1String(".CAB"), Qt::CaseInsensitive);
    // Files marked as application files are never unpacked.
    if (ExtractCAB && archive && !file.appFile) {
        QString why;
        bool diskFull = false;
        if (staged_->unpack(placePath, file, fileIdx, &why, &diskFull)) {
            if (!KeepIntermediateFiles)
                os::removeFile(placePath);
        } else {
            // The file still counts as received, so the loop goes on. apply then refuses the whole
            // update because unpackFailed_ is set.
            unpackFailed_ = true;
            const QString text = QStringLiteral("%1 cannot be unpacked: %2").arg(file.name, why);
            status(diskFull ? wusDiskFull : wusUnpackFailed, text);
        }
    }
    // What a handler unpacked into the stage goes in with the rest.
    staged_->planHandlerFiles(fileIdx);
    // A file counts as a program file only when the manifest replaces the application and the file
    // is marked as an application file.
    staged_->planPlaced(placePath, rel, manifest.replacesApp && file.appFile, file.sha256);
    return true;
}

// The end of an update run: the staged files go in through the swap journal, here or by the
// updater after a restart.
void TWebUpdate::apply(const UpdateManifest& manifest) {
    // When the update does not replace the application, a failed unpack returns before
    // OnBeforeSwap, so that handler is never raised. When it does replace the application, only
    // OnAppRestart is asked.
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
    // An update that replaces the application but changes no program file is still swapped in by
    // this run.
    if (manifest.replacesApp && programChanges)
        restart(manifest, files);
    else
        swapHere(files);
}

void TWebUpdate::swapHere(const QList<StagedFile>& files) {
    QString why;
    // Only the last line reported by the swap is kept for the message.
    const os::Status st = staged_->swapHere(files, [&why](const QString& line) { why = line; });
    if (!st.ok())
        writeFailed(st, QStringLiteral("the update could not be put in place (%1)").arg(why));
}

// The program to start comes from the manifest. Without one, ExeName is used relative to the
// program folder, unless it lies outside it. For example, "/opt/app/bin/tool" in "/opt/app" gives
// "bin/tool".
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
    // A case-insensitive match against each listed target. The last match wins.
    for (const UpdateFile& f : manifest.files)
        if (joinRel(f.targetDir, f.name).compare(start, Qt::CaseInsensitive) == 0)
            startHash = f.sha256;
    if (startHash.isEmpty() && !start.isEmpty())
        startHash = fileSha256(dir.filePath(start));

    StagedUpdate::Handover handover;
    handover.updater = !UpdaterPath.isEmpty() ? UpdaterPath
                                              : QDir(QCoreApplication::applicationDirPath())
                                                    .filePath(QStringLiteral("notices-updater"));
    handover.startProgram = start;
    handover.startSha256 = startHash;
    handover.startParams = manifest.startParams;
    // The folder lock's handle is passed on in the hand-over.
    handover.lockHandle = lock_.handle();
    handover.wait = UpdaterWait;
    handover.starting = [this] { status(wusRestarting, QStringLiteral("starting the updater")); };
    const StagedUpdate::HandedOver handed = staged_->handOver(files, handover);
    updaterArgs_ = handed.args;
    updaterPid_ = handed.pid;
    // No process and no start failure means handOver failed before starting anything. That is
    // reported as a write failure, and the host is not asked to quit.
    if (!handed.pid && !handed.startFailed) {
        writeFailed(handed.status, handed.what);
        return;
    }
    if (handed.startFailed)
        status(wusUpdaterFailed, QStringLiteral("%1: %2").arg(handed.what, handed.status.text()));
    // Reached when the updater process started or its start failed. In both cases the host is
    // asked to quit.
    if (Terminate)
        Terminate();
}
