/*
 * Builds a signed update from a build folder. listBuild walks the folder. publishUpdate splits the
 * files into two groups: the program files named in options.appFiles, which are copied out one by
 * one, and all the rest, which go into one MSZIP cabinet called <name>.CAB. formatControlFile
 * checks a manifest of names, sizes and SHA-256 digests before anything is written. The manifest
 * is completed once the files are in the output folder, then saved as <name>.UPI with a minisign
 * signature beside it. Files go through a .part name and are renamed into place. Errors found here
 * throw PublishError through fail.
 */
#include "publish/Publisher.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <memory>

// GLib names a struct member "signals", which Qt defines as a keyword.
#undef signals
#include <libgcab.h>

#include "platform/os/Files.h"
#include "platform/webupdate/ControlFile.h"
#include "platform/webupdate/Signature.h"

namespace {

// Marked noreturn so callers can use it where a value or a return would otherwise be needed.
[[noreturn]] void fail(const QString& what) {
    throw PublishError(what);
}

// unique_ptr deleter that drops one GObject reference and skips null. A GPtr therefore owns
// exactly one reference, so every object made with a *_new call is released even when fail throws
// halfway through writeCabinet.
template <typename T>
struct GObjectDeleter {
    void operator()(T* p) const {
        if (p) {
            g_object_unref(p);
        }
    }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectDeleter<T>>;

// Owns the GError a GLib call reports through its out-parameter and frees it at scope end. GLib
// requires that out-parameter to be null before each call, which is why writeCabinet uses a
// separate holder per call. message() falls back to "unknown error" when a call failed without
// setting one.
struct GErrorHolder {
    GError* error = nullptr;
    ~GErrorHolder() {
        if (error) {
            g_error_free(error);
        }
    }
    QString message() const {
        return error ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
    }
};

// relative is used for sorting, for matching --app-file and as the name inside the cabinet.
// absolute is where the bytes are read from. modified becomes the entry's time in the cabinet.
struct BuildFile {
    QString relative;  // "/" separators
    QString absolute;
    QDateTime modified;
};

// Backslashes become slashes before cleaning. So "bin\..\app.exe" becomes "app.exe", and "..\x"
// becomes "../x", which publishUpdate then refuses as outside the build.
QString normalRelative(const QString& path) {
    return QDir::cleanPath(QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')));
}

// Streams the whole file through the hash. A file that cannot be opened and one that fails while
// being read both report the same message.
QByteArray sha256Of(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("cannot read %1").arg(path));
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&f)) {
        fail(QStringLiteral("cannot read %1").arg(path));
    }
    return hash.result();
}

// Hidden and System are included so that dot files and special entries are not dropped silently. A
// socket or fifo then shows up here and is refused as not a regular file.
QList<BuildFile> listBuild(const QString& buildDir) {
    QList<BuildFile> files;
    const QDir root(QFileInfo(buildDir).absoluteFilePath());
    QDirIterator it(root.path(),
                    QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (info.isSymLink()) {
            // A link would put a file from outside the build into the update.
            fail(QStringLiteral("the build folder holds a symbolic link: %1").arg(info.filePath()));
        }
        if (info.isDir()) {
            continue;
        }
        if (!info.isFile()) {
            fail(QStringLiteral("not a regular file: %1").arg(info.filePath()));
        }
        files.append(
            {root.relativeFilePath(info.filePath()), info.filePath(), info.lastModified()});
    }
    // Sorting makes the cabinet's order the same from run to run. QString compares UTF-16 code
    // units, so "B.txt" sorts before "a.txt".
    std::sort(files.begin(), files.end(),
              [](const BuildFile& a, const BuildFile& b) { return a.relative < b.relative; });
    return files;
}

// True for an empty array. Any byte at 0x80 or above, as in any UTF-8 encoded non-ASCII name,
// makes it false.
bool isAscii(const QByteArray& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return quint8(c) < 0x80; });
}

