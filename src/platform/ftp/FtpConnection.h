#pragma once

#include <curl/curl.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <functional>

#include "platform/core/SysUtils.h"

// Where an FTP connection goes, how it logs in and how long it waits for the server.
struct FtpEndpoint {
    QString host;
    int port = 21;
    QString user, password;  // either empty: anonymous login
    bool passive = false;    // false: active mode, the client listens (EPRT/PORT)
    // Opening a TCP connection to the server (the control connection, and in passive mode
    // each data connection), and nothing more.
    int connectTimeoutMs = 3000;
    // The longest the server may keep the client waiting once connected: for each reply (the
    // greeting and the login included), for its data connection in active mode, while a
    // transfer stops moving and for the reply that ends a transfer. 0: no limit. Counted in
    // whole seconds, rounded up.
    int replyTimeoutMs = 30000;
};

// The one FTP set-up of the program, on one libcurl handle kept from open() to close(): the
// library's global start, the login, active or passive mode, and the two time limits. The
// update check's client (TIdFTP) and the download (DownloadTransfer) set each request's own
// options on handle() and run it with perform(); libcurl keeps the control connection
// between requests.
class FtpConnection {
public:
    FtpConnection();
    ~FtpConnection();
    FtpConnection(const FtpConnection&) = delete;
    FtpConnection& operator=(const FtpConnection&) = delete;

    // Sets up a new handle for the endpoint; nothing goes over the network yet. Returns the
    // reason when the endpoint cannot be used (a host, login or port that cannot go into an
    // FTP address, or libcurl not starting), empty when the handle is ready.
    QString open(const FtpEndpoint& endpoint);
    // Drops the handle and its connection (QUIT on a live one).
    void close();
    bool isOpen() const { return curl_ != nullptr; }
    CURL* handle() const { return curl_; }
    const FtpEndpoint& endpoint() const { return endpoint_; }

    // "ftp://host:port", the host as a URL spells it.
    static QByteArray baseUrl(const FtpEndpoint& endpoint);
    QByteArray baseUrl() const { return baseUrl(endpoint_); }

    // Runs the request set up on handle(). A wait past the reply limit comes back as
    // CURLE_OPERATION_TIMEDOUT, whichever way libcurl noticed it.
    CURLcode perform();
    // Readable reason of a failed perform(); never holds the password.
    QString errorText(CURLcode code) const;

    // Control characters would end a command line early: names and logins with them are
    // refused before they reach the server.
    static bool hasControlChars(const QString& text) { return SysUtils::hasControlChars(text); }

    // Asked while a request runs; true ends it with CURLE_ABORTED_BY_CALLBACK.
    std::function<bool()> cancelled;

private:
    static curl_socket_t openSocket(void* self, curlsocktype purpose, curl_sockaddr* address);
    static int socketOptions(void* self, curl_socket_t fd, curlsocktype purpose);
    static int connected(void* self, char*, char*, int, int);
    static size_t replyLine(char* data, size_t size, size_t count, void* self);
    static int progress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow);

    FtpEndpoint endpoint_;
    CURL* curl_ = nullptr;
    QByteArray user_, password_;
    char error_[CURL_ERROR_SIZE] = {};
    // Until the login is done, the next socket opened is a control connection.
    bool loggingIn_ = false;
    curl_socket_t connectedSocket_ = CURL_SOCKET_BAD;  // made by openSocket, already connected
    // The time since the server last sent anything, against the reply limit.
    QElapsedTimer quiet_;
    curl_off_t moved_ = -1;
    bool silent_ = false;
};
