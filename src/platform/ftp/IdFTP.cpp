#include "platform/ftp/IdFTP.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <QDeadlineTimer>
#include <QUrl>
#include <mutex>

#include "platform/core/Sockets.h"

namespace {

// ReadTimeout 0 means no limit; curl needs a number, so a year.
constexpr long kNoResponseLimitSeconds = 365L * 24 * 3600;

long replySeconds(int readTimeoutMs) {
    return readTimeoutMs > 0 ? (readTimeoutMs + 999) / 1000 : kNoResponseLimitSeconds;
}

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool hasControlChars(const QString& s) {
    for (QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    return false;
}

// A host goes into the URL: nothing that could end the authority part or change it.
bool validHost(const QString& host) {
    if (host.isEmpty() || hasControlChars(host))
        return false;
    for (QChar c : host)
        if (QStringLiteral(" /\\?#@:[]%").contains(c))
            return false;
    return true;
}

size_t collect(char* data, size_t size, size_t count, void* user) {
    static_cast<QByteArray*>(user)->append(data, qsizetype(size * count));
    return size * count;
}

curl_socket_t openSocket(void* self, curlsocktype, curl_sockaddr* address);
int socketOptions(void* self, curl_socket_t fd, curlsocktype);

}  // namespace

struct TIdFTP::Impl {
    CURL* curl = nullptr;
    int connectLimitMs = 3000;
    bool controlPending = false;  // the next socket curl opens is the control connection
    curl_socket_t control = CURL_SOCKET_BAD;
    QByteArray base;  // ftp://host:port
    QString dir;      // working folder as changed to; empty: the login folder
    QByteArray path;  // its URL path, ending in "/"; empty: the login folder
    QByteArray user, password;
    char error[CURL_ERROR_SIZE] = {};
};

namespace {

curl_socket_t openSocket(void* self, curlsocktype, curl_sockaddr* address) {
    auto* d = static_cast<TIdFTP::Impl*>(self);
    if (!d->controlPending) {
        const int fd =
            ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        return fd < 0 ? CURL_SOCKET_BAD : fd;
    }
    // libcurl's own connect limit also covers the server's greeting and the login, which
    // are replies and have their own: the TCP connection is made here, within its limit.
    const int fd =
        connectSocketWithin(address->family, address->socktype, address->protocol, &address->addr,
                            address->addrlen, QDeadlineTimer(d->connectLimitMs));
    if (fd < 0)
        return CURL_SOCKET_BAD;
    d->controlPending = false;
    d->control = fd;
    return fd;
}

int socketOptions(void* self, curl_socket_t fd, curlsocktype) {
    auto* d = static_cast<TIdFTP::Impl*>(self);
    return fd == d->control ? CURL_SOCKOPT_ALREADY_CONNECTED : CURL_SOCKOPT_OK;
}

}  // namespace

TIdFTP::TIdFTP(QObject* owner) : QObject(owner), d_(std::make_unique<Impl>()) {}

TIdFTP::~TIdFTP() {
    Disconnect();
}

bool TIdFTP::Connected() const {
    return d_->curl != nullptr;
}

QStringList TIdFTP::splitLines(const QByteArray& answer) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = answer.size();
    for (qsizetype i = 0; i < n; ++i) {
        char c = answer[i];
        if (c != '\r' && c != '\n')
            continue;
        lines << QString::fromLatin1(answer.constData() + start, i - start);
        if (c == '\r' && i + 1 < n && answer[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines << QString::fromLatin1(answer.constData() + start, n - start);
    return lines;
}

void TIdFTP::Connect() {
    Disconnect();
    globalInit();
    const QString where = QStringLiteral("%1:%2").arg(Host).arg(Port);
    if (!validHost(Host))
        throw EIdException(QStringLiteral("Invalid FTP host name \"%1\"").arg(Host));
    if (Port < 1 || Port > 65535)
        throw EIdException(QStringLiteral("Invalid FTP port %1").arg(Port));
    if (hasControlChars(Username) || hasControlChars(Password))
        throw EIdException(QStringLiteral("FTP login for %1 holds control characters").arg(where));

    const bool anonymous = Username.isEmpty() || Password.isEmpty();
    d_->user = anonymous ? QByteArrayLiteral("anonymous") : Username.toUtf8();
    d_->password = anonymous ? QByteArrayLiteral("anonymous@") : Password.toUtf8();
    d_->base = "ftp://" + QUrl::toPercentEncoding(Host, ".-_") + ":" + QByteArray::number(Port);
    d_->path.clear();
    d_->dir.clear();

    CURL* c = curl_easy_init();
    if (!c)
        throw EIdException(QStringLiteral("FTP client could not start"));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, d_->error);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(c, CURLOPT_USERNAME, d_->user.constData());
    curl_easy_setopt(c, CURLOPT_PASSWORD, d_->password.constData());
    // The TCP connection within ConnectTimeout (made here), then every reply, the greeting
    // and the login included, within ReadTimeout.
    d_->connectLimitMs = ConnectTimeout;
    d_->controlPending = true;
    d_->control = CURL_SOCKET_BAD;
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, openSocket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, d_.get());
    curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, socketOptions);
    curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, d_.get());
    const long replyLimit = replySeconds(ReadTimeout);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(ConnectTimeout) + replyLimit * 1000);
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, replyLimit);
    curl_easy_setopt(c, CURLOPT_ACCEPTTIMEOUT_MS, replyLimit * 1000);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, replyLimit);
    curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    // Active mode: listen on the control connection's own local address.
    curl_easy_setopt(c, CURLOPT_FTPPORT, Passive ? nullptr : "-");
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    QByteArray url = d_->base + "/";
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    d_->curl = c;
    d_->error[0] = 0;
    CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        QString why = QString::fromUtf8(d_->error[0] ? d_->error : curl_easy_strerror(rc));
        Disconnect();
        if (!Password.isEmpty())
            why.replace(Password, QStringLiteral("******"));
        throw EIdException(
            QStringLiteral("Could not connect to FTP server %1: %2").arg(where, why));
    }
}

