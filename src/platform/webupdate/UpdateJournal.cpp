/*
 * Reads and writes the journal that makes a swap of update files undoable, carries out the swap,
 * and finishes or undoes it. It parses three journal formats, but writes only the current one.
 * swapIn durably saves a journal in the swapping state before it touches any target. It then
 * hard-links each old file to a backup and renames the staged file over the target. finish marks
 * the journal done and then deletes the backups. rollBack walks the entries backwards to restore
 * them. recover picks one of these by the journal's state. FolderLock objects that ask for the
 * same folder share one file lock through a process-wide table of weak pointers.
 */
#include "platform/webupdate/UpdateJournal.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <cerrno>
#include <optional>

#include "platform/os/Files.h"
#include "platform/webupdate/DownloadHash.h"
#include "platform/webupdate/SafePath.h"

namespace updatejournal {

namespace {

const QByteArray kMagic = "notices-update-journal 3";
// Earlier formats: the hand-over journal of the last release, the updater's before it.
const QByteArray kMagicV2 = "notices-update-journal 2";
const QByteArray kMagicV1 = "notices-updater-journal 1";
const QString kStage = QStringLiteral(".notices-update");
const QString kJournal = QStringLiteral("notices-update.journal");
const QString kLegacyJournal = QStringLiteral("notices-updater.journal");
const QString kLock = QStringLiteral("notices-update.lock");
const QString kBackupSuffix = QStringLiteral(".notices-old");

// Indexed by Journal::State, so the order has to match the enum: "swapping" is at index 1, which
// is Swapping. parseJournal turns a name it cannot find into index 3, which it rejects.
const char* const kStates[] = {"handover", "swapping", "done"};

QString at(const QString& appDir, const QString& rel) {
    return QDir(appDir).filePath(rel);
}

// Unfinished copies a cut left of a backup ("<backup>.<random>.part").
void removePartials(const QString& path) {
    // Looks only in the backup's own folder for names made of the backup's file name, then a dot,
    // anything, and the partial suffix. Removal failures are ignored; rollBack goes on with the
    // restore either way.
    const QFileInfo info(path);
    const QStringList found =
        QDir(info.absolutePath())
            .entryList({info.fileName() + QStringLiteral(".*") + QLatin1String(os::kPartialSuffix)},
                       QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : found)
        os::removeFile(QDir(info.absolutePath()).filePath(name));
}

// The old file stays reachable under `backup` while `target` keeps it too.
os::Status keepOld(const QString& target, const QString& backup) {
    // Any stale backup has to go first so that the link can be made under that name; if removing
    // it fails, that status comes back and nothing is linked. On success the target and the backup
    // both reach the old contents until the rename replaces the target.
    const os::Status st = os::removeFile(backup);
    return st.ok() ? os::linkOrCopy(target, backup) : st;
}

// j is reset only once the magic line is accepted, so a false return can leave j partly filled;
// callers treat it as unreadable. Each key is accepted only with its exact field count and only in
// the format that defines it, so for example a "pid" line in a current-format journal fails the
// parse.
bool parseJournal(const QByteArray& text, Journal& j, QString& why) {
    const QList<QByteArray> lines = text.split('\n');
    const QByteArray magic = lines.isEmpty() ? QByteArray() : lines.first();
    if (magic != kMagic && magic != kMagicV2 && magic != kMagicV1) {
        why = text.isEmpty() ? QStringLiteral("it is empty")
                             : QStringLiteral("it is not a journal this program knows");
        return false;
    }
    j = Journal();
    j.legacy = magic != kMagic;
    // A version-1 journal may leave out the state line; it then counts as swapping, and it may
    // never name the hand-over state.
    if (magic == kMagicV1)
        j.state = Journal::Swapping;
    bool haveState = magic == kMagicV1;
    Entry record;  // the earlier hand-over kept the record's old copy in the stage
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines.at(i).isEmpty())
            continue;
        const QList<QByteArray> f = lines.at(i).split('\t');
        const QByteArray& key = f.first();
        if (key == "state" && f.size() == 2) {
            // std::find returns the end of kStates for an unknown name, which gives index 3 and so
            // fails the check below.
            const qsizetype state =
                std::find(std::begin(kStates), std::end(kStates), f.at(1)) - std::begin(kStates);
            if (state >= 3 || (magic == kMagicV1 && state == 0)) {
                why = QStringLiteral("it names an unknown state");
                return false;
            }
            j.state = Journal::State(state);
            haveState = true;
        } else if (key == "owner" && f.size() == 4 && magic == kMagic) {
            // Owner fields are pid, start time and boot id. The version-2 pid line below leaves
            // the start time 0 and the boot id empty.
            j.owner = {f.at(1).toLongLong(), f.at(2).toULongLong(), QString::fromLatin1(f.at(3))};
        } else if (key == "pid" && f.size() == 2 && magic == kMagicV2) {
            j.owner = {f.at(1).toLongLong(), 0, QString()};
        } else if (key == "record" && f.size() == 3 && magic == kMagicV2) {
            record = {QString::fromUtf8(f.at(1)), kStage + QStringLiteral("/record.old"),
                      f.at(2) == "1", QString(), QByteArray()};
        } else if (key == "entry" && f.size() == 6 && magic == kMagic) {
            // The hash must decode to exactly 32 bytes. A journal whose entry hash is missing or
            // the wrong length is rejected as a whole, not kept without it.
            const QByteArray sha = QByteArray::fromHex(f.at(5));
            if (sha.size() != 32) {
                why = QStringLiteral("an entry has no valid SHA-256");
                return false;
            }
            j.entries.append({QString::fromUtf8(f.at(1)), QString::fromUtf8(f.at(2)),
                              f.at(3) == "1", QString::fromUtf8(f.at(4)), sha});
        } else if (key == "entry" && f.size() == 4 && magic != kMagic) {
            const QString target = QString::fromUtf8(f.at(1));
            // Older entries carry no hash, so rollBack cannot identify their new files by content.
            // Version 1 staged each file beside its target under the ".notices-new" name; version
            // 2 records no staged path.
            j.entries.append(
                {target, QString::fromUtf8(f.at(2)), f.at(3) == "1",
                 magic == kMagicV1 ? target + QStringLiteral(".notices-new") : QString(),
                 QByteArray()});
        } else {
            why = QStringLiteral("line %1 is not understood").arg(i + 1);
            return false;
        }
    }
    if (!haveState) {
        why = QStringLiteral("it names no state");
        return false;
    }
    // Every path must pass safepath::isSafe before anything acts on it. The staged path is checked
    // only when one is given, since the older formats can leave it empty.
    for (const Entry& e : j.entries) {
        if (!safepath::isSafe(e.target) || !safepath::isSafe(e.backup) ||
            (!e.staged.isEmpty() && !safepath::isSafe(e.staged))) {
            why = QStringLiteral("it names a path outside the program folder");
            return false;
        }
    }
    if (!record.target.isEmpty()) {
        if (!safepath::isSafe(record.target)) {
            why = QStringLiteral("it names a path outside the program folder");
            return false;
        }
        // First: the entries after it were added one by one, the last possibly without its
        // backup yet.
        j.entries.prepend(record);
    }
    return true;
}

