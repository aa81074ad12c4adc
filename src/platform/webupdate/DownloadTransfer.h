#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <exception>
#include <functional>

#include "platform/ftp/FtpConnection.h"

// One FTP connection (FtpConnection, the update check's set-up), reused for every file of a
// run. Files are
// counted in blocks of at most kBlockBytes, with a hook before each block (the update run
// pumps the message loop there) and one after it (progress); their data reaches the sink in
// pieces of up to kSinkBytes, so that writing and hashing them costs few system calls.
class DownloadTransfer {
public:
    static constexpr qint64 kBlockBytes = 4096;
    static constexpr qint64 kSinkBytes = 256 * 1024;

    enum class Result {
        Ok,
        ConnectFailed,  // no connection or no login
        CannotOpen,     // the server refused the folder or the file
        Failed,         // broken transfer, time-out, local write failure
        Closed,         // close() was called, before or during the transfer
        TooLarge,       // more bytes than the caller allowed
    };
    struct Outcome {
        Result result = Result::Ok;
        QString text;     // readable reason; never holds the password
        int errCode = 0;  // the FTP client's code (FtpConnection::Reply::code)
        qint64 received = 0;
    };

    // Where the files come from and the time limits, as the update check connects.
    using Server = FtpEndpoint;

    DownloadTransfer();
    ~DownloadTransfer();
    DownloadTransfer(const DownloadTransfer&) = delete;
    DownloadTransfer& operator=(const DownloadTransfer&) = delete;

    void setServer(const Server& server) { server_ = server; }

    // ftp:// URL of `remote` on the server: relative to the login folder, or absolute when it
    // starts with "/". A value that already has a scheme is taken as it is.
    QString urlFor(const QString& remote) const;

    // Called before each block; returning false aborts the transfer as closed.
    std::function<bool()> beforeBlock;
    // Receives the data in order, after the progress of its blocks, the last piece before
    // fetch() returns; returning false aborts the transfer as failed.
    std::function<bool(const char* data, qint64 size)> sink;
    // After each block: bytes so far and the size the server gave (-1 when it gave none).
    std::function<void(qint64 pos, qint64 size)> afterBlock;

    // Fetches one file. Errors thrown by the hooks are rethrown after the client has returned.
    Outcome fetch(const QString& url, qint64 limit);
    // The size the server reported for the last fetch, -1 when unknown.
    qint64 serverSize() const { return serverSize_; }

    // Drops the connection. Safe from inside a hook: the transfer in progress then fails as
    // Closed, and so does every later fetch.
    void close();
    bool closed() const { return closed_; }

private:
    bool write(const char* data, qint64 bytes);
    bool deliver();

    Server server_;
    FtpConnection connection_;
    bool inFetch_ = false;
    std::atomic<bool> closed_{false};  // set on the window's thread, read by the transfer's
    bool tooLarge_ = false;
    bool sinkFailed_ = false;
    qint64 limit_ = 0;
    qint64 received_ = 0;
    qint64 serverSize_ = -1;
    QByteArray pending_;  // received, not yet handed to the sink
    std::exception_ptr error_;
};
