#pragma once

#include <QString>
#include <chrono>

#include "platform/os/Status.h"

namespace os {

// An exclusive lock on a lock file, held by this process (and any child it hands the lock
// to) until released or until every holder has ended in any way, a kill included: the
// system drops it, so it is never left stale. An open-file-description lock (fcntl), which
// network file systems pass to their server's lock manager (NFS lockd / NFSv4, SMB byte-range
// locks); a lock on a folder's own descriptor is not passed on by all of them.
class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Opens (creating it when missing) the lock file and takes the lock, trying again until `wait`
    // has passed (0: once). busy() when another process holds it; notWritable() when the file
    // cannot be created or opened for writing.
    Status lock(const QString& path, std::chrono::milliseconds wait = {});
    // Takes over the lock a parent handed down as `handle` (see handle()): the same lock, so
    // it is held without a moment's gap. Fails unless the handle is open on `path`.
    Status adopt(const QString& path, qint64 handle);
    void unlock();
    bool held() const { return fd_ >= 0; }
    // What a child is started with (startDetached's inheritHandle) to share this lock.
    qint64 handle() const { return fd_; }

private:
    int fd_ = -1;
};

}  // namespace os
