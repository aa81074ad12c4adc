#include "platform/webupdate/WebUpdate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QUrl>
#include <QUuid>
#include <climits>
#include <filesystem>
#include <system_error>

#include "platform/core/Exception.h"
#include "platform/webupdate/CABFile.h"
#include "platform/webupdate/DownloadHash.h"
#include "platform/webupdate/DownloadTransfer.h"
#include "platform/webupdate/Signature.h"

namespace {

using Result = DownloadTransfer::Result;

const QString kStagedSuffix = QStringLiteral(".notices-new");

int clampInt(qint64 v) {
    return v > INT_MAX ? INT_MAX : (v < 0 ? 0 : int(v));
}

// A name that is only a file name: nothing that could leave the folder it is saved in.
bool isBareName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QLatin1Char('/') ||
            c == QLatin1Char('\\') || c == QLatin1Char(':'))
            return false;
    }
    return true;
}

QString namePart(const QString& url) {
    const qsizetype cut =
        std::max(url.lastIndexOf(QLatin1Char('/')), url.lastIndexOf(QLatin1Char('\\')));
    return url.mid(cut + 1);
}

QString joinRel(const QString& dir, const QString& name) {
    QString d = QString(dir).replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (d.endsWith(QLatin1Char('/')))
        d.chop(1);
    return d.isEmpty() ? name : d + QLatin1Char('/') + name;
}

QByteArray fileSha256(const QString& path) {
    return DownloadHash::ofFile(path);
}