// Reads the journal for acting on it; one that cannot be read is reported and nothing is
// done (nullopt).
std::optional<Found> loadToAct(const QString& appDir, Journal& j, const Log& log) {
    QString why;
    // Only Unreadable stops the caller. None and Readable are passed on so that clearing up still
    // runs when there is no journal.
    const Found found = load(appDir, j, &why);
    if (found != Found::Unreadable)
        return found;
    log(QStringLiteral("%1; the files are left as they are").arg(why));
    return std::nullopt;
}

os::Status removeStage(const QString& appDir) {
    return os::removeTree(stageFolder(appDir));
}

// The stage, both journals and the unfinished files a cut left beside the program.
os::Status clearUp(const QString& appDir, const Log& log) {
    // Carries on after each failure but keeps only the first one. The folder is synced in every
    // case, and its result is returned only when everything else succeeded.
    os::Status st = removeStage(appDir);
    // Not recursive: only leftovers directly inside the program folder are removed. Those in
    // subfolders stay, apart from what lies in the stage.
    QDirIterator it(
        appDir,
        {QStringLiteral("*") + QLatin1String(os::kPartialSuffix), QStringLiteral("*.notices-new")},
        QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        const QString path = it.next();
        const os::Status removed = os::removeFile(path);
        if (removed.ok())
            log(QStringLiteral("removed the leftover %1").arg(QFileInfo(path).fileName()));
        else if (st.ok())
            st = removed;
    }
    for (const QString& journal : {journalPath(appDir), legacyJournalPath(appDir)}) {
        const os::Status removed = os::removeFile(journal);
        if (!removed.ok() && st.ok())
            st = removed;
    }
    // Syncing the folder makes the removals of the journals and leftovers durable before the
    // caller goes on.
    const os::Status synced = os::syncFolder(appDir);
    return st.ok() ? synced : st;
}

}  // namespace

