#include "platform/webupdate/UpdateJournal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>
#include <cerrno>
#include <csignal>

namespace updatejournal {

namespace {

const QByteArray kMagic = "notices-update-journal 2";
const QString kStage = QStringLiteral(".notices-update");
const QString kJournal = QStringLiteral("notices-update.journal");
const QString kRecordCopy = QStringLiteral("record.old");
const QString kBackupSuffix = QStringLiteral(".notices-old");

std::function<void()>& stepHook() {
    static std::function<void()> hook;
    return hook;
}

void step() {
    if (stepHook())
        stepHook()();
}

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

bool exists(const QString& path) {
    struct stat st {};
    return ::lstat(native(path).constData(), &st) == 0;
}

bool isRegular(const QString& path) {
    struct stat st {};
    return ::lstat(native(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

bool renameOver(const QString& from, const QString& to) {
    const bool ok = ::rename(native(from).constData(), native(to).constData()) == 0;
    step();
    return ok;
}

bool removeFile(const QString& path) {
    const bool ok = ::unlink(native(path).constData()) == 0 || errno == ENOENT;
    step();
    return ok;
}

// The old file stays reachable under `backup` while `target` keeps it too: a hard link, or
// a complete copy renamed into place where links are not possible.
bool keepOld(const QString& target, const QString& backup) {
    ::unlink(native(backup).constData());
    if (::link(native(target).constData(), native(backup).constData()) == 0) {
        step();
        return true;
    }
    const QString part = backup + QStringLiteral(".part");
    QFile::remove(part);
    if (!QFile::copy(target, part))
        return false;
    return renameOver(part, backup);
}

bool writeAtomically(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    const bool ok = file.commit();
    step();
    return ok;
}

bool removeStage(const QString& appDir) {
    const QString stage = stageFolder(appDir);
    struct stat st {};
    if (::lstat(native(stage).constData(), &st) != 0)
        return true;
    // Whatever else sits at the stage's name (a link someone planted) goes, not what it
    // points at.
    if (!S_ISDIR(st.st_mode))
        return removeFile(stage);
    const bool ok = QDir(stage).removeRecursively();
    step();
    return ok;
}

bool restoreRecord(const QString& appDir, const Journal& j, const Log& log) {
    if (j.record.isEmpty())
        return true;
    const QString record = QDir(appDir).filePath(j.record);
    if (!j.recordExisted)
        return removeFile(record);
    QFile saved(QDir(stageFolder(appDir)).filePath(kRecordCopy));
    if (!saved.open(QIODevice::ReadOnly)) {
        // Already put back by an earlier attempt (the copy goes with the stage folder last).
        log(QStringLiteral("no saved copy of %1 to put back").arg(j.record));
        return true;
    }
    const QByteArray bytes = saved.readAll();
    QFile current(record);
    if (current.open(QIODevice::ReadOnly) && current.readAll() == bytes)
        return true;
    if (!writeAtomically(record, bytes)) {
        log(QStringLiteral("cannot put back %1").arg(j.record));
        return false;
    }
    log(QStringLiteral("put back %1").arg(j.record));
    return true;
}

void removeLeftovers(const QString& appDir, const Log& log) {
    removeStage(appDir);
    // Files an older kind of run left beside their targets.
    QDirIterator it(appDir, {QStringLiteral("*.part"), QStringLiteral("*.notices-new")},
                    QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFile::remove(path))
            log(QStringLiteral("removed the leftover %1").arg(QDir(appDir).relativeFilePath(path)));
    }
}

}  // namespace

void setStepHook(std::function<void()> hook) {
    stepHook() = std::move(hook);
}

QString stageFolder(const QString& appDir) {
    return QDir(appDir).filePath(kStage);
}

QString journalPath(const QString& appDir) {
    return QDir(appDir).filePath(kJournal);
}

std::optional<Journal> load(const QString& appDir, bool* unreadable) {
    if (unreadable)
        *unreadable = false;
    QFile file(journalPath(appDir));
    if (!file.exists())
        return std::nullopt;
    auto bad = [&]() -> std::optional<Journal> {
        if (unreadable)
            *unreadable = true;
        return std::nullopt;
    };
    if (!file.open(QIODevice::ReadOnly))
        return bad();
    const QList<QByteArray> lines = file.readAll().split('\n');
    if (lines.isEmpty() || lines.first() != kMagic)
        return bad();
    Journal j;
    bool haveState = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines.at(i).isEmpty())
            continue;
        const QList<QByteArray> f = lines.at(i).split('\t');
        if (f.first() == "state" && f.size() == 2) {
            haveState = true;
            if (f.at(1) == "handover")
                j.state = Journal::Handover;
            else if (f.at(1) == "swapping")
                j.state = Journal::Swapping;
            else if (f.at(1) == "done")
                j.state = Journal::Done;
            else
                return bad();
        } else if (f.first() == "pid" && f.size() == 2) {
            j.pid = f.at(1).toLongLong();
        } else if (f.first() == "record" && f.size() == 3) {
            j.record = QString::fromUtf8(f.at(1));
            j.recordExisted = f.at(2) == "1";
        } else if (f.first() == "entry" && f.size() == 4) {
            j.entries.append(
                {QString::fromUtf8(f.at(1)), QString::fromUtf8(f.at(2)), f.at(3) == "1"});
        } else {
            return bad();
        }
    }
    if (!haveState)
        return bad();
    return j;
}

bool save(const QString& appDir, const Journal& j) {
    static const char* const states[] = {"handover", "swapping", "done"};
    QByteArray text = kMagic + '\n';
    text += QByteArray("state\t") + states[j.state] + '\n';
    text += "pid\t" + QByteArray::number(j.pid) + '\n';
    if (!j.record.isEmpty())
        text += "record\t" + j.record.toUtf8() + '\t' + (j.recordExisted ? "1" : "0") + '\n';
    for (const Entry& e : j.entries) {
        text += "entry\t" + e.target.toUtf8() + '\t' + e.backup.toUtf8() + '\t' +
                (e.hadOriginal ? "1" : "0") + '\n';
    }
    return writeAtomically(journalPath(appDir), text);
}

bool beginHandover(const QString& appDir, const QString& recordRel, qint64 pid) {
    Journal j;
    j.pid = pid;
    j.record = recordRel;
    if (!recordRel.isEmpty()) {
        const QString record = QDir(appDir).filePath(recordRel);
        j.recordExisted = isRegular(record);
        if (j.recordExisted) {
            QFile source(record);
            if (!source.open(QIODevice::ReadOnly) ||
                !writeAtomically(QDir(stageFolder(appDir)).filePath(kRecordCopy), source.readAll()))
                return false;
        }
    }
    return save(appDir, j);
}

bool swapIn(const QString& appDir, const QList<StagedFile>& files, const Log& log) {
    std::optional<Journal> j = load(appDir);
    if (!j || j->state == Journal::Done)
        return false;
    const QDir dir(appDir);
    for (const StagedFile& f : files) {
        const QString target = dir.filePath(f.target);
        const QString staged = dir.filePath(f.staged);
        struct stat old {};
        const bool hadOriginal = ::lstat(native(target).constData(), &old) == 0;
        if (hadOriginal && !S_ISREG(old.st_mode)) {
            log(QStringLiteral("cannot replace %1: it is not a file").arg(f.target));
            return false;
        }
        j->state = Journal::Swapping;
        j->entries.append({f.target, f.target + kBackupSuffix, hadOriginal});
        if (!save(appDir, *j)) {
            log(QStringLiteral("cannot write the journal"));
            return false;
        }
        if (hadOriginal) {
            if (!keepOld(target, dir.filePath(f.target + kBackupSuffix))) {
                log(QStringLiteral("cannot keep the old %1").arg(f.target));
                return false;
            }
            // The replacement goes in with the old file's permissions (a program stays
            // executable).
            ::chmod(native(staged).constData(), old.st_mode & 07777);
            step();
        } else if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
            log(QStringLiteral("cannot create the folder of %1").arg(f.target));
            return false;
        }
        if (!renameOver(staged, target)) {
            log(QStringLiteral("cannot put %1 in place").arg(f.target));
            return false;
        }
        log(QStringLiteral("replaced %1").arg(f.target));
    }
    return true;
}

