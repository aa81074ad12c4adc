/*
 * POSIX file operations that report errors as Status instead of throwing. NewFile creates a file
 * exclusively, under a random partial name beside the target when no path is given. commit()
 * fsyncs and closes it; commitAs() then renames it over the target and syncs the folders involved,
 * so readers see either the old contents or the complete new ones. A NewFile discarded or
 * destroyed before commit removes its file. writeFileDurably and copyFileDurably follow that
 * sequence; the other functions handle links, recursive removal without following links, folder
 * creation and stdio streams.
 */
#include "platform/os/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>

namespace os {

namespace {

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

QString folderOf(const QString& path) {
    return QFileInfo(path).absolutePath();
}

Status closeChecked(int fd) {
    // EINTR from close counts as closed, and close is not retried.
    return ::close(fd) == 0 || errno == EINTR ? Status{} : Status::fromErrno();
}

Status syncFd(int fd) {
    int rc = 0;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? Status{} : Status::fromErrno();
}

QString partialName(const QString& beside) {
    // The name is the target path plus "." plus six hex digits from 24 random bits, then the
    // partial suffix.
    return beside +
           QStringLiteral(".%1").arg(QRandomGenerator::system()->generate64() & 0xffffff, 6, 16,
                                     QLatin1Char('0')) +
           QLatin1String(kPartialSuffix);
}

Status removeTreeAt(int parent, const char* name) {
    // O_NOFOLLOW makes a link fail with ELOOP or ENOTDIR, so the link itself is unlinked and what
    // it points to is left untouched. An entry that is already gone counts as removed.
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Not a folder (or a link to one): the name itself goes.
        if (errno == ENOTDIR || errno == ELOOP)
            return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT ? Status{}
                                                                       : Status::fromErrno();
        return errno == ENOENT ? Status{} : Status::fromErrno();
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const Status st = Status::fromErrno();
        ::close(fd);
        return st;
    }
    // Keeps the first child's error but still tries the remaining children. The folder itself is
    // removed only when every child went.
    Status result;
    while (dirent* entry = ::readdir(dir)) {
        const QByteArray child = entry->d_name;
        if (child == "." || child == "..")
            continue;
        const Status st = removeTreeAt(::dirfd(dir), child.constData());
        if (!st.ok() && result.ok())
            result = st;
    }
    ::closedir(dir);
    if (result.ok() && ::unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT)
        result = Status::fromErrno();
    return result;
}

}  // namespace

PathInfo pathInfo(const QString& path) {
    // Uses lstat, so a link describes itself. A missing or unreadable path leaves exists false and
    // the other fields at their defaults. The mode keeps the permission and special bits.
    PathInfo info;
    struct stat st {};
    if (::lstat(native(path).constData(), &st) != 0)
        return info;
    info.exists = true;
    info.regular = S_ISREG(st.st_mode);
    info.folder = S_ISDIR(st.st_mode);
    info.link = S_ISLNK(st.st_mode);
    info.mode = int(st.st_mode & 07777);
    info.size = qint64(st.st_size);
    return info;
}

NewFile::~NewFile() {
    if (!committed_)
        discard();
}

