#include "platform/ftp/FtpConnection.h"

#include <curl/curl.h>

#include <QDeadlineTimer>
#include <QUrl>
#include <mutex>

#include "platform/os/Sockets.h"

namespace {

// "No limit" still needs a number for libcurl: a day is longer than anyone waits.
constexpr std::chrono::milliseconds kNoLimit = std::chrono::hours(24);

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A host goes into the URL: nothing that could end the authority part or change it.
bool validHost(const QString& host) {
    if (host.isEmpty() || FtpConnection::hasControlChars(host))
        return false;
    for (QChar c : host)
        if (QStringLiteral(" /\\?#@:[]%").contains(c))
            return false;
    return true;
}

// A limit as libcurl counts it: whole seconds, rounded up.
long wholeSeconds(std::chrono::milliseconds limit) {
    return long(std::chrono::ceil<std::chrono::seconds>(limit).count());
}

}  // namespace

// The libcurl handle and what its callbacks keep between calls.
struct FtpConnection::Handle {
    CURL* curl = nullptr;
    QByteArray user, password;
    char error[CURL_ERROR_SIZE] = {};
    // Until the login is done, the next socket opened is a control connection.
    bool loggingIn = false;
    curl_socket_t connectedSocket = CURL_SOCKET_BAD;  // made by openSocket, already connected
    // The time since the server last sent anything, against the reply limit.
    QElapsedTimer quiet;
    curl_off_t moved = -1;
    bool silent = false;
    const std::function<bool(const char*, qint64)>* sink = nullptr;
    QByteArray* answer = nullptr;

    ~Handle() {
        if (curl)
            curl_easy_cleanup(curl);  // sends QUIT on a live connection
        user.fill(0);
        password.fill(0);
    }

    static curl_socket_t openSocket(void* self, curlsocktype purpose, curl_sockaddr* address);
    static int socketOptions(void* self, curl_socket_t fd, curlsocktype purpose);
    static int connected(void* self, char*, char*, int, int);
    static size_t replyLine(char* data, size_t size, size_t count, void* self);
    static size_t received(char* data, size_t size, size_t count, void* self);
    static int progress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow);
};

FtpConnection::FtpConnection() = default;

FtpConnection::~FtpConnection() {
    close();
}

bool FtpConnection::isOpen() const {
    return h_ != nullptr;
}

QByteArray FtpConnection::baseUrl(const FtpEndpoint& endpoint) {
    return "ftp://" + QUrl::toPercentEncoding(endpoint.host, ".-_") + ":" +
           QByteArray::number(endpoint.port);
}

QString FtpConnection::open(const FtpEndpoint& endpoint) {
    close();
    globalInit();
    endpoint_ = endpoint;
    const QString where = QStringLiteral("%1:%2").arg(endpoint.host).arg(endpoint.port);
    if (!validHost(endpoint.host))
        return QStringLiteral("Invalid FTP host name \"%1\"").arg(endpoint.host);
    if (endpoint.port < 1 || endpoint.port > 65535)
        return QStringLiteral("Invalid FTP port %1").arg(endpoint.port);
    if (hasControlChars(endpoint.user) || hasControlChars(endpoint.password))
        return QStringLiteral("FTP login for %1 holds control characters").arg(where);

    auto h = std::make_unique<Handle>();
    const bool anonymous = endpoint.user.isEmpty() || endpoint.password.isEmpty();
    h->user = anonymous ? QByteArrayLiteral("anonymous") : endpoint.user.toUtf8();
    h->password = anonymous ? QByteArrayLiteral("anonymous@") : endpoint.password.toUtf8();
    h->curl = curl_easy_init();
    if (!h->curl)
        return QStringLiteral("FTP client could not start");
    CURL* c = h->curl;
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, h->error);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(c, CURLOPT_USERNAME, h->user.constData());
    curl_easy_setopt(c, CURLOPT_PASSWORD, h->password.constData());
    curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    // Active mode listens on the control connection's own local address.
    curl_easy_setopt(c, CURLOPT_FTPPORT, endpoint.passive ? nullptr : "-");

    // The connect limit: the TCP connections are made in openSocket, each within it.
    // libcurl's own connect phase also takes in the greeting and the login, which are
    // replies: its limit is left out of the way.
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &Handle::openSocket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, &Handle::socketOptions);
    curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, this);
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &Handle::connected);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, this);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(kNoLimit.count()));

    // The reply limit is kept by the silence watch in progress(), the same way wherever the
    // client waits: for a reply, for the server's data connection, in a transfer that stops
    // moving, for the reply after a transfer. libcurl's own limits stand behind it, set so
    // that they are never reached first.
    const std::chrono::milliseconds backstop =
        endpoint.replyTimeout.count() > 0
            ? 2 * std::chrono::seconds(wholeSeconds(endpoint.replyTimeout)) +
                  std::chrono::seconds(1)
            : kNoLimit;
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, wholeSeconds(backstop));
    curl_easy_setopt(c, CURLOPT_ACCEPTTIMEOUT_MS, long(backstop.count()));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Handle::replyLine);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Handle::progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Handle::received);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    h_ = std::move(h);
    return QString();
}