QString stageFolder(const QString& appDir) {
    return at(appDir, kStage);
}

QString journalPath(const QString& appDir) {
    return at(appDir, kJournal);
}

QString legacyJournalPath(const QString& appDir) {
    return at(appDir, kLegacyJournal);
}

QString lockPath(const QString& appDir) {
    return at(appDir, kLock);
}

Found load(const QString& appDir, Journal& journal, QString* why) {
    QString reason;
    Found found = Found::None;
    // The current journal comes first; the legacy one is read only when the current one does not
    // exist. The break means the first journal that exists decides the result, even when it is
    // unreadable.
    for (const QString& path : {journalPath(appDir), legacyJournalPath(appDir)}) {
        if (!os::pathInfo(path).exists)
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            reason = QStringLiteral("%1 cannot be opened: %2")
                         .arg(QFileInfo(path).fileName(), file.errorString());
            found = Found::Unreadable;
        } else if (!parseJournal(file.readAll(), journal, reason)) {
            reason =
                QStringLiteral("%1 cannot be read: %2").arg(QFileInfo(path).fileName(), reason);
            found = Found::Unreadable;
        } else {
            found = Found::Readable;
        }
        break;
    }
    if (why)
        *why = reason;
    return found;
}

os::Status save(const QString& appDir, const Journal& j) {
    // Always written in the current format with every field present; a hand-over journal, for
    // example, is written with no entry lines.
    QByteArray text = kMagic + '\n';
    text += QByteArray("state\t") + kStates[j.state] + '\n';
    text += "owner\t" + QByteArray::number(j.owner.pid) + '\t' +
            QByteArray::number(j.owner.startTime) + '\t' + j.owner.bootId.toLatin1() + '\n';
    for (const Entry& e : j.entries) {
        text += "entry\t" + e.target.toUtf8() + '\t' + e.backup.toUtf8() + '\t' +
                (e.hadOriginal ? "1" : "0") + '\t' + e.staged.toUtf8() + '\t' + e.sha256.toHex() +
                '\n';
    }
    // writeFileDurably is relied on to leave the previous journal intact when it fails, as the
    // header promises for save.
    return os::writeFileDurably(journalPath(appDir), text, 0644);
}

os::Status beginHandover(const QString& appDir, const os::ProcessIdentity& owner) {
    // Only the owner is set, so the journal carries the default Handover state and no entries.
    Journal j;
    j.owner = owner;
    return save(appDir, j);
}