void TIdFTP::ChangeDir(const QString& dir) {
    if (!Connected())
        throw EIdException(QStringLiteral("FTP client is not connected"));
    if (dir.isEmpty() || hasControlChars(dir))
        throw EIdException(QStringLiteral("Invalid FTP folder \"%1\"").arg(dir));
    QString target = dir.startsWith(QLatin1Char('/')) || d_->dir.isEmpty() ? dir
                     : d_->dir == QLatin1String("/")                       ? d_->dir + dir
                                                     : d_->dir + QLatin1Char('/') + dir;
    while (target.size() > 1 && target.endsWith(QLatin1Char('/')))
        target.chop(1);
    // curl's single-CWD method sends the URL's folder in one CWD; a leading %2F makes it
    // absolute, otherwise it is taken from the login folder.
    QByteArray path = target.startsWith(QLatin1Char('/'))
                          ? "%2F" + QUrl::toPercentEncoding(target.mid(1), "/") + "/"
                          : QUrl::toPercentEncoding(target, "/") + "/";
    if (path == d_->path)
        return;  // already there; curl would not send the CWD again

    QByteArray url = d_->base + "/" + path;
    curl_easy_setopt(d_->curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(d_->curl, CURLOPT_NOBODY, 1L);
    d_->error[0] = 0;
    CURLcode rc = curl_easy_perform(d_->curl);
    long reply = 0;
    curl_easy_getinfo(d_->curl, CURLINFO_RESPONSE_CODE, &reply);
    if (rc != CURLE_OK || (reply != 200 && reply != 250)) {
        QString why = rc != CURLE_OK
                          ? QString::fromUtf8(d_->error[0] ? d_->error : curl_easy_strerror(rc))
                          : QStringLiteral("reply %1").arg(reply);
        throw EIdException(
            QStringLiteral("FTP server refused to change to folder \"%1\": %2").arg(dir, why));
    }
    d_->path = path;
    d_->dir = target;
}

void TIdFTP::List(TStrings& dest, const QString& spec, bool details) {
    if (!Connected())
        throw EIdException(QStringLiteral("FTP client is not connected"));
    if (hasControlChars(spec))
        throw EIdException(QStringLiteral("Invalid FTP listing specifier"));
    QByteArray command = details ? "LIST" : "NLST";
    if (!spec.isEmpty())
        command += " " + spec.toUtf8();

    QByteArray answer;
    QByteArray url = d_->base + "/" + d_->path;
    curl_easy_setopt(d_->curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(d_->curl, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(d_->curl, CURLOPT_CUSTOMREQUEST, command.constData());
    curl_easy_setopt(d_->curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(d_->curl, CURLOPT_WRITEDATA, &answer);
    d_->error[0] = 0;
    CURLcode rc = curl_easy_perform(d_->curl);
    curl_easy_setopt(d_->curl, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(d_->curl, CURLOPT_WRITEFUNCTION, nullptr);
    curl_easy_setopt(d_->curl, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(d_->curl, CURLOPT_NOBODY, 1L);
    if (rc != CURLE_OK) {
        QString why = QString::fromUtf8(d_->error[0] ? d_->error : curl_easy_strerror(rc));
        throw EIdException(
            QStringLiteral("FTP listing \"%1\" failed: %2").arg(QString::fromUtf8(command), why));
    }
    dest.Clear();
    for (const QString& line : splitLines(answer))
        dest.Add(line);
}

void TIdFTP::Disconnect() {
    if (d_->curl) {
        curl_easy_cleanup(d_->curl);  // sends QUIT on a live connection
        d_->curl = nullptr;
    }
    d_->path.clear();
    d_->dir.clear();
    d_->user.fill(0);
    d_->password.fill(0);
}