void FtpConnection::close() {
    h_.reset();
}

FtpConnection::Reply FtpConnection::perform() {
    Handle& h = *h_;
    h.error[0] = 0;
    h.silent = false;
    h.loggingIn = true;  // until connected() says otherwise
    h.moved = -1;
    h.quiet.start();
    CURLcode code = curl_easy_perform(h.curl);
    h.loggingIn = false;
    if (h.silent) {
        // A server that fell silent would not answer QUIT either: the connection ends
        // without waiting for it.
        curl_socket_t control = CURL_SOCKET_BAD;
        if (curl_easy_getinfo(h.curl, CURLINFO_ACTIVESOCKET, &control) == CURLE_OK &&
            control != CURL_SOCKET_BAD)
            os::shutdownSocket(control);
        code = CURLE_OPERATION_TIMEDOUT;
    }
    Reply reply;
    reply.code = int(code);
    curl_easy_getinfo(h.curl, CURLINFO_RESPONSE_CODE, &reply.serverReply);
    if (code == CURLE_OK)
        return reply;
    reply.text =
        h.silent ? QStringLiteral("no answer within %1 s").arg(wholeSeconds(endpoint_.replyTimeout))
                 : QString::fromUtf8(h.error[0] ? h.error : curl_easy_strerror(code));
    if (!endpoint_.password.isEmpty())
        reply.text.replace(endpoint_.password, QStringLiteral("******"));
    const char* entryPath = nullptr;
    curl_easy_getinfo(h.curl, CURLINFO_FTP_ENTRY_PATH, &entryPath);
    if (code == CURLE_FILESIZE_EXCEEDED) {
        reply.kind = Reply::TooLarge;
    } else if (code == CURLE_REMOTE_FILE_NOT_FOUND || code == CURLE_REMOTE_ACCESS_DENIED ||
               code == CURLE_FTP_COULDNT_RETR_FILE) {
        reply.kind = Reply::CannotOpen;
    } else if (!entryPath || code == CURLE_LOGIN_DENIED || code == CURLE_COULDNT_CONNECT ||
               code == CURLE_COULDNT_RESOLVE_HOST) {
        reply.kind = Reply::ConnectFailed;  // never logged in
    } else {
        reply.kind = Reply::Failed;
    }
    return reply;
}

