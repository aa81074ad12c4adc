#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/core/SysUtils.h"

// Where an FTP connection goes, how it logs in and how long it waits for the server.
struct FtpEndpoint {
    QString host;
    int port = 21;
    QString user, password;  // either empty: anonymous login
    bool passive = false;    // false: active mode, the client listens (EPRT/PORT)
    // Opening a TCP connection to the server (the control connection, and in passive mode
    // each data connection), and nothing more. 0: the system's own limit. The program sets it
    // from its settings (FtpConnectTimeout).
    std::chrono::milliseconds connectTimeout{0};
    // The longest the server may keep the client waiting once connected: for each reply (the
    // greeting and the login included), for its data connection in active mode, while a
    // transfer stops moving and for the reply that ends a transfer. 0: no limit. Counted in
    // whole seconds, rounded up.
    std::chrono::milliseconds replyTimeout{30000};
};

// The program's one FTP client, and the only code that talks to libcurl: the library's
// global start, the login, active or passive mode, the two time limits, and the requests the
// update check (TIdFTP) and the download (DownloadTransfer) make. One libcurl handle is kept
// from open() to close(), and with it the control connection between requests.
class FtpConnection {
public:
    // How a request ended.
    struct Reply {
        enum Kind {
            Ok,
            ConnectFailed,  // no connection or no login
            CannotOpen,     // the server refused the folder or the file
            TooLarge,       // the server announced more than the allowed bytes
            Failed,         // anything else: a broken transfer, a time-out, a refused write
        };
        Kind kind = Ok;
        int code = 0;          // libcurl's code, for diagnostics; 28: no answer in time
        long serverReply = 0;  // the server's last reply code
        QString text;          // readable reason; never holds the password
        bool ok() const { return kind == Ok; }
    };

    FtpConnection();
    ~FtpConnection();
    FtpConnection(const FtpConnection&) = delete;
    FtpConnection& operator=(const FtpConnection&) = delete;

    // Sets up a new handle for the endpoint; nothing goes over the network yet. Returns the
    // reason when the endpoint cannot be used (a host, login or port that cannot go into an
    // FTP address, or libcurl not starting), empty when the handle is ready.
    QString open(const FtpEndpoint& endpoint);
    // Drops the handle and its connection (QUIT on a live one). Not from inside a request's
    // own callbacks (sink, cancelled): a request in progress is ended through cancelled.
    void close();
    bool isOpen() const;
    const FtpEndpoint& endpoint() const { return endpoint_; }

    // "ftp://host:port", the host as a URL spells it.
    static QByteArray baseUrl(const FtpEndpoint& endpoint);
    QByteArray baseUrl() const { return baseUrl(endpoint_); }

    // Connects and logs in, nothing more.
    Reply login();
    // Goes to the folder of `url` (ending in "/"); the reply code tells whether the server
    // went there.
    Reply changeDir(const QByteArray& url);
    // Sends `command` (LIST or NLST with its argument) in the folder of `url` and collects
    // the answer.
    Reply list(const QByteArray& url, const QByteArray& command, QByteArray* answer);
    // Fetches the file at `url`, handing the data to `sink` as it comes in pieces of up to
    // `bufferBytes`; the sink returning false ends the transfer (Failed). More than `limit`
    // bytes announced ends it before the transfer (TooLarge).
    Reply retrieve(const QByteArray& url, qint64 limit, qint64 bufferBytes,
                   const std::function<bool(const char* data, qint64 size)>& sink);
    // The size the server announced for the file being (or last) fetched, -1 when none.
    qint64 announcedSize() const;

    // Control characters would end a command line early: names and logins with them are
    // refused before they reach the server.
    static bool hasControlChars(const QString& text) { return SysUtils::hasControlChars(text); }

    // Asked while a request runs; true ends it (Failed).
    std::function<bool()> cancelled;

    struct Handle;

private:
    // Runs the request set up on the handle and says how it ended.
    Reply perform();

    FtpEndpoint endpoint_;
    std::unique_ptr<Handle> h_;
};
