/*
 * Takes an exclusive open-file-description lock on a lock file, retrying every 20 ms until a
 * deadline, and lets a started program take over the same descriptor through adopt. The descriptor
 * kept in fd_ is this holder's share of the lock, and unlock closes it. lock and adopt each
 * release whatever was held before.
 */
#include "platform/os/Lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <cerrno>

namespace os {

namespace {

Status lockFd(int fd) {
    // A length of 0 from offset 0 covers the whole file, however large it grows.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0)
        return {};
    // A lock held elsewhere is reported either way, depending on the system.
    return errno == EACCES || errno == EAGAIN ? Status{EWOULDBLOCK} : Status::fromErrno();
}

}  // namespace

FileLock::~FileLock() {
    unlock();
}

Status FileLock::lock(const QString& path, std::chrono::milliseconds wait) {
    unlock();
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return Status::fromErrno();
    const QDeadlineTimer deadline(wait);
    for (;;) {
        const Status st = lockFd(fd);
        if (st.ok()) {
            fd_ = fd;
            return {};
        }
        // Only a busy result is retried. Any other error, or a passed deadline, closes the new
        // descriptor so none leaks. With a wait of 0 the deadline has already expired, so exactly
        // one try is made.
        if (!st.busy() || deadline.hasExpired()) {
            ::close(fd);
            return st;
        }
        QThread::msleep(20);
    }
}

Status FileLock::adopt(const QString& path, qint64 handle) {
    unlock();
    const int fd = int(handle);
    struct stat mine {
    }, named{};
    // The handle must name the very file now at `path` (same device and inode); otherwise the
    // result is EBADF and nothing is held.
    if (handle < 0 || ::fstat(fd, &mine) != 0 ||
        ::stat(QFile::encodeName(path).constData(), &named) != 0 || mine.st_dev != named.st_dev ||
        mine.st_ino != named.st_ino)
        return Status{EBADF};
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // Our own open file description already holds it; taking it again is a no-op then.
    const Status st = lockFd(fd);
    if (st.ok())
        fd_ = fd;
    return st;
}

void FileLock::unlock() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

}  // namespace os