os::Status swapIn(const QString& appDir, const os::ProcessIdentity& owner,
                  const QList<StagedFile>& files, const Log& log) {
    Journal j;
    j.state = Journal::Swapping;
    j.owner = owner;
    // Every check, and each mode change on a staged file, happens before the journal is written. A
    // refusal here therefore leaves every target as it was.
    for (const StagedFile& f : files) {
        const os::PathInfo old = os::pathInfo(at(appDir, f.target));
        if (old.exists && !old.regular) {
            log(QStringLiteral("cannot replace %1: it is not a file").arg(f.target));
            return os::Status{EISDIR};
        }
        if (f.sha256.size() != 32) {
            log(QStringLiteral("cannot swap %1: its SHA-256 is not known").arg(f.target));
            return os::Status{EINVAL};
        }
        // The replacement goes in with the old file's permissions (a program stays
        // executable).
        if (old.exists) {
            const os::Status st = os::setMode(at(appDir, f.staged), old.mode);
            if (!st.ok()) {
                log(QStringLiteral("cannot set the mode of %1: %2").arg(f.staged, st.text()));
                return st;
            }
        }
        // The backup sits beside its target with the ".notices-old" suffix. For example, "bin/app"
        // is kept as "bin/app.notices-old".
        j.entries.append({f.target, f.target + kBackupSuffix, old.exists, f.staged, f.sha256});
    }
    // The journal must name every file before the first one changes. Otherwise a cut part-way
    // would leave new files that rollBack cannot find.
    os::Status st = save(appDir, j);
    if (!st.ok()) {
        log(QStringLiteral("cannot write the journal: %1").arg(st.text()));
        return st;
    }
    // For each file the old one is kept before the rename. A cut between the two steps leaves the
    // target and the backup as links to the old file, which rollBack detects and restores.
    for (const Entry& e : j.entries) {
        const QString target = at(appDir, e.target);
        if (e.hadOriginal) {
            st = keepOld(target, at(appDir, e.backup));
            if (!st.ok()) {
                log(QStringLiteral("cannot keep the old %1: %2").arg(e.target, st.text()));
                return st;
            }
        } else {
            st = os::makeFolders(QFileInfo(target).absolutePath());
            if (!st.ok()) {
                log(QStringLiteral("cannot create the folder of %1: %2").arg(e.target, st.text()));
                return st;
            }
        }
        // The rename replaces the target in one step; the old contents survive under the backup's
        // link.
        st = os::renamePath(at(appDir, e.staged), target);
        if (!st.ok()) {
            log(QStringLiteral("cannot put %1 in place: %2").arg(e.target, st.text()));
            return st;
        }
        log(QStringLiteral("replaced %1").arg(e.target));
    }
    return {};
}

os::Status finish(const QString& appDir, const Log& log) {
    Journal j;
    const std::optional<Found> found = loadToAct(appDir, j, log);
    if (!found)
        return os::Status{EIO};
    // With no journal there is nothing to mark, so only the clearing-up runs.
    if (*found == Found::Readable) {
        if (j.state != Journal::Done) {
            // Done must be durable before any backup is removed. A cut during the removals is then
            // finished at the next start, not rolled back without its backups.
            j.state = Journal::Done;
            const os::Status st = save(appDir, j);
            if (!st.ok()) {
                // Stopped where it stands: every backup stays, the journal still says swapping.
                log(QStringLiteral("cannot write the journal's done state: %1").arg(st.text()));
                return st;
            }
        }
        for (const Entry& e : j.entries) {
            // A file that did not exist before the swap has no backup to remove.
            if (!e.hadOriginal)
                continue;
            const os::Status st = os::removeFile(at(appDir, e.backup));
            if (!st.ok()) {
                log(QStringLiteral("cannot remove %1: %2").arg(e.backup, st.text()));
                return st;
            }
        }
    }
    const os::Status st = clearUp(appDir, log);
    if (!st.ok()) {
        log(QStringLiteral("cannot clear the stage and the journal: %1").arg(st.text()));
        return st;
    }
    log(QStringLiteral("swap complete"));
    return {};
}

bool swapDone(const QString& appDir) {
    Journal j;
    return load(appDir, j) == Found::Readable && j.state == Journal::Done;
}

os::Status rollBack(const QString& appDir, const Log& log) {
    Journal j;
    if (!loadToAct(appDir, j, log))
        return os::Status{EIO};
    os::Status result;
    auto fail = [&](const QString& text, const os::Status& st) {
        log(text);
        if (result.ok())
            result = st;
    };
    // Going backwards undoes the last replaced file first. A failed entry is logged and skipped,
    // so the others are still undone.
    for (qsizetype i = j.entries.size() - 1; i >= 0; --i) {
        const Entry& e = j.entries.at(i);
        const QString target = at(appDir, e.target);
        const QString backup = at(appDir, e.backup);
        removePartials(backup);
        const os::PathInfo now = os::pathInfo(target);
        // Only a regular file whose content hashes to the journal's SHA-256 counts as the new
        // file. An entry without a hash never does.
        const bool isNew =
            now.regular && !e.sha256.isEmpty() && DownloadHash::ofFile(target) == e.sha256;
        if (e.hadOriginal) {
            if (os::pathInfo(backup).exists) {
                os::Status st = os::renamePath(backup, target);
                // The backup and the target may be links of one file (cut before the new one
                // went in): rename leaves both names then.
                if (st.ok())
                    st = os::removeFile(backup);
                if (!st.ok()) {
                    fail(QStringLiteral("cannot restore %1: %2").arg(e.target, st.text()), st);
                    continue;
                }
                log(QStringLiteral("restored %1").arg(e.target));
            } else if (isNew ||
                       (j.legacy && j.state == Journal::Swapping && i + 1 < j.entries.size())) {
                // The new file is in and the old one is gone: nothing proves what was there.
                fail(QStringLiteral("cannot restore %1: its old file is gone").arg(e.target),
                     os::Status{ENOENT});
                continue;
            }
        } else if (now.exists && (isNew || (e.sha256.isEmpty() && now.regular))) {
            const os::Status st = os::removeFile(target);
            if (!st.ok()) {
                fail(QStringLiteral("cannot remove the new file %1: %2").arg(e.target, st.text()),
                     st);
                continue;
            }
            log(QStringLiteral("removed the new file %1").arg(e.target));
        }
    }
    if (!result.ok())
        return result;  // the journal stays: the next start tries again
    // Clearing up runs only once every entry was undone, so a repeated rollBack starts again from
    // the same journal.
    const os::Status st = clearUp(appDir, log);
    if (!st.ok())
        log(QStringLiteral("cannot clear the stage and the journal: %1").arg(st.text()));
    return st;
}