void finish(const QString& appDir, const Log& log) {
    std::optional<Journal> j = load(appDir);
    if (j) {
        j->state = Journal::Done;
        save(appDir, *j);
        for (const Entry& e : j->entries)
            if (e.hadOriginal)
                removeFile(QDir(appDir).filePath(e.backup));
    }
    removeStage(appDir);
    removeFile(journalPath(appDir));
    log(QStringLiteral("swap complete"));
}

bool rollBack(const QString& appDir, const Log& log) {
    const std::optional<Journal> j = load(appDir);
    if (!j) {
        removeStage(appDir);
        return true;
    }
    const QDir dir(appDir);
    bool ok = true;
    for (qsizetype i = j->entries.size() - 1; i >= 0; --i) {
        const Entry& e = j->entries.at(i);
        const QString target = dir.filePath(e.target);
        const QString backup = dir.filePath(e.backup);
        if (e.hadOriginal) {
            if (!exists(backup))
                continue;  // the original never left, or is back already
            if (!renameOver(backup, target)) {
                log(QStringLiteral("cannot restore %1").arg(e.target));
                ok = false;
                continue;
            }
            log(QStringLiteral("restored %1").arg(e.target));
        } else if (isRegular(target)) {
            if (!removeFile(target)) {
                log(QStringLiteral("cannot remove the new file %1").arg(e.target));
                ok = false;
                continue;
            }
            log(QStringLiteral("removed the new file %1").arg(e.target));
        }
    }
    if (!restoreRecord(appDir, *j, log))
        ok = false;
    if (!ok)
        return false;  // the journal stays: the next start tries again
    removeStage(appDir);
    removeFile(journalPath(appDir));
    return true;
}

bool recover(const QString& appDir, const Log& log) {
    bool unreadable = false;
    const std::optional<Journal> j = load(appDir, &unreadable);
    if (unreadable) {
        log(QStringLiteral("the journal cannot be read; the files are left as they are"));
        return false;
    }
    if (j && j->state == Journal::Handover && j->pid != ::getpid() && processAlive(j->pid)) {
        log(QStringLiteral("an update is being handed over by process %1").arg(j->pid));
        return false;
    }
    if (j) {
        if (j->state == Journal::Done) {
            log(QStringLiteral("finishing a swap that was cut after it was done"));
            finish(appDir, log);
        } else {
            log(QStringLiteral("undoing an update that did not complete"));
            if (!rollBack(appDir, log))
                return false;
        }
    }
    removeLeftovers(appDir, log);
    return true;
}

FolderLock::~FolderLock() {
    unlock();
}

bool FolderLock::lock(const QString& appDir, int waitMs) {
    unlock();
    fd_ = ::open(native(appDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0)
        return false;
    QDeadlineTimer deadline(waitMs);
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK || deadline.hasExpired()) {
            unlock();
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

void FolderLock::unlock() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool processAlive(qint64 pid) {
    if (pid <= 0)
        return false;
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        if (close > 0 && close + 2 < text.size() && text.at(close + 2) == 'Z')
            return false;
    }
    return true;
}

}  // namespace updatejournal