FtpConnection::Reply FtpConnection::login() {
    const QByteArray url = baseUrl() + "/";
    curl_easy_setopt(h_->curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(h_->curl, CURLOPT_NOBODY, 1L);
    return perform();
}

FtpConnection::Reply FtpConnection::changeDir(const QByteArray& url) {
    curl_easy_setopt(h_->curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(h_->curl, CURLOPT_NOBODY, 1L);
    return perform();
}

FtpConnection::Reply FtpConnection::list(const QByteArray& url, const QByteArray& command,
                                         QByteArray* answer) {
    CURL* c = h_->curl;
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, command.constData());
    h_->answer = answer;
    const Reply reply = perform();
    h_->answer = nullptr;
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    return reply;
}

FtpConnection::Reply FtpConnection::retrieve(
    const QByteArray& url, qint64 limit, qint64 bufferBytes,
    const std::function<bool(const char* data, qint64 size)>& sink) {
    CURL* c = h_->curl;
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, long(bufferBytes));
    // libcurl refuses before the transfer when the server announces more than the limit.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(limit));
    h_->sink = &sink;
    const Reply reply = perform();
    if (h_)
        h_->sink = nullptr;
    return reply;
}

qint64 FtpConnection::announcedSize() const {
    curl_off_t length = -1;
    if (!h_ || curl_easy_getinfo(h_->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
        return -1;
    return length;
}

curl_socket_t FtpConnection::Handle::openSocket(void* self, curlsocktype, curl_sockaddr* address) {
    auto* d = static_cast<FtpConnection*>(self);
    Handle& h = *d->h_;
    const os::SocketAddress to{
        address->family, address->socktype, address->protocol,
        QByteArray(reinterpret_cast<const char*>(&address->addr), qsizetype(address->addrlen))};
    // While logging in the socket is the control connection; after it, in passive mode a
    // data connection; in active mode the socket the server's data connection comes to,
    // which libcurl binds and listens on itself.
    if (!h.loggingIn && !d->endpoint_.passive) {
        const os::SocketHandle socket = os::openSocket(to);
        return socket == os::kNoSocket ? CURL_SOCKET_BAD : curl_socket_t(socket);
    }
    const std::chrono::milliseconds limit = d->endpoint_.connectTimeout;
    const os::SocketHandle socket = os::connectTo(
        to, limit.count() > 0 ? QDeadlineTimer(limit) : QDeadlineTimer(QDeadlineTimer::Forever));
    if (socket == os::kNoSocket)
        return CURL_SOCKET_BAD;
    const auto fd = curl_socket_t(socket);
    h.connectedSocket = fd;
    h.quiet.start();  // the server's turn starts now
    return fd;
}

int FtpConnection::Handle::socketOptions(void* self, curl_socket_t fd, curlsocktype) {
    Handle& h = *static_cast<FtpConnection*>(self)->h_;
    if (fd != h.connectedSocket)
        return CURL_SOCKOPT_OK;
    h.connectedSocket = CURL_SOCKET_BAD;
    return CURL_SOCKOPT_ALREADY_CONNECTED;
}

int FtpConnection::Handle::connected(void* self, char*, char*, int, int) {
    static_cast<FtpConnection*>(self)->h_->loggingIn = false;
    return CURL_PREREQFUNC_OK;
}

size_t FtpConnection::Handle::replyLine(char*, size_t size, size_t count, void* self) {
    static_cast<FtpConnection*>(self)->h_->quiet.start();
    return size * count;
}

size_t FtpConnection::Handle::received(char* data, size_t size, size_t count, void* self) {
    Handle& h = *static_cast<FtpConnection*>(self)->h_;
    const size_t bytes = size * count;
    if (h.answer) {
        h.answer->append(data, qsizetype(bytes));
        return bytes;
    }
    if (h.sink && !(*h.sink)(data, qint64(bytes)))
        return 0;  // libcurl ends the transfer with a write error
    return bytes;
}

int FtpConnection::Handle::progress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t,
                                    curl_off_t ulnow) {
    auto* d = static_cast<FtpConnection*>(self);
    Handle& h = *d->h_;
    if (dlnow + ulnow != h.moved) {
        h.moved = dlnow + ulnow;
        h.quiet.start();
    }
    const std::chrono::milliseconds reply = d->endpoint_.replyTimeout;
    if (reply.count() > 0 && h.quiet.elapsed() > wholeSeconds(reply) * 1000) {
        h.silent = true;
        return 1;
    }
    return d->cancelled && d->cancelled() ? 1 : 0;
}
