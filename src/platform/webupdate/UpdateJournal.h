#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <optional>

// Putting an update's files into the program folder so that a cut at any moment can be
// undone: the journal beside the program says what is being replaced, every file goes in by
// one rename of a complete file that already has its final permissions, and the old one stays
// (as a hard link) until the journal says done. Shared by the update component, which hands
// over to the updater or swaps data files itself, and by the updater.
namespace updatejournal {

// The stage folder inside the program folder: downloads, unpacked archives and the saved
// record wait there until they are swapped in or thrown away.
QString stageFolder(const QString& appDir);
QString journalPath(const QString& appDir);

struct Entry {
    QString target;  // relative to the program folder
    QString backup;  // relative; the old file, kept while swapping
    bool hadOriginal = false;
};

struct Journal {
    enum State { Handover, Swapping, Done };
    State state = Handover;
    qint64 pid = 0;  // the process that wrote the hand-over
    QString record;  // relative path of the record file; empty: none
    bool recordExisted = false;
    QList<Entry> entries;  // in swap order
};

// A file waiting in the stage folder and where it goes; both relative to the program folder.
struct StagedFile {
    QString staged;
    QString target;
};

using Log = std::function<void(const QString&)>;

// Called after every change on disk (journal writes, links, renames, removals). The updater's
// test switch stops it there; nothing else sets it.
void setStepHook(std::function<void()> hook);

std::optional<Journal> load(const QString& appDir, bool* unreadable = nullptr);
bool save(const QString& appDir, const Journal& journal);

// Writes a hand-over journal and keeps a copy of the record file (missing counts too) in the
// stage folder, so the record can be put back unless the swap completes.
bool beginHandover(const QString& appDir, const QString& recordRel, qint64 pid);

// Swaps the staged files in, journal first. False when a step failed; the caller then rolls
// back. The journal must exist (any state but Done).
bool swapIn(const QString& appDir, const QList<StagedFile>& files, const Log& log);
// Marks the swap done, then removes the old files, the stage folder and the journal.
void finish(const QString& appDir, const Log& log);
// Puts every replaced file back, removes files that had no original, restores the record,
// then removes the stage folder and the journal. Safe to repeat after a cut.
bool rollBack(const QString& appDir, const Log& log);

// At a start with no updater at work: finishes a done swap or rolls back anything else, and
// removes what an interrupted run left (the stage folder, *.part and *.notices-new files).
// Returns false when something could not be restored (the journal then stays for next time).
bool recover(const QString& appDir, const Log& log);

// An exclusive lock on the program folder, held by a run or an updater while it works there;
// released when the holder ends in any way.
class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    // waitMs 0: try once.
    bool lock(const QString& appDir, int waitMs = 0);
    void unlock();
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// True while a process with this id runs (a zombie counts as ended).
bool processAlive(qint64 pid);

}  // namespace updatejournal