Status NewFile::create(const QString& path, int mode, const QString& beside) {
    discard();
    committed_ = false;
    // With no path given, up to 100 random names are tried, retrying only on EEXIST. A given path
    // is tried once. O_EXCL with O_NOFOLLOW refuses any existing file or link.
    for (int attempt = 0; attempt < 100; ++attempt) {
        path_ = path.isEmpty() ? partialName(beside) : path;
        fd_ = ::open(native(path_).constData(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd_ >= 0)
            return {};
        if (errno != EEXIST || !path.isEmpty())
            break;
    }
    const Status st = Status::fromErrno();
    // Clearing the path on failure keeps discard() from unlinking a file this object did not
    // create.
    path_.clear();
    return st;
}

Status NewFile::write(const char* bytes, qint64 size) {
    if (fd_ < 0)
        return Status{EBADF};
    // Loops over short writes and EINTR. Without an open file it returns EBADF.
    while (size > 0) {
        const ssize_t n = ::write(fd_, bytes, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Status::fromErrno();
        }
        bytes += n;
        size -= n;
    }
    return {};
}

Status NewFile::setMode(int mode) {
    if (fd_ < 0)
        return Status{EBADF};
    return ::fchmod(fd_, mode_t(mode)) == 0 ? Status{} : Status::fromErrno();
}

Status NewFile::commit() {
    if (fd_ < 0)
        return Status{EBADF};
    // Syncs before closing, and a failure of either step unlinks the file. Setting committed_
    // stops discard() and the destructor from deleting the finished file.
    Status st = syncFd(fd_);
    const Status closed = closeChecked(fd_);
    fd_ = -1;
    if (st.ok())
        st = closed;
    if (!st.ok()) {
        ::unlink(native(path_).constData());
        return st;
    }
    committed_ = true;
    return {};
}

Status NewFile::commitAs(const QString& target) {
    Status st = commit();
    if (!st.ok())
        return st;
    st = renamePath(path_, target);
    // After commit, discard() no longer removes the file, so a failed rename removes it here.
    if (!st.ok())
        removeFile(path_);
    return st;
}

void NewFile::discard() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    // After a commit the path is only forgotten, not unlinked.
    if (!path_.isEmpty() && !committed_)
        ::unlink(native(path_).constData());
    path_.clear();
}

Status writeFileDurably(const QString& path, const QByteArray& bytes, int mode) {
    // A negative mode keeps the current regular file's permissions, otherwise 0644. setMode runs
    // after writing because the mode passed to open is filtered by the umask.
    if (mode < 0) {
        const PathInfo old = pathInfo(path);
        mode = old.regular ? old.mode : 0644;
    }
    NewFile file;
    Status st = file.create(QString(), mode, path);
    if (st.ok())
        st = file.write(bytes);
    if (st.ok())
        st = file.setMode(mode);
    return st.ok() ? file.commitAs(path) : st;
}

Status copyFileDurably(const QString& from, const QString& to) {
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return Status{EIO};
    const PathInfo info = pathInfo(from);
    NewFile file;
    Status st = file.create(QString(), info.mode ? info.mode : 0644, to);
    // Copies in 1 MiB chunks. A read error gives EIO. A source whose mode reads as 0 gets 0644.
    constexpr qint64 kChunk = 1 << 20;
    while (st.ok() && !source.atEnd()) {
        const QByteArray chunk = source.read(kChunk);
        if (chunk.isEmpty() && source.error() != QFileDevice::NoError)
            st = Status{EIO};
        else
            st = file.write(chunk);
    }
    if (st.ok())
        st = file.setMode(info.mode ? info.mode : 0644);
    return st.ok() ? file.commitAs(to) : st;
}

