#include "updater/UpdaterCore.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/webupdate/DownloadHash.h"
#include "platform/webupdate/UpdateJournal.h"

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

namespace {

constexpr qint64 kMaxLogBytes = 256 * 1024;

QString hex(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex());
}

}  // namespace

std::optional<UpdatePlan> parseUpdaterArgs(const QStringList& args, QString& error) {
    UpdatePlan plan;
    bool havePid = false;
    auto need = [&](qsizetype i, qsizetype count) {
        if (i + count < args.size())
            return true;
        error = QStringLiteral("missing value after %1").arg(args.at(i));
        return false;
    };
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a == QLatin1String("--app-dir")) {
            if (!need(i, 1))
                return std::nullopt;
            plan.appDir = args.at(++i);
        } else if (a == QLatin1String("--pid")) {
            if (!need(i, 1))
                return std::nullopt;
            plan.pid = args.at(++i).toLongLong(&havePid);
        } else if (a == QLatin1String("--wait-ms")) {
            if (!need(i, 1))
                return std::nullopt;
            bool ok = false;
            plan.waitMs = args.at(++i).toInt(&ok);
            if (!ok || plan.waitMs < 0) {
                error = QStringLiteral("bad --wait-ms");
                return std::nullopt;
            }
        } else if (a == QLatin1String("--file")) {
            if (!need(i, 3))
                return std::nullopt;
            StagedFile f{args.at(i + 1), args.at(i + 2),
                         QByteArray::fromHex(args.at(i + 3).toLatin1())};
            if (f.sha256.size() != 32 || args.at(i + 3).size() != 64) {
                error = QStringLiteral("bad SHA-256 for %1").arg(f.target);
                return std::nullopt;
            }
            plan.files.append(f);
            i += 3;
        } else if (a == QLatin1String("--start")) {
            if (!need(i, 1))
                return std::nullopt;
            plan.startProgram = args.at(++i);
        } else if (a == QLatin1String("--start-sha256")) {
            if (!need(i, 1))
                return std::nullopt;
            plan.startSha256 = QByteArray::fromHex(args.at(++i).toLatin1());
        } else if (a == QLatin1String("--params")) {
            if (!need(i, 1))
                return std::nullopt;
            plan.startParams = args.at(++i);
        } else {
            error = QStringLiteral("unknown argument %1").arg(a);
            return std::nullopt;
        }
    }
    if (plan.appDir.isEmpty() || !QFileInfo(plan.appDir).isDir()) {
        error = QStringLiteral("--app-dir must name an existing folder");
        return std::nullopt;
    }
    if (!havePid || plan.pid <= 0) {
        error = QStringLiteral("--pid must be a process id");
        return std::nullopt;
    }
    QSet<QString> targets;
    for (const StagedFile& f : plan.files) {
        if (!isSafeRelativePath(f.staged) || !isSafeRelativePath(f.target)) {
            error = QStringLiteral("path outside the application folder: %1").arg(f.target);
            return std::nullopt;
        }
        if (targets.contains(f.target.toCaseFolded())) {
            error = QStringLiteral("target listed twice: %1").arg(f.target);
            return std::nullopt;
        }
        targets.insert(f.target.toCaseFolded());
    }
    if (!plan.startProgram.isEmpty()) {
        if (!isSafeRelativePath(plan.startProgram)) {
            error = QStringLiteral("program outside the application folder");
            return std::nullopt;
        }
        if (plan.startSha256.size() != 32) {
            error = QStringLiteral("--start needs --start-sha256");
            return std::nullopt;
        }
    }
    return plan;
}

QStringList formatUpdaterArgs(const UpdatePlan& plan) {
    QStringList args{QStringLiteral("--app-dir"), plan.appDir,
                     QStringLiteral("--pid"),     QString::number(plan.pid),
                     QStringLiteral("--wait-ms"), QString::number(plan.waitMs)};
    for (const StagedFile& f : plan.files)
        args << QStringLiteral("--file") << f.staged << f.target << hex(f.sha256);
    if (!plan.startProgram.isEmpty()) {
        args << QStringLiteral("--start") << plan.startProgram << QStringLiteral("--start-sha256")
             << hex(plan.startSha256) << QStringLiteral("--params") << plan.startParams;
    }
    return args;
}

bool isSafeRelativePath(const QString& path) {
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\')) ||
        QDir::isAbsolutePath(path))
        return false;
    if (path.size() >= 2 && path.at(1) == QLatin1Char(':'))
        return false;
    for (QChar c : path)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    const QStringList parts =
        QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
    for (const QString& part : parts)
        if (part.isEmpty() || part == QLatin1String("..") || part == QLatin1String("."))
            return false;
    return true;
}

QByteArray fileSha256(const QString& path) {
    // libcrypto's SHA-256 is several times faster than Qt's here; the user waits for it.
    return DownloadHash::ofFile(path);
}

bool waitForProcessEnd(qint64 pid, int waitMs) {
    QDeadlineTimer deadline(waitMs);
#ifdef Q_OS_WIN
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h)
        return true;
    DWORD r = WaitForSingleObject(h, static_cast<DWORD>(waitMs));
    CloseHandle(h);
    return r == WAIT_OBJECT_0;