// MSZIP cabinet of `files`, names stored with "\" between folders and their times kept.
void writeCabinet(const QList<BuildFile>& files, const QString& target) {
    GPtr<GCabCabinet> cabinet(gcab_cabinet_new());
    GPtr<GCabFolder> folder(gcab_folder_new(GCAB_COMPRESSION_MSZIP));
    for (const BuildFile& f : files) {
        // "forms/help.txt" is stored as "forms\help.txt". The limit is on the UTF-8 bytes, so a
        // name with multibyte characters hits 255 sooner than its character count suggests.
        const QByteArray stored = QString(f.relative).replace('/', '\\').toUtf8();
        if (stored.size() > 255) {
            fail(QStringLiteral("path too long for a cabinet: %1").arg(f.relative));
        }
        GPtr<GFile> source(g_file_new_for_path(QFile::encodeName(f.absolute).constData()));
        GPtr<GCabFile> entry(gcab_file_new_with_file(stored.constData(), source.get()));
        // The time is rebuilt field by field in local time, to the second. If GLib rejects the
        // fields and returns null, the entry simply keeps no time of its own.
        const QDateTime local = f.modified.toLocalTime();
        GDateTime* when = g_date_time_new_local(local.date().year(), local.date().month(),
                                                local.date().day(), local.time().hour(),
                                                local.time().minute(), local.time().second());
        if (when) {
            gcab_file_set_date_time(entry.get(), when);
            g_date_time_unref(when);
        }
        // Every entry carries the archive attribute. Only names with a non-ASCII byte are also
        // flagged as UTF-8.
        guint32 attributes = GCAB_FILE_ATTRIBUTE_ARCH;
        if (!isAscii(stored)) {
            attributes |= GCAB_FILE_ATTRIBUTE_NAME_IS_UTF;
        }
        gcab_file_set_attributes(entry.get(), attributes);
        GErrorHolder err;
        if (!gcab_folder_add_file(folder.get(), entry.get(), FALSE, nullptr, &err.error)) {
            fail(QStringLiteral("cannot add %1 to the cabinet: %2").arg(f.relative, err.message()));
        }
    }
    GErrorHolder err;
    if (!gcab_cabinet_add_folder(cabinet.get(), folder.get(), &err.error)) {
        fail(QStringLiteral("cannot build the cabinet: %1").arg(err.message()));
    }
    GPtr<GFile> out(g_file_new_for_path(QFile::encodeName(target).constData()));
    GErrorHolder openErr;
    // g_file_replace overwrites a leftover target of the same name without making a backup.
    GPtr<GFileOutputStream> stream(
        g_file_replace(out.get(), nullptr, FALSE, G_FILE_CREATE_NONE, nullptr, &openErr.error));
    if (!stream) {
        fail(QStringLiteral("cannot create %1: %2").arg(target, openErr.message()));
    }
    GErrorHolder writeErr;
    const bool written = gcab_cabinet_write_simple(cabinet.get(), G_OUTPUT_STREAM(stream.get()),
                                                   nullptr, nullptr, nullptr, &writeErr.error);
    // The stream is closed even after a failed write, so it is always released. When either step
    // fails, the partial file is removed, and the write error takes precedence over the close
    // error in the message.
    GErrorHolder closeErr;
    const bool closed =
        g_output_stream_close(G_OUTPUT_STREAM(stream.get()), nullptr, &closeErr.error);
    if (!written || !closed) {
        QFile::remove(target);
        fail(QStringLiteral("cannot write the cabinet: %1")
                 .arg(written ? closeErr.message() : writeErr.message()));
    }
}

// The data is synced before the rename, so the target is only ever replaced by content already
// flushed to disk. On either failure the .part file is removed and the error names the target, not
// the .part.
void replaceFile(const QString& part, const QString& target) {
    os::Status st = os::syncFile(part);
    if (st.ok())
        st = os::renamePath(part, target);
    if (!st.ok()) {
        os::removeFile(part);
        fail(QStringLiteral("cannot write %1: %2").arg(target, st.text()));
    }
}

void saveFile(const QString& path, const QByteArray& data) {
    // Mode 0644: the owner may read and write, everyone else may only read.
    const os::Status st = os::writeFileDurably(path, data, 0644);
    if (!st.ok())
        fail(QStringLiteral("cannot write %1: %2").arg(path, st.text()));
}

