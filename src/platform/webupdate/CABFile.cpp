/*
 * Unpacks a cabinet archive into a target folder through libmspack, with file access supplied by
 * this code. Before anything is written, every entry is checked: a single-part archive, known
 * compression, a safe and case-distinct name, and limits on the entry count and on the unpacked
 * size. Entries are then unpacked in folder and offset order into temporary files beside their
 * targets, with the shared CabSystem tracking the write budget and the first write error. Only
 * when every entry has unpacked are the temporary files renamed over the final paths. On failure,
 * temporary files and created folders are removed, and lastError_ and lastWriteError_ describe
 * why.
 */
#include "platform/webupdate/CABFile.h"

#include <mspack.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "platform/os/Files.h"
#include "platform/webupdate/CabNames.h"
#include "platform/webupdate/SafePath.h"

namespace {

// File access for the decompressor. Output files are created exclusively and never through
// a link, and every byte written counts against the unpacked-size limit.
struct CabSystem {
    mspack_system sys;  // first member: the library hands this pointer back to us
    // Set to the summed entry lengths before unpacking, and lowered by each write, so the whole
    // archive cannot write more than its own entries declare.
    qint64 writeBudget = 0;
    bool writeFailed = false;
    int writeError = 0;  // the system's error of the first failed write, 0: none or the limit
};

struct CabHandle {
    FILE* fp;
    CabSystem* owner;
    // Only handles opened for writing accept writes and are synced when closed.
    bool writing;
};

CabHandle* handle(mspack_file* file) {
    return reinterpret_cast<CabHandle*>(file);
}

// Every mode except plain read and plain write is refused with null.
mspack_file* sysOpen(mspack_system* self, const char* filename, int mode) {
    auto* owner = reinterpret_cast<CabSystem*>(self);
    FILE* fp = nullptr;
    const QString path = QFile::decodeName(filename);
    if (mode == MSPACK_SYS_OPEN_READ) {
        if (!(fp = os::openRegularForReading(path)))
            return nullptr;
        // Blocks of up to 38 KiB are read one at a time; a larger buffer halves the calls.
        ::setvbuf(fp, nullptr, _IOFBF, 64 * 1024);
    } else if (mode == MSPACK_SYS_OPEN_WRITE) {
        if (!(fp = os::createForWriting(path))) {
            owner->writeError = errno;
            return nullptr;
        }
    } else {
        return nullptr;
    }
    // The nothrow allocation lets a failure close the file and return null, so no exception passes
    // through the C library.
    auto* h = new (std::nothrow) CabHandle{fp, owner, mode == MSPACK_SYS_OPEN_WRITE};
    if (!h) {
        ::fclose(fp);
        return nullptr;
    }
    return reinterpret_cast<mspack_file*>(h);
}

void sysClose(mspack_file* file) {
    CabHandle* h = handle(file);
    if (!h)
        return;
    if (h->writing) {
        // Flushed to the disk before it can be renamed into place.
        const os::Status st = os::syncAndClose(h->fp);
        if (!st.ok()) {
            h->owner->writeFailed = true;
            if (!h->owner->writeError)
                h->owner->writeError = st.error;
        }
    } else {
        ::fclose(h->fp);
    }
    delete h;
}

// At end of file the short count is returned, and -1 only when the stream reports an error.
int sysRead(mspack_file* file, void* buffer, int bytes) {
    CabHandle* h = handle(file);
    if (!h || bytes < 0)
        return -1;
    size_t n = ::fread(buffer, 1, static_cast<size_t>(bytes), h->fp);
    if (n < static_cast<size_t>(bytes) && ::ferror(h->fp))
        return -1;
    return static_cast<int>(n);
}

int sysWrite(mspack_file* file, void* buffer, int bytes) {
    CabHandle* h = handle(file);
    if (!h || bytes < 0 || !h->writing)
        return -1;
    // A write larger than the remaining budget fails before any byte is written and leaves
    // writeError at 0, which marks the size limit as the cause.
    if (bytes > h->owner->writeBudget) {
        h->owner->writeFailed = true;
        return -1;
    }
    size_t n = ::fwrite(buffer, 1, static_cast<size_t>(bytes), h->fp);
    // The bytes actually written are charged even when the write comes up short.
    h->owner->writeBudget -= static_cast<qint64>(n);
    if (n != static_cast<size_t>(bytes)) {
        h->owner->writeFailed = true;
        if (!h->owner->writeError)
            h->owner->writeError = errno;
        return -1;
    }
    return bytes;
}

int sysSeek(mspack_file* file, off_t offset, int mode) {
    CabHandle* h = handle(file);
    if (!h)
        return -1;
    // Any other seek mode is refused.
    int whence = mode == MSPACK_SYS_SEEK_START ? SEEK_SET
                 : mode == MSPACK_SYS_SEEK_CUR ? SEEK_CUR
                 : mode == MSPACK_SYS_SEEK_END ? SEEK_END
                                               : -1;
    if (whence < 0)
        return -1;
    return ::fseeko(h->fp, offset, whence) == 0 ? 0 : -1;
}

off_t sysTell(mspack_file* file) {
    CabHandle* h = handle(file);
    return h ? ::ftello(h->fp) : -1;
}

// The library's warnings about damaged archives are not for the user's screen.
void sysMessage(mspack_file*, const char*, ...) {}

void* sysAlloc(mspack_system*, size_t bytes) {
    return ::malloc(bytes);
}
void sysFree(void* ptr) {
    ::free(ptr);
}
// memmove also handles overlapping ranges.
void sysCopy(void* src, void* dest, size_t bytes) {
    ::memmove(dest, src, bytes);
}

struct Entry {
    mscabd_file* file = nullptr;
    int folderIndex = 0;
    QString finalPath;
    QString tempPath;
};

QByteArray nativePath(const QString& path) {
    return QFile::encodeName(path);
}

// Creates the missing folders of an absolute path, remembering which it made.
bool ensureDir(const QString& dir, QSet<QString>& known, QStringList& created) {
    if (known.contains(dir))
        return true;
    QFileInfo info(dir);
    if (info.isDir()) {
        known.insert(dir);
        return true;
    }
    // A file, or a link even when it is broken, blocks that path from being used as a folder.
    if (info.exists() || info.isSymLink())
        return false;
    const QString parent = info.path();
    // At the root the parent equals the path itself, which ends the recursion.
    if (parent == dir || !ensureDir(parent, known, created))
        return false;
    if (!os::makeFolder(dir).ok())
        return false;
    // Folders are listed parent first, so undo removes them in reverse, deepest first.
    created << dir;
    known.insert(dir);
    return true;
}

QString tempNameIn(const QString& dir) {
    // The name has 16 hex digits from the system random generator and is placed in the target's
    // own folder, so the later rename stays on one file system.
    return dir + QStringLiteral("/.cab-%1.tmp")
                     .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
}

// Cabinet times are local wall-clock times without a zone.
void restoreTime(const QString& path, const mscabd_file* file) {
    const QDate date(file->date_y, file->date_m, file->date_d);
    const QTime time(file->time_h, file->time_m, file->time_s);
    if (!date.isValid() || !time.isValid())
        return;
    // A date and time that does not exist as a local time leaves the file's own time.
    const QDateTime stamp(date, time);
    if (!stamp.isValid())
        return;
    // A time that cannot be set leaves the file's own; the content is what counts.
    os::setModifiedTime(path, stamp.toSecsSinceEpoch());
}

}  // namespace