// Renames over an existing file; across file systems copies beside the target first, so the
// final name only ever holds a complete file.
bool moveReplacing(const QString& from, const QString& to) {
    std::error_code ec;
    std::filesystem::rename(from.toStdU16String(), to.toStdU16String(), ec);
    if (!ec)
        return true;
    const QString beside = to + QStringLiteral(".part");
    QFile::remove(beside);
    if (!QFile::copy(from, beside))
        return false;
    std::filesystem::rename(beside.toStdU16String(), to.toStdU16String(), ec);
    if (ec) {
        QFile::remove(beside);
        return false;
    }
    QFile::remove(from);
    return true;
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

QString TWebUpdate::appDir() const {
    return AppDirectory.isEmpty() ? QDir::currentPath() : QDir(AppDirectory).absolutePath();
}

QString TWebUpdate::remotePath(const QString& name) const {
    if (FTPDirectory.isEmpty())
        return name;
    return FTPDirectory.endsWith(QLatin1Char('/')) ? FTPDirectory + name
                                                   : FTPDirectory + QLatin1Char('/') + name;
}

void TWebUpdate::CloseConnection() {
    if (transfer_)
        transfer_->close();
    if (!controlCopy_.isEmpty())
        QFile::remove(controlCopy_);
    controlCopy_.clear();
}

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

void TWebUpdate::DoUpdate() {
    if (running_)
        return;
    running_ = true;
    struct Guard {
        TWebUpdate* self;
        ~Guard() {
            self->CloseConnection();
            self->discardStaged();
            self->running_ = false;
        }
    } guard{this};

    staged_.clear();
    updaterArgs_.clear();
    transfer_ = std::make_unique<DownloadTransfer>();
    transfer_->setServer({Host, Port, UserID, Password, FTPPassive, ConnectTimeoutMs, 30});
    transfer_->beforeBlock = [this] {
        if (ProcessMessages)
            ProcessMessages();
        return true;
    };

    if (UpdateType != ftpUpdate) {
        status(wusUnknown, QStringLiteral("only FTP updates are supported"));
        return;
    }

    UpdateManifest manifest;
    if (!fetchControlFile(manifest))
        return;

    bool failed = false;
    int fileIdx = 0;
    const QDir dir(appDir());
    for (const UpdateFile& file : manifest.files) {
        const QString local = dir.filePath(joinRel(file.targetDir, file.name));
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
    const bool cancelled = transfer_->closed();
    CloseConnection();
    if (fileIdx == 0)
        status(wusUpToDate, QStringLiteral("every listed file is up to date"));
    if (manifest.replacesApp && !staged_.isEmpty() && !failed && !cancelled)
        restart(manifest);
    status(wusFinished, QStringLiteral("update run finished"));
}

bool TWebUpdate::fetchControlFile(UpdateManifest& manifest) {
    const QString name = namePart(URL);
    if (!isBareName(name)) {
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
    if (keys.isEmpty()) {
        status(wusFileFailed,
               QStringLiteral("no publisher key is configured; the update is refused"));
        return false;
    }

    const QString localPath = QDir(QDir::tempPath()).filePath(name);
    QByteArray data;
    transfer_->sink = [&data](const char* bytes, qint64 size) {
        data.append(bytes, size);
        return true;
    };
    transfer_->afterBlock = [&](qint64 pos, qint64 size) {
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
    if (!signedSequence || *signedSequence != manifest.sequence)
        return refuse(wusFileFailed, QStringLiteral("the signed build sequence does not match"));
    if (manifest.sequence < InstalledSequence) {
        return refuse(wusFileFailed, QStringLiteral("build %1 is older than the installed %2")
                                         .arg(manifest.sequence)
                                         .arg(InstalledSequence));
    }
    qint64 total = 0;
    for (const UpdateFile& f : manifest.files) {
        if (f.size < 0 || f.size > kMaxUpdateFileBytes)
            return refuse(wusFileFailed, QStringLiteral("%1 is too large").arg(f.name));
        total += f.size;
    }
    if (total > kMaxUpdateTotalBytes)
        return refuse(wusFileFailed, QStringLiteral("the listed files are too large"));

    QSaveFile copy(localPath);
    if (!copy.open(QIODevice::WriteOnly) || copy.write(data) != data.size() || !copy.commit())
        throw Exception(QStringLiteral("cannot write the control file %1").arg(localPath));
    controlCopy_ = localPath;
    if (OnFileDownloaded)
        OnFileDownloaded(this, localPath);
    return true;
}

bool TWebUpdate::fetchListedFile(const UpdateManifest& manifest, const UpdateFile& file,
                                 int fileIdx) {
    QString url = file.name;
    if (OnBeforeFileDownload)
        OnBeforeFileDownload(this, fileIdx, file.name, url);
    const QString savedName = namePart(url);
    if (!isBareName(savedName)) {
        status(wusFileFailed, QStringLiteral("%1 is not a valid file name").arg(url));
        return false;
    }
    const QString rel = joinRel(file.targetDir, savedName);
    const QDir dir(appDir());
    const QString finalPath = dir.filePath(rel);
    QString remote = url.startsWith(QLatin1Char('/')) ? url : remotePath(url);
    if (url.contains(QLatin1String("://"))) {
        // Our login goes with the request, so a full URL may only name our own server.
        const QUrl full(url);
        if (full.scheme() != QLatin1String("ftp") || full.host() != Host || full.port(21) != Port ||
            !full.userInfo().isEmpty()) {
            status(wusFileFailed, QStringLiteral("%1 is not on the update server").arg(url));
            return false;
        }
        remote = full.path();
    }

    QDir tempDir(TempDirectory.isEmpty() ? QStringLiteral(".") : TempDirectory);
    QFile temp(tempDir.absoluteFilePath(savedName + QLatin1Char('.') +
                                        QUuid::createUuid().toString(QUuid::Id128).left(12) +
                                        QStringLiteral(".part")));
    if (!temp.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        throw Exception(QStringLiteral("cannot create the temporary file %1: %2")
                            .arg(temp.fileName(), temp.errorString()));
    DownloadHash hash;
    transfer_->sink = [&](const char* bytes, qint64 size) {
        hash.addData(bytes, size);
        return temp.write(bytes, size) == size;
    };
    transfer_->afterBlock = [&](qint64 pos, qint64 size) {
        progress(rel, pos, size >= 0 ? size : file.size);
    };
    status(wusDownloading, QStringLiteral("receiving %1").arg(rel));
    DownloadTransfer::Outcome out;
    try {
        out = transfer_->fetch(transfer_->urlFor(remote), file.size);
    } catch (...) {
        temp.remove();
        throw;
    }
    transfer_->sink = nullptr;
    transfer_->afterBlock = nullptr;
    const bool flushed = temp.flush();
    temp.close();
    if (out.result != Result::Ok || !flushed) {
        temp.remove();
        reportFetchFailure(rel, out.result,
                           flushed ? out.text : QStringLiteral("cannot write the temporary file"),
                           out.errCode, false);
        return false;
    }
    progress(rel, out.received,
             transfer_->serverSize() >= 0 ? transfer_->serverSize() : out.received);
    if (out.received != file.size || hash.result() != file.sha256) {
        temp.remove();
        status(wusFileFailed,
               QStringLiteral("%1 does not match the control file (size or SHA-256)").arg(rel));
        return false;
    }

    const bool forUpdater = manifest.replacesApp && file.appFile;
    const QString placeRel = forUpdater ? rel + kStagedSuffix : rel;
    const QString placePath = dir.filePath(placeRel);
    if (!QDir().mkpath(QFileInfo(placePath).absolutePath()) ||
        !moveReplacing(temp.fileName(), placePath)) {
        temp.remove();
        status(wusFileFailed, QStringLiteral("cannot put %1 in place").arg(rel));
        return false;
    }
    if (forUpdater)
        staged_.append({placeRel, rel, file.sha256});
    status(wusDownloaded, QStringLiteral("%1 received").arg(rel));
    if (OnFileDownloaded)
        OnFileDownloaded(this, placePath);
    if (ExtractCAB && !file.appFile &&
        savedName.endsWith(QLatin1String(".CAB"), Qt::CaseInsensitive))
        unpack(placePath, QFileInfo(placePath).absolutePath());
    return true;
}

void TWebUpdate::unpack(const QString& archive, const QString& targetDir) {
    if (!QFileInfo(archive).isFile()) {
        status(wusUnpackFailed, QStringLiteral("%1 cannot be unpacked: it is gone").arg(archive));
        return;
    }
    TCABFile cab;
    cab.CABFile = archive;
    cab.TargetPath = targetDir;
    if (!cab.ExtractAll()) {
        status(wusUnpackFailed,
               QStringLiteral("%1 cannot be unpacked: %2").arg(archive, cab.LastError()));
        return;
    }
    if (!KeepIntermediateFiles)
        QFile::remove(archive);
}

void TWebUpdate::discardStaged() {
    const QDir dir(appDir());
    for (const Staged& s : staged_)
        QFile::remove(dir.filePath(s.staged));
    staged_.clear();
}

void TWebUpdate::restart(const UpdateManifest& manifest) {
    bool allow = true;
    if (OnAppRestart)
        OnAppRestart(this, allow);
    if (!allow)
        return;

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
        startHash = fileSha256(dir.filePath(start));

    QStringList args{
        QStringLiteral("--app-dir"), dir.absolutePath(),
        QStringLiteral("--pid"),     QString::number(QCoreApplication::applicationPid()),
        QStringLiteral("--wait-ms"), QString::number(UpdaterWaitMs)};
    for (const Staged& s : staged_)
        args << QStringLiteral("--file") << s.staged << s.target
             << QString::fromLatin1(s.sha256.toHex());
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
    if (QFileInfo(updater).isExecutable() &&
        QProcess::startDetached(updater, args, dir.absolutePath())) {
        staged_.clear();  // the updater owns them now
    } else {
        status(wusUpdaterFailed, QStringLiteral("cannot start the updater %1").arg(updater));
    }
    if (Terminate)
        Terminate();
}
