/*
 * Identifies processes by pid, by the start time in /proc/<pid>/stat and by the kernel boot id, so
 * that a reused pid or a reboot is not taken for the same process. identityOf captures these
 * values, isRunning compares them against the system's, and waitForEnd builds on isRunning, using
 * a pidfd where the kernel gives one and checking repeatedly otherwise. startDetached starts
 * programs by a double fork and learns the grandchild's pid and any exec failure through two
 * close-on-exec pipes.
 */
#include "platform/os/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <vector>

extern char** environ;

namespace os {

namespace {

QByteArray readProcFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString currentBootId() {
    // Read once and cached, since the boot id cannot change while this process runs.
    static const QString id = QString::fromLatin1(
        readProcFile(QStringLiteral("/proc/sys/kernel/random/boot_id")).trimmed());
    return id;
}

// State letter and start time (field 22) of /proc/<pid>/stat; false when unreadable.
bool readStat(qint64 pid, char& state, quint64& startTime) {
    const QByteArray text = readProcFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // The command name (field 2) may hold blanks and parentheses: fields go on after the last ')'.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0 || close + 2 >= text.size())
        return false;
    // After ") " the text starts at field 3 (the state), so index 0 is the state and index 19 is
    // field 22. For example, "7 (a b) S 1 …" splits from "S".
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() < 20)
        return false;
    state = fields.at(0).isEmpty() ? '?' : fields.at(0).at(0);
    bool ok = false;
    startTime = fields.at(19).toULongLong(&ok);
    return ok;
}

// Loops over short reads and restarts after EINTR. It returns false on an error or on end of file
// before `size` bytes; startDetached relies on that to tell an empty pipe from a written one.
bool readAll(int fd, void* buffer, size_t size) {
    auto* p = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace

ProcessIdentity currentProcess() {
    return identityOf(qint64(::getpid()));
}

ProcessIdentity identityOf(qint64 pid) {
    char state = 0;
    quint64 start = 0;
    if (pid <= 0 || !readStat(pid, state, start) || state == 'Z' || state == 'X')
        return {};
    return {pid, start, currentBootId()};
}

bool isRunning(const ProcessIdentity& process) {
    if (process.isNull())
        return false;
    // An identity from another boot is ended. One without a boot id is judged by pid and start
    // time alone.
    if (!process.bootId.isEmpty() && process.bootId != currentBootId())
        return false;
    char state = 0;
    quint64 start = 0;
    if (!readStat(process.pid, state, start))
        return ::kill(pid_t(process.pid), 0) == 0 || errno == EPERM ? process.startTime == 0
                                                                    : false;
    if (state == 'Z' || state == 'X')
        return false;
    return process.startTime == 0 || process.startTime == start;
}

bool waitForEnd(const ProcessIdentity& process, std::chrono::milliseconds wait) {
    // The deadline starts before the first check, so `wait` bounds the whole call.
    const QDeadlineTimer deadline(wait);
    if (!isRunning(process))
        return true;
    // The pidfd becomes readable when the process ends, so poll returning 1 means it ended and 0
    // means time ran out.
    const int fd = int(::syscall(SYS_pidfd_open, pid_t(process.pid), 0));
    if (fd >= 0) {
        // The id may have gone to another process between the look and the open.
        if (!isRunning(process)) {
            ::close(fd);
            return true;
        }
        pollfd p{fd, POLLIN, 0};
        int rc = 0;
        do {
            rc = ::poll(&p, 1, int(std::max<qint64>(0, deadline.remainingTime())));
        } while (rc < 0 && errno == EINTR);
        ::close(fd);
        return rc == 1;
    }
    // ESRCH: no process has that pid any more. Other failures fall back to checking every 50 ms.
    if (errno == ESRCH)
        return true;
    for (;;) {
        if (!isRunning(process))
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
}

qint64 startDetached(const StartRequest& request, Status* status) {
    Status ignored;
    Status& st = status ? *status : ignored;
    st = {};
    // Everything the children need is made before fork: they may only make plain system calls.
    const QByteArray program = QFile::encodeName(request.program);
    const QByteArray folder = QFile::encodeName(
        request.workingFolder.isEmpty() ? QDir::currentPath() : request.workingFolder);
    std::vector<QByteArray> argStore{program};
    for (const QString& a : request.arguments)
        argStore.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> envStore;
    // An inherited variable is dropped when it is named in unsetEnvironment or set again by an
    // added entry. For example, with environment "PATH=/x" the inherited PATH is left out and
    // "PATH=/x" is appended.
    for (char** e = environ; e && *e; ++e) {
        const QByteArray entry(*e);
        const QByteArray name = entry.left(entry.indexOf('='));
        bool drop = request.unsetEnvironment.contains(name);
        for (const QByteArray& add : request.environment)
            drop = drop || add.startsWith(name + '=');
        if (!drop)
            envStore.push_back(entry);
    }
    for (const QByteArray& add : request.environment)
        envStore.push_back(add);
    std::vector<char*> envp;
    for (QByteArray& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // A successful execve closes the error pipe's write end, so the parent reads end of file. A
    // failure writes errno into it instead.
    int pidPipe[2], errPipe[2];
    if (::pipe2(pidPipe, O_CLOEXEC) != 0) {
        st = Status::fromErrno();
        return 0;
    }
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        st = Status::fromErrno();
        ::close(pidPipe[0]);
        ::close(pidPipe[1]);
        return 0;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            // The signal mask and signal dispositions survive exec, so they are reset here.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::signal(SIGPIPE, SIG_DFL);
            int err = 0;
            if (::chdir(folder.constData()) != 0)
                err = errno;
            // Clearing FD_CLOEXEC keeps the handed-down descriptor open across execve, so the
            // program shares the lock.
            if (!err && request.inheritHandle >= 0 &&
                ::fcntl(int(request.inheritHandle), F_SETFD, 0) != 0)
                err = errno;
            if (!err) {
                ::execve(program.constData(), argv.data(), envp.data());
                err = errno;
            }
            [[maybe_unused]] ssize_t n = ::write(errPipe[1], &err, sizeof err);
            ::_exit(127);
        }
        // The grandchild's pid, or fork's errno negated, goes to the parent through pidPipe.
        const qint64 id = grandchild > 0 ? qint64(grandchild) : -qint64(errno);
        [[maybe_unused]] ssize_t n = ::write(pidPipe[1], &id, sizeof id);
        ::_exit(0);
    }
    ::close(pidPipe[1]);
    ::close(errPipe[1]);
    qint64 id = 0;
    if (child < 0) {
        st = Status::fromErrno();
    } else {
        if (!readAll(pidPipe[0], &id, sizeof id))
            id = -EIO;
        int rc = 0;
        do {
            // Reaping the intermediate child keeps it from lingering as a zombie.
            rc = ::waitpid(child, nullptr, 0);
        } while (rc < 0 && errno == EINTR);
        int err = 0;
        // End of file without a word: the program was started.
        if (id > 0 && readAll(errPipe[0], &err, sizeof err))
            id = -err;
        if (id <= 0)
            st = Status{int(-id) ? int(-id) : EIO};
    }
    ::close(pidPipe[0]);
    ::close(errPipe[0]);
    return id > 0 ? id : 0;
}

// SIGKILL cannot be caught. The _exit(137), which is 128 + 9 as a shell reports that death, runs
// only if raise returns.
void killSelf() {
    ::raise(SIGKILL);
    ::_exit(137);
}

}  // namespace os
