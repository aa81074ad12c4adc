#pragma once

#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/os/Lock.h"
#include "platform/os/Process.h"
#include "platform/os/Status.h"
#include "platform/webupdate/UpdatePlan.h"

// Putting an update's files into the program folder so that a cut at any moment, a power cut
// included, can be undone: the journal beside the program says what is being replaced and is
// written durably before anything it names changes; every file goes in by one rename of a
// complete, flushed file that already has its final permissions; the old one stays (as a hard
// link) until the journal says done. Shared by the update component, which hands over to the
// updater or swaps data files itself, and by the updater.
//
// Between a cut and the next start: the program folder holds build 1 alone, or a journal
// that names every file of build 2 that may be in, with the old one kept beside it; the
// record (a file of the swap, renamed in last) names the update only when all of build 2 is in.
namespace updatejournal {

// The stage folder inside the program folder: downloads, unpacked archives and the next
// record wait there until they are swapped in or thrown away.
QString stageFolder(const QString& appDir);
QString journalPath(const QString& appDir);
// The journal of the updater before this one (another name and format), still read.
QString legacyJournalPath(const QString& appDir);
// The lock file: it stays in the folder (removing a lock file others may open is a race).
QString lockPath(const QString& appDir);

struct Entry {
    QString target;  // relative to the program folder
    QString backup;  // relative; the old file, kept while swapping
    bool hadOriginal = false;
    QString staged;     // relative; where the new file waits
    QByteArray sha256;  // of the new file; empty in journals of earlier updaters
};

struct Journal {
    enum State { Handover, Swapping, Done };
    State state = Handover;
    os::ProcessIdentity owner;  // the process that wrote the hand-over
    QList<Entry> entries;       // in swap order
    bool legacy = false;        // written by an earlier updater: entries added one by one
};

using Log = std::function<void(const QString&)>;

enum class Found { None, Readable, Unreadable };
// Reads the journal (or the earlier updater's). Unreadable: there, but not a journal this
// program can act on; `why` says what.
Found load(const QString& appDir, Journal& journal, QString* why = nullptr);
// Writes it durably; on failure the journal on disk is the one before.
os::Status save(const QString& appDir, const Journal& journal);

// Writes a hand-over journal naming `owner`: from here until the updater has swapped, the
// stage belongs to that process while it runs.
os::Status beginHandover(const QString& appDir, const os::ProcessIdentity& owner);

// Swaps the staged files in: the journal first (every file, state swapping), then for each
// file the old one kept and the new one renamed in. The first failure stops it where it
// stands; the caller then rolls back. The staged files get the modes of the files they
// replace.
os::Status swapIn(const QString& appDir, const os::ProcessIdentity& owner,
                  const QList<StagedFile>& files, const Log& log);
// Marks the swap done, then removes the old files, the stage and the journal. When the done
// state cannot be written nothing is removed (the journal still says swapping).
os::Status finish(const QString& appDir, const Log& log);
// True when the journal says the swap is done: every new file is in, and from here on the
// swap only goes forward (its clearing-up finished now or at the next start).
bool swapDone(const QString& appDir);
// Puts every replaced file back and removes new files, then the stage and the journal. Acts
// only on what the journal and the files prove: a new file whose backup is gone is not taken
// for an old one; the journal then stays and the failure is reported. Safe to repeat.
os::Status rollBack(const QString& appDir, const Log& log);

// At a start, with the folder's lock held: finishes a done swap or rolls back anything else,
// unless the hand-over's process still runs (`underWay` then set); removes what an
// interrupted run left (the stage folder, unfinished files beside the program).
os::Status recover(const QString& appDir, const Log& log, bool* underWay = nullptr);

// The program folder's lock, shared by everything of this process that works in the folder
// (the start-up pass, the update run) and handed down to the updater; the lock of one process
// at a time.
class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock() { release(); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Takes the lock, or shares it when this process holds it already.
    os::Status acquire(const QString& appDir, std::chrono::milliseconds wait = {});
    // Takes over the lock a parent handed down (see UpdatePlan::lockHandle).
    os::Status adopt(const QString& appDir, qint64 handle);
    void release() { lock_.reset(); }
    bool held() const { return lock_ != nullptr; }
    qint64 handle() const { return lock_ ? lock_->handle() : -1; }

private:
    std::shared_ptr<os::FileLock> lock_;
};

}  // namespace updatejournal