#else
    // Told by the kernel where it can (a process descriptor becomes readable when the process
    // ends, unreaped or not); otherwise looked at every 50 ms.
    const int fd = int(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        int rc = 0;
        do {
            rc = ::poll(&p, 1, int(std::max<qint64>(0, deadline.remainingTime())));
        } while (rc < 0 && errno == EINTR);
        ::close(fd);
        return rc == 1;
    }
    if (errno == ESRCH)
        return true;
    for (;;) {
        // A process that has exited but not been reaped by its parent is done for us.
        if (!updatejournal::processAlive(pid))
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
#endif
}

UpdaterLog::UpdaterLog(const QString& appDir)
    : path_(QDir(appDir).filePath(QStringLiteral("notices-updater.log"))) {
    if (QFileInfo(path_).size() > kMaxLogBytes)
        QFile::remove(path_);
}

void UpdaterLog::line(const QString& text) const {
    QFile file(path_);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return;
    file.write(QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8() + "  " + text.toUtf8() +
               '\n');
}

namespace {

bool startProgram(const QDir& dir, const UpdatePlan& plan, const QByteArray& expected,
                  const UpdaterLog& log) {
    const QString program = dir.filePath(plan.startProgram);
    if (fileSha256(program) != expected) {
        log.line(
            QStringLiteral("not starting %1: its SHA-256 does not match").arg(plan.startProgram));
        return false;
    }
    QProcess process;
    process.setProgram(program);
    process.setArguments(QProcess::splitCommand(plan.startParams));
    process.setWorkingDirectory(dir.absolutePath());
    qint64 pid = 0;
    if (!process.startDetached(&pid)) {
        log.line(QStringLiteral("cannot start %1").arg(plan.startProgram));
        return false;
    }
    log.line(QStringLiteral("started %1 (process %2)").arg(plan.startProgram).arg(pid));
    return true;
}

}  // namespace

bool rollBackUnfinishedSwap(const QString& appDir, const UpdaterLog& log) {
    return updatejournal::recover(appDir, [&log](const QString& text) { log.line(text); });
}

int runUpdate(const UpdatePlan& plan) {
    const QDir dir(QFileInfo(plan.appDir).absoluteFilePath());
    const QString appDir = dir.absolutePath();
    const UpdaterLog log(appDir);
    const updatejournal::Log note = [&log](const QString& text) { log.line(text); };
    // The tool lets go of the folder before it starts us; another updater may still hold it.
    updatejournal::FolderLock lock;
    if (!lock.lock(appDir, plan.waitMs)) {
        log.line(QStringLiteral("stopped: another updater is at work in the folder"));
        return ExitStillRunning;
    }
    log.line(QStringLiteral("updater started for process %1 with %2 file(s)")
                 .arg(plan.pid)
                 .arg(plan.files.size()));
    // The tool's hand-over journal holds the record's old state. Anything else left there is
    // undone first; run without a tool's hand-over, we write our own.
    const std::optional<updatejournal::Journal> handover = updatejournal::load(appDir);
    if (!handover || handover->state != updatejournal::Journal::Handover ||
        handover->pid != plan.pid) {
        if (QFile::exists(updatejournal::journalPath(appDir)) &&
            !updatejournal::recover(appDir, note)) {
            log.line(QStringLiteral("stopped: the earlier swap could not be rolled back"));
            return ExitSwapFailed;
        }
        if (!QDir().mkpath(updatejournal::stageFolder(appDir)) ||
            !updatejournal::beginHandover(appDir, QString(), plan.pid)) {
            log.line(QStringLiteral("stopped: cannot write the journal"));
            return ExitSwapFailed;
        }
    }
    // Any outcome but a complete swap puts the old files and the old record back.
    auto undo = [&](const QString& why) {
        const bool restored = updatejournal::rollBack(appDir, note);
        log.line(restored ? why + QStringLiteral("; everything is as it was")
                          : why + QStringLiteral("; some files could not be restored, the next "
                                                 "start tries again"));
        return restored;
    };

    if (!waitForProcessEnd(plan.pid, plan.waitMs)) {
        undo(QStringLiteral("stopped: process %1 did not end within %2 ms")
                 .arg(plan.pid)
                 .arg(plan.waitMs));
        return ExitStillRunning;
    }
    log.line(QStringLiteral("process %1 has ended").arg(plan.pid));

    // The build that was running, so it can be started again if the update is undone.
    const QByteArray oldStartHash =
        plan.startProgram.isEmpty() ? QByteArray() : fileSha256(dir.filePath(plan.startProgram));
    auto restartOld = [&] {
        if (!plan.startProgram.isEmpty() && !oldStartHash.isEmpty())
            startProgram(dir, plan, oldStartHash, log);
    };

    for (const StagedFile& f : plan.files) {
        const QString staged = dir.filePath(f.staged);
        if (!QFileInfo(staged).isFile() || fileSha256(staged) != f.sha256) {
            if (undo(QStringLiteral("stopped: %1 is missing or altered").arg(f.staged)))
                restartOld();
            return ExitVerifyFailed;
        }
    }
    log.line(QStringLiteral("all staged files verified"));

    QList<updatejournal::StagedFile> files;
    for (const StagedFile& f : plan.files)
        files.append({f.staged, f.target});
    if (!updatejournal::swapIn(appDir, files, note)) {
        if (undo(QStringLiteral("swap failed")))
            restartOld();
        return ExitSwapFailed;
    }
    updatejournal::finish(appDir, note);

    if (plan.startProgram.isEmpty())
        return ExitOk;
    return startProgram(dir, plan, plan.startSha256, log) ? ExitOk : ExitStartFailed;
}