Status syncFile(const QString& path) {
    const int fd = ::open(native(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return Status::fromErrno();
    const Status st = syncFd(fd);
    ::close(fd);
    return st;
}

Status syncFolder(const QString& folder) {
    const int fd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Status::fromErrno();
    Status st = syncFd(fd);
    // Some file systems cannot flush a folder; their renames are as durable as they get.
    if (st.error == EINVAL)
        st = {};
    ::close(fd);
    return st;
}

Status renamePath(const QString& from, const QString& to, bool durable) {
    if (::rename(native(from).constData(), native(to).constData()) != 0)
        return Status::fromErrno();
    if (!durable)
        return {};
    // Syncs the destination folder and, when it differs, the source folder too, so both the new
    // entry and the removed old one persist.
    const QString toFolder = folderOf(to);
    Status st = syncFolder(toFolder);
    if (st.ok() && folderOf(from) != toFolder)
        st = syncFolder(folderOf(from));
    return st;
}

Status linkFile(const QString& existing, const QString& newName) {
    return ::link(native(existing).constData(), native(newName).constData()) == 0
               ? Status{}
               : Status::fromErrno();
}

Status linkOrCopy(const QString& existing, const QString& newName) {
    const Status st = linkFile(existing, newName);
    if (st.ok())
        return syncFolder(folderOf(newName));
    // EPERM here is a file system without links (vfat, exFAT, some network folders), not a
    // folder we may not write: the copy finds out about that.
    if (st.diskFull() || (st.notWritable() && st.error != EPERM))
        return st;
    return copyFileDurably(existing, newName);
}

Status removeFile(const QString& path) {
    return ::unlink(native(path).constData()) == 0 || errno == ENOENT ? Status{}
                                                                      : Status::fromErrno();
}

Status removeTree(const QString& path) {
    const QString folder = folderOf(path);
    // Removes the last component relative to an open handle on its parent folder. A parent that
    // does not exist counts as success.
    const int parent = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return errno == ENOENT ? Status{} : Status::fromErrno();
    const Status st = removeTreeAt(parent, native(QFileInfo(path).fileName()).constData());
    ::close(parent);
    return st;
}

Status makeFolders(const QString& path, int mode) {
    const PathInfo info = pathInfo(path);
    if (info.folder)
        return {};
    if (info.exists)
        return Status{ENOTDIR};
    const QString parent = folderOf(path);
    // Recursion stops at the root, where folderOf returns the path itself.
    if (parent != path) {
        const Status st = makeFolders(parent, mode);
        if (!st.ok())
            return st;
    }
    const Status st = makeFolder(path, mode);
    // EEXIST is accepted only when a folder now stands there, for example one created by another
    // process in the meantime.
    return st.error == EEXIST && pathInfo(path).folder ? Status{} : st;
}

Status makeFolder(const QString& path, int mode) {
    return ::mkdir(native(path).constData(), mode_t(mode)) == 0 ? Status{} : Status::fromErrno();
}

Status removeFolder(const QString& path) {
    return ::rmdir(native(path).constData()) == 0 ? Status{} : Status::fromErrno();
}

Status setMode(const QString& path, int mode) {
    return ::chmod(native(path).constData(), mode_t(mode)) == 0 ? Status{} : Status::fromErrno();
}

Status setModifiedTime(const QString& path, qint64 secondsSinceEpoch) {
    // The access time becomes now and the modification time the given seconds. AT_SYMLINK_NOFOLLOW
    // sets the times of a link itself.
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_NOW;
    times[1].tv_sec = time_t(secondsSinceEpoch);
    times[1].tv_nsec = 0;
    return ::utimensat(AT_FDCWD, native(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0
               ? Status{}
               : Status::fromErrno();
}

FILE* openRegularForReading(const QString& path) {
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    FILE* fp = nullptr;
    // Folders, devices and other non-regular files are refused after opening. On success the FILE
    // owns the descriptor.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !(fp = ::fdopen(fd, "rb"))) {
        ::close(fd);
        return nullptr;
    }
    return fp;
}

FILE* createForWriting(const QString& path, int mode) {
    // Refuses an existing file or link. If fdopen fails, the descriptor is closed here.
    const int fd = ::open(native(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(mode));
    if (fd < 0)
        return nullptr;
    FILE* fp = ::fdopen(fd, "wb");
    if (!fp)
        ::close(fd);
    return fp;
}

Status syncAndClose(FILE* stream) {
    Status st;
    // Flushes the stdio buffer, then fsyncs, and always closes the stream. The first error is the
    // one returned.
    if (std::fflush(stream) != 0)
        st = Status::fromErrno();
    if (st.ok())
        st = syncFd(::fileno(stream));
    if (std::fclose(stream) != 0 && st.ok())
        st = Status::fromErrno();
    return st;
}

}  // namespace os
