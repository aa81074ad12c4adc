#include "platform/ftp/FtpConnection.h"

#include <QDeadlineTimer>
#include <QUrl>
#include <mutex>

#include "platform/os/Sockets.h"

namespace {

// "No limit" still needs a number for libcurl: a day is longer than anyone waits.
constexpr long kNoLimitMs = 24L * 3600 * 1000;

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

// The reply limit as libcurl counts it: whole seconds, rounded up.
long replySeconds(int replyTimeoutMs) {
    return (replyTimeoutMs + 999) / 1000;
}

}  // namespace

FtpConnection::FtpConnection() = default;

FtpConnection::~FtpConnection() {
    close();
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

    const bool anonymous = endpoint.user.isEmpty() || endpoint.password.isEmpty();
    user_ = anonymous ? QByteArrayLiteral("anonymous") : endpoint.user.toUtf8();
    password_ = anonymous ? QByteArrayLiteral("anonymous@") : endpoint.password.toUtf8();
    curl_ = curl_easy_init();
    if (!curl_)
        return QStringLiteral("FTP client could not start");
    CURL* c = curl_;
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(c, CURLOPT_USERNAME, user_.constData());
    curl_easy_setopt(c, CURLOPT_PASSWORD, password_.constData());
    curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    // Active mode listens on the control connection's own local address.
    curl_easy_setopt(c, CURLOPT_FTPPORT, endpoint.passive ? nullptr : "-");

    // The connect limit: the TCP connections are made in openSocket, each within it.
    // libcurl's own connect phase also takes in the greeting and the login, which are
    // replies: its limit is left out of the way.
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &FtpConnection::openSocket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, &FtpConnection::socketOptions);
    curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, this);
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &FtpConnection::connected);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, this);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, kNoLimitMs);

    // The reply limit is kept by the silence watch in progress(), the same way wherever the
    // client waits: for a reply, for the server's data connection, in a transfer that stops
    // moving, for the reply after a transfer. libcurl's own limits stand behind it, set so
    // that they are never reached first.
    const long backstopMs = endpoint.replyTimeoutMs > 0
                                ? 2 * replySeconds(endpoint.replyTimeoutMs) * 1000 + 1000
                                : kNoLimitMs;
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, (backstopMs + 999) / 1000);
    curl_easy_setopt(c, CURLOPT_ACCEPTTIMEOUT_MS, backstopMs);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &FtpConnection::replyLine);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &FtpConnection::progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    return QString();
}

void FtpConnection::close() {
    if (curl_)
        curl_easy_cleanup(curl_);  // sends QUIT on a live connection
    curl_ = nullptr;
    user_.fill(0);
    password_.fill(0);
}

CURLcode FtpConnection::perform() {
    error_[0] = 0;
    silent_ = false;
    loggingIn_ = true;  // until connected() says otherwise
    moved_ = -1;
    quiet_.start();
    const CURLcode code = curl_easy_perform(curl_);
    loggingIn_ = false;
    if (!silent_)
        return code;
    // A server that fell silent would not answer QUIT either: the connection ends without
    // waiting for it.
    curl_socket_t control = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(curl_, CURLINFO_ACTIVESOCKET, &control) == CURLE_OK &&
        control != CURL_SOCKET_BAD)
        os::shutdownSocket(control);
    return CURLE_OPERATION_TIMEDOUT;
}

QString FtpConnection::errorText(CURLcode code) const {
    QString why =
        silent_
            ? QStringLiteral("no answer within %1 s").arg(replySeconds(endpoint_.replyTimeoutMs))
            : QString::fromUtf8(error_[0] ? error_ : curl_easy_strerror(code));
    if (!endpoint_.password.isEmpty())
        why.replace(endpoint_.password, QStringLiteral("******"));
    return why;
}

curl_socket_t FtpConnection::openSocket(void* self, curlsocktype, curl_sockaddr* address) {
    auto* d = static_cast<FtpConnection*>(self);
    const os::SocketAddress to{
        address->family, address->socktype, address->protocol,
        QByteArray(reinterpret_cast<const char*>(&address->addr), qsizetype(address->addrlen))};
    // While logging in the socket is the control connection; after it, in passive mode a
    // data connection; in active mode the socket the server's data connection comes to,
    // which libcurl binds and listens on itself.
    if (!d->loggingIn_ && !d->endpoint_.passive) {
        const os::SocketHandle socket = os::openSocket(to);
        return socket == os::kNoSocket ? CURL_SOCKET_BAD : curl_socket_t(socket);
    }
    const os::SocketHandle socket =
        os::connectTo(to, QDeadlineTimer(d->endpoint_.connectTimeoutMs));
    if (socket == os::kNoSocket)
        return CURL_SOCKET_BAD;
    const auto fd = curl_socket_t(socket);
    d->connectedSocket_ = fd;
    d->quiet_.start();  // the server's turn starts now
    return fd;
}

int FtpConnection::socketOptions(void* self, curl_socket_t fd, curlsocktype) {
    auto* d = static_cast<FtpConnection*>(self);
    if (fd != d->connectedSocket_)
        return CURL_SOCKOPT_OK;
    d->connectedSocket_ = CURL_SOCKET_BAD;
    return CURL_SOCKOPT_ALREADY_CONNECTED;
}

int FtpConnection::connected(void* self, char*, char*, int, int) {
    static_cast<FtpConnection*>(self)->loggingIn_ = false;
    return CURL_PREREQFUNC_OK;
}

size_t FtpConnection::replyLine(char*, size_t size, size_t count, void* self) {
    static_cast<FtpConnection*>(self)->quiet_.start();
    return size * count;
}

int FtpConnection::progress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t,
                            curl_off_t ulnow) {
    auto* d = static_cast<FtpConnection*>(self);
    if (dlnow + ulnow != d->moved_) {
        d->moved_ = dlnow + ulnow;
        d->quiet_.start();
    }
    const int replyMs = d->endpoint_.replyTimeoutMs;
    if (replyMs > 0 && d->quiet_.elapsed() > replySeconds(replyMs) * 1000) {
        d->silent_ = true;
        return 1;
    }
    return d->cancelled && d->cancelled() ? 1 : 0;
}