os::Status recover(const QString& appDir, const Log& log, bool* underWay) {
    if (underWay)
        *underWay = false;
    Journal j;
    const std::optional<Found> found = loadToAct(appDir, j, log);
    if (!found)
        return os::Status{EIO};
    if (*found == Found::Readable) {
        // Another live process that is still handing over owns the stage: nothing is touched and
        // underWay is set. A hand-over left by this process or by one that has ended is rolled
        // back.
        if (j.state == Journal::Handover && !(j.owner == os::currentProcess()) &&
            os::isRunning(j.owner)) {
            log(QStringLiteral("an update is being handed over by process %1").arg(j.owner.pid));
            if (underWay)
                *underWay = true;
            return os::Status{EWOULDBLOCK};
        }
        if (j.state == Journal::Done) {
            log(QStringLiteral("finishing a swap that was cut after it was done"));
            return finish(appDir, log);
        }
        log(QStringLiteral("undoing an update that did not complete"));
        return rollBack(appDir, log);
    }
    // Even without a journal, the stage and the unfinished files are removed.
    return clearUp(appDir, log);
}

namespace {

// The locks this process holds, by program folder.
QHash<QString, std::weak_ptr<os::FileLock>>& heldLocks() {
    // Weak pointers keep the table from holding a lock open: the file lock is released when the
    // last FolderLock sharing it releases, and an expired entry is later overwritten.
    static QHash<QString, std::weak_ptr<os::FileLock>> locks;
    return locks;
}

QString lockKey(const QString& appDir) {
    // Different spellings of one folder map to one key: "/opt/app/" and "/opt/app/bin/.." both
    // become "/opt/app".
    return QDir::cleanPath(QFileInfo(appDir).absoluteFilePath());
}

}  // namespace

os::Status FolderLock::acquire(const QString& appDir, std::chrono::milliseconds wait) {
    // Drops whatever this object held before, which may be the lock of another folder.
    release();
    const QString key = lockKey(appDir);
    // When this process already holds the folder's lock, it is shared at once, without waiting and
    // without opening the lock file again.
    if (std::shared_ptr<os::FileLock> held = heldLocks().value(key).lock()) {
        lock_ = held;
        return {};
    }
    auto lock = std::make_shared<os::FileLock>();
    const os::Status st = lock->lock(lockPath(appDir), wait);
    if (!st.ok())
        return st;
    // Registered only after locking succeeded, so a failed attempt leaves any stale entry as it
    // was.
    heldLocks().insert(key, lock);
    lock_ = lock;
    return {};
}

os::Status FolderLock::adopt(const QString& appDir, qint64 handle) {
    release();
    auto lock = std::make_shared<os::FileLock>();
    // The handed-down handle is taken over without checking the table. Any entry already there for
    // this folder is replaced by the adopted lock.
    const os::Status st = lock->adopt(lockPath(appDir), handle);
    if (!st.ok())
        return st;
    heldLocks().insert(lockKey(appDir), lock);
    lock_ = lock;
    return {};
}

}  // namespace updatejournal
