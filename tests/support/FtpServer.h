#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

class QProcess;
class QTemporaryDir;

struct FtpServerOptions {
    QString root;  // served folder
    QString user = QStringLiteral("tester");
    QString password = QStringLiteral("secret");
    bool anonymous = false;       // also accept anonymous, read-only
    qint64 dropAfterBytes = -1;   // close the data connection after this many bytes of a RETR
    int throttleBytesPerSec = 0;  // 0: full speed
    bool silent = false;          // accept connections but never greet (time-out tests)
    QString stallOn = {};         // never answer this command (e.g. "LIST"); logs "STALL LIST"
    int greetAfterMs = 0;         // greet only after this long (the connection is open at once)
    QString muteAfter = {};       // send this command's data (e.g. "RETR"), then answer nothing
                                  // more, not even the transfer's end; logs "MUTE RETR"
};

// A loopback FTP server (tests/support/ftpserver.py under the system python with pyftpdlib).
// Binds 127.0.0.1 only; the child exits by itself when this process goes away.
class FtpServer {
public:
    explicit FtpServer(FtpServerOptions options);
    ~FtpServer();  // stops it
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    bool start();  // picks a free port on 127.0.0.1, waits until it accepts
    void stop();
    int port() const { return port_; }
    QString host() const { return QStringLiteral("127.0.0.1"); }

    // Command lines received so far, one per line ("CONNECT" for each new control
    // connection, the password masked); empty when nothing reached the server.
    QString log() const;
    QStringList commands() const;
    // The server's own diagnostics (stderr), for failure messages.
    QString errors() const;

private:
    FtpServerOptions options_;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> process_;
    int port_ = 0;
};

// A socket listening on 127.0.0.1 that completes the TCP handshake (kernel backlog) and
// never sends a byte: a server that does not greet. With `queueFull` its queue is filled at
// once, so later connection requests go unanswered: a host that never completes the TCP
// handshake.
class SilentListener {
public:
    explicit SilentListener(bool queueFull = false);
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    bool ok() const { return fd_ >= 0; }
    int port() const { return port_; }
    // The oldest connection the kernel completed (waiting for one), for a test that plays
    // the peer itself; the caller closes it.
    int takeConnection();

private:
    int fd_ = -1;
    int port_ = 0;
    QList<int> fillers_;
};

// A port on 127.0.0.1 that had nothing listening a moment ago (connections are refused).
int closedLoopbackPort();
