/*
 * Starts ftpserver.py under the system python3 and turns the options into its command-line flags.
 * Each start() gets a fresh temporary directory holding the command log and the server's stderr.
 * The port comes from the child's first stdout line, "PORT n". log(), commands() and errors() read
 * those files and still work after stop(), until the next start() replaces the directory. The
 * raw-socket helpers take a kernel-chosen loopback port for a listener that never answers, or for
 * a port that refuses connections.
 */
#include "support/FtpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {
// Debian's python3-pyftpdlib lives with the system interpreter, not the one on PATH.
const QString kPython = QStringLiteral("/usr/bin/python3");
const QString kScript = QStringLiteral(NOTICES_SOURCE_DIR "/tests/support/ftpserver.py");

// Binding to port 0 lets the kernel pick a free port, which getsockname reads back. On failure fd
// is -1 and the result is 0; otherwise fd stays open and the caller must close it.
int bindLoopback(int& fd) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        fd = -1;
        return 0;
    }
    return ntohs(addr.sin_port);
}
}  // namespace

FtpServer::FtpServer(FtpServerOptions options) : options_(std::move(options)) {}

FtpServer::~FtpServer() {
    stop();
}

bool FtpServer::start() {
    // Restarting ends the previous child first; replacing dir_ on the next line then removes the
    // old directory with its log.
    stop();
    dir_ = std::make_unique<QTemporaryDir>();
    if (!dir_->isValid())
        return false;
    QStringList args{kScript, QStringLiteral("--log"),
                     dir_->filePath(QStringLiteral("commands.log"))};
    // A silent server gets only the log flag; root, user and every fault option are ignored.
    if (options_.silent) {
        args << QStringLiteral("--silent");
    } else {
        args << QStringLiteral("--root") << options_.root;
        if (!options_.user.isEmpty())
            args << QStringLiteral("--user") << options_.user << QStringLiteral("--password")
                 << options_.password;
        if (options_.anonymous)
            args << QStringLiteral("--anonymous");
        if (options_.dropAfterBytes >= 0)
            args << QStringLiteral("--drop-after") << QString::number(options_.dropAfterBytes);
        if (options_.throttleBytesPerSec > 0)
            args << QStringLiteral("--throttle") << QString::number(options_.throttleBytesPerSec);
        if (!options_.stallOn.isEmpty())
            args << QStringLiteral("--stall-on") << options_.stallOn;
        if (options_.greetAfterMs > 0)
            args << QStringLiteral("--greet-after")
                 << QString::number(options_.greetAfterMs / 1000.0);
        if (!options_.muteAfter.isEmpty())
            args << QStringLiteral("--mute-after") << options_.muteAfter;
    }
    process_ = std::make_unique<QProcess>();
    process_->setStandardErrorFile(dir_->filePath(QStringLiteral("server.err")));
    process_->start(kPython, args);
    if (!process_->waitForStarted(10000))
        return false;

    // Only the first stdout line counts: "PORT 2121" sets port_ to 2121. Any other first line, or
    // no line within 15 s, leaves port_ at 0.
    QByteArray out;
    QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        if (!out.contains('\n') && !process_->waitForReadyRead(int(deadline.remainingTime())))
            break;
        out += process_->readAllStandardOutput();
        int nl = out.indexOf('\n');
        if (nl >= 0) {
            QByteArray line = out.left(nl).trimmed();
            if (line.startsWith("PORT "))
                port_ = line.mid(5).toInt();
            break;
        }
    }
    // Calling stop() here also ends a child that started but never reported a port.
    if (port_ <= 0) {
        stop();
        return false;
    }
    return true;
}

void FtpServer::stop() {
    if (process_) {
        process_->closeWriteChannel();  // the server exits when its stdin closes
        if (!process_->waitForFinished(5000)) {
            process_->kill();
            process_->waitForFinished(5000);
        }
        process_.reset();
    }
    port_ = 0;
}

QString FtpServer::log() const {
    if (!dir_)
        return {};
    QFile file(dir_->filePath(QStringLiteral("commands.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QStringList FtpServer::commands() const {
    // SkipEmptyParts drops the empty entry after the log's final newline.
    return log().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString FtpServer::errors() const {
    if (!dir_)
        return {};
    QFile file(dir_->filePath(QStringLiteral("server.err")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

SilentListener::SilentListener(bool queueFull) {
    port_ = bindLoopback(fd_);
    // With queueFull the backlog is 0 and the connects below fill the queue; otherwise the backlog
    // is 16. If listen fails, ok() turns false and port() turns 0.
    if (fd_ >= 0 && ::listen(fd_, queueFull ? 0 : 16) != 0) {
        ::close(fd_);
        fd_ = -1;
        port_ = 0;
    }
    if (fd_ < 0 || !queueFull)
        return;
    // Never accepted: these fill the queue, and the kernel drops the next handshakes.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(quint16(port_));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Non-blocking connects return at once, so their results are ignored. A socket that fails to
    // open is skipped. The fillers stay open until the destructor, so the queue stays full.
    for (int i = 0; i < 3; ++i) {
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (c < 0)
            continue;
        ::connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to);
        fillers_ << c;
    }
}

SilentListener::~SilentListener() {
    for (int c : fillers_)
        ::close(c);
    if (fd_ >= 0)
        ::close(fd_);
}

int SilentListener::takeConnection() {
    // Blocks until the kernel has a completed connection to hand over; returns -1 when the
    // listener never opened.
    return fd_ < 0 ? -1 : ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

// After close, nothing listens on the port, but another socket may take it at any time.
int closedLoopbackPort() {
    int fd = -1;
    int port = bindLoopback(fd);
    if (fd >= 0)
        ::close(fd);  // bound but never listened, then released
    return port;
}