// Checks the options in order: name, sequence, build folder, output folder. The name must be
// non-empty and free of slashes, and may not be "." or "..". "app" passes; "a/b" fails.
void checkOptions(const PublishOptions& o) {
    if (o.name.isEmpty() || o.name.contains('/') || o.name.contains('\\') ||
        o.name == QLatin1String(".") || o.name == QLatin1String("..")) {
        fail(QStringLiteral("--name must be a plain file name without extension"));
    }
    if (o.sequence < 0) {
        fail(QStringLiteral("--sequence must not be negative"));
    }
    if (!QFileInfo(o.buildDir).isDir()) {
        fail(QStringLiteral("the build folder %1 does not exist").arg(o.buildDir));
    }
    const QString out = QDir::cleanPath(QFileInfo(o.outDir).absoluteFilePath());
    // The output folder is compared with both the symlink-resolved path and the cleaned absolute
    // path of the build. With build /w/build, the output /w/build/out is refused, while /w/build2
    // passes because of the added '/'.
    for (const QString& build : {QFileInfo(o.buildDir).canonicalFilePath(),
                                 QDir::cleanPath(QFileInfo(o.buildDir).absoluteFilePath())}) {
        if (out == build || out.startsWith(build + '/')) {
            fail(QStringLiteral("the output folder must lie outside the build folder"));
        }
    }
    // The output folder is created only after every check has passed.
    if (!QDir().mkpath(o.outDir)) {
        fail(QStringLiteral("cannot create the output folder %1").arg(o.outDir));
    }
}

}  // namespace