TCABFile::TCABFile(QObject* owner) : QObject(owner) {}

bool TCABFile::fail(const QString& why) {
    lastError_ = why;
    return false;
}

bool TCABFile::DiskFull() const {
    return os::Status{lastWriteError_}.diskFull();
}

bool TCABFile::ExtractAll() {
    lastError_.clear();
    lastWriteError_ = 0;
    if (CABFile.isEmpty())
        return fail(QStringLiteral("no archive given"));
    if (TargetPath.isEmpty())
        return fail(QStringLiteral("no target folder given"));

    // Declared before the closer below, so it is still alive when the decompressor is destroyed.
    CabSystem cabSys;
    cabSys.sys = mspack_system{sysOpen,    sysClose, sysRead, sysWrite, sysSeek, sysTell,
                               sysMessage, sysAlloc, sysFree, sysCopy,  nullptr};
    mscab_decompressor* cabd = mspack_create_cab_decompressor(&cabSys.sys);
    if (!cabd)
        return fail(QStringLiteral("decompressor unavailable"));
    // A bigger input buffer for the decompressors: fewer refills on large archives.
    cabd->set_param(cabd, MSCABD_PARAM_DECOMPBUF, 65536);
    const QByteArray archivePath = nativePath(CABFile);
    mscabd_cabinet* cab = cabd->open(cabd, archivePath.constData());
    // Closes the archive and the decompressor on every way out.
    const std::unique_ptr<void, std::function<void(void*)>> closer(cabd, [&](void*) {
        if (cab)
            cabd->close(cabd, cab);
        mspack_destroy_cab_decompressor(cabd);
    });
    if (!cab) {
        const int err = cabd->last_error(cabd);
        return fail(err == MSPACK_ERR_SIGNATURE ? QStringLiteral("not a cabinet archive")
                                                : QStringLiteral("cannot open the archive"));
    }
    // Both the header flags and the library's links are checked, so a set continuing in either
    // direction is refused.
    if ((cab->flags & (MSCAB_HDR_PREVCAB | MSCAB_HDR_NEXTCAB)) || cab->prevcab || cab->nextcab) {
        return fail(QStringLiteral("multi-part cabinets are not accepted"));
    }

    QHash<const mscabd_folder*, int> folderIndex;
    int index = 0;
    for (const mscabd_folder* folder = cab->folders; folder; folder = folder->next) {
        const int method = MSCABD_COMP_METHOD(folder->comp_type);
        if (method != MSCAB_COMP_NONE && method != MSCAB_COMP_MSZIP && method != MSCAB_COMP_LZX) {
            return fail(QStringLiteral("unsupported compression"));
        }
        folderIndex.insert(folder, index++);
    }

    // Check every entry before anything is written.
    std::vector<Entry> entries;
    QStringList relPaths;
    QHash<const mscabd_folder*, qint64> folderExtent;
    qint64 total = 0;
    for (mscabd_file* file = cab->files; file; file = file->next) {
        // The count is checked before each push, so at most MaxEntries entries are accepted.
        if (static_cast<qint64>(entries.size()) >= MaxEntries) {
            return fail(QStringLiteral("too many entries"));
        }
        const auto folderIt = folderIndex.constFind(file->folder);
        if (folderIt == folderIndex.constEnd()) {
            return fail(QStringLiteral("entry outside any folder"));
        }
        total += file->length;
        qint64& extent = folderExtent[file->folder];
        // A folder's extent is the largest offset plus length among its entries. Entries at offset
        // 0 and at 5000000, each of length 10, give 5000010.
        extent = std::max(extent, qint64(file->offset) + qint64(file->length));
        const auto name =
            CabNames::decode(QByteArray(file->filename), file->attribs & MSCAB_ATTRIB_UTF_NAME);
        const auto rel = name ? safepath::relativePath(*name) : std::nullopt;
        if (!rel) {
            // A name that cannot be decoded shows as "?".
            return fail(QStringLiteral("unsafe name: %1").arg(name.value_or(QStringLiteral("?"))));
        }
        relPaths << *rel;
        entries.push_back(Entry{file, *folderIt, *rel, {}});
    }
    // Decompression work counts too: a short file far into a folder means unpacking all
    // that comes before it.
    qint64 work = 0;
    for (qint64 extent : folderExtent)
        work += extent;
    // Both the declared total and the decompression work must stay within MaxUnpackedSize.
    if (total > MaxUnpackedSize || work > MaxUnpackedSize) {
        return fail(QStringLiteral("unpacked size over the limit"));
    }
    if (const auto clash = CabNames::firstCaseClash(relPaths)) {
        return fail(QStringLiteral("name clashes with another ignoring case: %1").arg(*clash));
    }

    // In folder order, so each folder is decompressed once from start to end.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.folderIndex != b.folderIndex)
            return a.folderIndex < b.folderIndex;
        return a.file->offset < b.file->offset;
    });

    const QString target = QDir::cleanPath(QDir(TargetPath).absolutePath());
    QSet<QString> knownDirs;
    QStringList createdDirs;
    // Only temporary files are removed. A file already renamed into place has its tempPath
    // cleared, so it stays.
    auto undo = [&](const QString& why) {
        for (const Entry& e : entries) {
            if (!e.tempPath.isEmpty())
                os::removeFile(e.tempPath);
        }
        for (auto it = createdDirs.crbegin(); it != createdDirs.crend(); ++it)
            os::removeFolder(*it);
        // The first system error recorded is kept so that DiskFull can be asked afterwards, and
        // its text is added to the message.
        lastWriteError_ = cabSys.writeError;
        return fail(cabSys.writeError
                        ? why + QStringLiteral(": ") + os::Status{cabSys.writeError}.text()
                        : why);
    };

    // With entries of 600 and 400 bytes the budget starts at 1000, and a 1001st byte written
    // fails.
    cabSys.writeBudget = total;
    for (Entry& e : entries) {
        const QString finalPath = target + QLatin1Char('/') + e.finalPath;
        const QString dir = QFileInfo(finalPath).path();
        if (!ensureDir(dir, knownDirs, createdDirs))
            return undo(QStringLiteral("cannot create folder for %1").arg(e.finalPath));
        // From here on, finalPath holds the absolute path.
        e.finalPath = finalPath;
        e.tempPath = tempNameIn(dir);
        const QByteArray temp = nativePath(e.tempPath);
        const int err = cabd->extract(cabd, e.file, temp.constData());
        // writeFailed also catches a failed close-time sync or the budget running out, which the
        // library may not report as an error.
        if (err != MSPACK_ERR_OK || cabSys.writeFailed)
            return undo(QStringLiteral("cannot unpack %1").arg(finalPath));
        restoreTime(e.tempPath, e.file);
    }

    // Everything unpacked: put the files in place, keeping a replaced file's permissions.
    for (Entry& e : entries) {
        const os::PathInfo old = os::pathInfo(e.finalPath);
        // Only a regular file being replaced passes its mode on, and a new file keeps the mode it
        // was created with.
        if (old.regular && !os::setMode(e.tempPath, old.mode).ok())
            return undo(QStringLiteral("cannot set the mode of %1").arg(e.finalPath));
        const os::Status st = os::renamePath(e.tempPath, e.finalPath);
        if (!st.ok()) {
            // The rename error is recorded so that undo reports it and DiskFull can see it.
            cabSys.writeError = st.error;
            return undo(QStringLiteral("cannot replace %1").arg(e.finalPath));
        }
        e.tempPath.clear();
    }
    return true;
}