QStringList publishUpdate(const PublishOptions& options) {
    checkOptions(options);
    // The key is loaded before the build is listed, so a wrong password fails before any work is
    // done.
    const MinisignSecretKey key =
        MinisignSecretKey::load(options.secretKeyPath, options.keyPassword);
    const QList<BuildFile> all = listBuild(options.buildDir);

    // Split the build into the program's own files, listed in the order given, and the rest,
    // which goes into the cabinet.
    QList<BuildFile> appFiles, packed;
    QSet<QString> appWanted;
    // "bin\app" and "bin/app" name the same file. A repeated name is dropped and the first
    // occurrence keeps its place in the order.
    for (const QString& a : options.appFiles) {
        const QString rel = normalRelative(a);
        if (rel.startsWith(QLatin1String("../")) || rel == QLatin1String("..") ||
            QDir::isAbsolutePath(rel)) {
            fail(QStringLiteral("--app-file %1 is not inside the build folder").arg(a));
        }
        const auto found = std::find_if(all.begin(), all.end(),
                                        [&](const BuildFile& f) { return f.relative == rel; });
        if (found == all.end()) {
            fail(QStringLiteral("--app-file %1 is not in the build folder").arg(a));
        }
        if (!appWanted.contains(rel)) {
            appWanted.insert(rel);
            appFiles.append(*found);
        }
    }
    // Only uncompressed sizes are summed. The limit applies to the files going into the cabinet,
    // not to the cabinet's compressed size.
    qint64 packedBytes = 0;
    for (const BuildFile& f : all) {
        if (!appWanted.contains(f.relative)) {
            packed.append(f);
            packedBytes += QFileInfo(f.absolute).size();
        }
    }
    // Every client unpacks the cabinet; one without files is refused by the unpacking.
    if (packed.isEmpty()) {
        fail(
            QStringLiteral("nothing is left for the cabinet: every file of the build is a "
                           "program file (--app-file); add at least one other file"));
    }
    if (packedBytes > kMaxUpdateFileBytes) {
        fail(QStringLiteral("the files for the cabinet exceed %1 bytes").arg(kMaxUpdateFileBytes));
    }

    UpdateManifest manifest;
    manifest.sequence = options.sequence;
    manifest.replacesApp = !appFiles.isEmpty();
    manifest.startApp = options.startApp;
    manifest.startParams = options.startParams;
    // Without an explicit start program, the first program file ending in ".exe" in --app-file
    // order is used, in any letter case. If none matches, startApp stays empty.
    if (manifest.startApp.isEmpty()) {
        for (const BuildFile& f : appFiles) {
            if (f.relative.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive)) {
                manifest.startApp = f.relative;
                break;
            }
        }
    }
    const QString cabName = options.name + QStringLiteral(".CAB");
    const QString upiName = options.name + QStringLiteral(".UPI");
    // Index 0 is always the cabinet, and index i+1 is appFiles[i]. The cabinet's size and the zero
    // digests are placeholders, filled in once the files are written.
    manifest.files.append({cabName, QString(), 0, QByteArray(32, '\0'), false});
    for (const BuildFile& f : appFiles) {
        const QFileInfo info(f.relative);
        // A top-level file such as "app.exe" gets an empty folder; "bin/app.exe" gets "bin".
        const QString folder = info.path() == QLatin1String(".") ? QString() : info.path();
        manifest.files.append(
            {info.fileName(), folder, QFileInfo(f.absolute).size(), QByteArray(32, '\0'), true});
    }
    // Comparison ignores case. With name "app", a program file "APP.upi" or "app.UPI.minisig" is
    // refused, because it would be overwritten by the control file or its signature.
    for (const UpdateFile& f : manifest.files) {
        if (f.name.compare(upiName, Qt::CaseInsensitive) == 0 ||
            f.name.compare(upiName + QStringLiteral(".minisig"), Qt::CaseInsensitive) == 0) {
            fail(QStringLiteral("the program's file %1 clashes with the control file").arg(f.name));
        }
    }
    // Refuses bad names, clashes and sizes before anything is written.
    formatControlFile(manifest);

    const QDir out(options.outDir);
    QStringList written;
    const QString cabPath = out.filePath(cabName);
    // The cabinet is written under a .part name and only then renamed onto <name>.CAB.
    writeCabinet(packed, cabPath + QStringLiteral(".part"));
    replaceFile(cabPath + QStringLiteral(".part"), cabPath);
    written << cabName;
    // Size and digest are taken from the file as it now lies in the output folder.
    manifest.files[0].size = QFileInfo(cabPath).size();
    manifest.files[0].sha256 = sha256Of(cabPath);
    for (qsizetype i = 0; i < appFiles.size(); ++i) {
        UpdateFile& entry = manifest.files[i + 1];
        const QString target = out.filePath(entry.name);
        // A stale .part is removed first, because QFile::copy refuses to overwrite an existing
        // file.
        QFile::remove(target + QStringLiteral(".part"));
        if (!QFile::copy(appFiles[i].absolute, target + QStringLiteral(".part"))) {
            fail(QStringLiteral("cannot copy %1").arg(appFiles[i].relative));
        }
        replaceFile(target + QStringLiteral(".part"), target);
        entry.size = QFileInfo(target).size();
        entry.sha256 = sha256Of(target);
        written << entry.name;
    }

    // Formatted again, now with real sizes and digests; these exact bytes are what gets signed.
    const QByteArray control = formatControlFile(manifest);
    // Produces, for example, "timestamp:<seconds> file:app.UPI sequence:3".
    const QString trusted = QStringLiteral("timestamp:%1 file:%2 sequence:%3")
                                .arg(QString::number(QDateTime::currentSecsSinceEpoch()), upiName,
                                     QString::number(options.sequence));
    const QByteArray signature =
        signMinisign(control, key, trusted, QStringLiteral("notices update signature"));
    // The secret key holds its public half: check the result before it leaves.
    MinisignPublicKey publicKey{key.keyId, key.secretKey.right(32)};
    verifyMinisign(control, signature, {publicKey});

    // The control file and its signature are written last, and only after verification passed. The
    // returned list is in this order: the cabinet, the program files, the .UPI, then the .minisig.
    saveFile(out.filePath(upiName), control);
    saveFile(out.filePath(upiName + QStringLiteral(".minisig")), signature);
    written << upiName << upiName + QStringLiteral(".minisig");
    return written;
}
