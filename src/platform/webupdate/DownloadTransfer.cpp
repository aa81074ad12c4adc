#include "platform/webupdate/DownloadTransfer.h"

#include <curl/curl.h>

#include <QStringList>
#include <QUrl>
#include <mutex>

namespace {

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

QByteArray encodedPath(const QString& path) {
    QByteArray out;
    const QStringList parts = path.split(QLatin1Char('/'));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += '/';
        out += QUrl::toPercentEncoding(parts.at(i));
    }
    return out;
}

// Large reads keep system calls few; blocks for pumping and progress are cut from them.
constexpr long kReceiveBufferBytes = 256 * 1024;

}  // namespace

DownloadTransfer::DownloadTransfer() {
    globalInit();
}

DownloadTransfer::~DownloadTransfer() {
    releaseHandle();
}

void DownloadTransfer::releaseHandle() {
    if (curl_)
        curl_easy_cleanup(static_cast<CURL*>(curl_));
    curl_ = nullptr;
}

QString DownloadTransfer::urlFor(const QString& remote) const {
    if (remote.contains(QLatin1String("://")))
        return remote;
    QString host = server_.host;
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    QByteArray url = "ftp://" + host.toUtf8() + ':' + QByteArray::number(server_.port) + '/';
    // A leading "/" means the server's root, which FTP URLs spell as %2F.
    if (remote.startsWith(QLatin1Char('/')))
        url += "%2F" + encodedPath(remote.mid(1));
    else
        url += encodedPath(remote);
    return QString::fromUtf8(url);
}

void DownloadTransfer::close() {
    closed_ = true;
    // libcurl may not be torn down from inside its own callback; fetch() does it on return.
    if (!inFetch_)
        releaseHandle();
}

size_t DownloadTransfer::onWrite(char* data, size_t size, size_t count, void* self) {
    return static_cast<DownloadTransfer*>(self)->write(data, size * count);
}

int DownloadTransfer::onProgress(void* self, long long, long long, long long, long long) {
    return static_cast<DownloadTransfer*>(self)->closed_ ? 1 : 0;
}

size_t DownloadTransfer::write(const char* data, size_t bytes) {
    if (error_)
        return 0;
    try {
        if (serverSize_ < 0) {
            curl_off_t length = -1;
            curl_easy_getinfo(static_cast<CURL*>(curl_), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T,
                              &length);
            if (length >= 0)
                serverSize_ = length;
        }
        // A file announced larger than allowed is not read on.
        if (serverSize_ > limit_) {
            tooLarge_ = true;
            return 0;
        }
        // Pump and report per block; hand the data over once per chunk to save system calls.
        size_t done = 0;
        while (done < bytes) {
            const qint64 block = std::min<qint64>(kBlockBytes, qint64(bytes - done));
            if (beforeBlock && !beforeBlock())
                closed_ = true;
            if (closed_)
                return 0;
            if (received_ + block > limit_) {
                tooLarge_ = true;
                return 0;
            }
            received_ += block;
            done += size_t(block);
            if (afterBlock)
                afterBlock(received_, serverSize_);
            if (closed_)
                return 0;
        }
        // libcurl hands over at most 16 KiB at a time; the sink gets larger pieces.
        pending_.append(data, qsizetype(bytes));
        if (pending_.size() >= kSinkBytes && !deliver())
            return 0;
        return bytes;
    } catch (...) {
        error_ = std::current_exception();
        return 0;
    }
}

bool DownloadTransfer::deliver() {
    const bool ok = pending_.isEmpty() || !sink || sink(pending_.constData(), pending_.size());
    pending_.resize(0);
    sinkFailed_ = sinkFailed_ || !ok;
    return ok;
}

DownloadTransfer::Outcome DownloadTransfer::fetch(const QString& url, qint64 limit) {
    Outcome out;
    serverSize_ = -1;
    received_ = 0;
    limit_ = limit;
    tooLarge_ = sinkFailed_ = false;
    error_ = nullptr;
    pending_.resize(0);
    pending_.reserve(kSinkBytes + CURL_MAX_WRITE_SIZE);
    if (closed_) {
        out.result = Result::Closed;
        out.text = QStringLiteral("the connection was closed");
        return out;
    }
    if (!curl_)
        curl_ = curl_easy_init();
    CURL* c = static_cast<CURL*>(curl_);
    if (!c) {
        out.result = Result::ConnectFailed;
        out.text = QStringLiteral("cannot open an Internet session");
        return out;
    }
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const QByteArray urlBytes = url.toUtf8();
    const QByteArray user = server_.user.toUtf8();
    const QByteArray password = server_.password.toUtf8();
    curl_easy_setopt(c, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    if (!server_.user.isEmpty() && !server_.password.isEmpty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(c, CURLOPT_PASSWORD, password.constData());
    } else {
        curl_easy_setopt(c, CURLOPT_USERNAME, nullptr);
        curl_easy_setopt(c, CURLOPT_PASSWORD, nullptr);
    }
    // Active mode listens on the control connection's own address.
    curl_easy_setopt(c, CURLOPT_FTPPORT, server_.passive ? nullptr : "-");
    curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(server_.connectTimeoutMs));
    curl_easy_setopt(c, CURLOPT_ACCEPTTIMEOUT_MS, long(server_.connectTimeoutMs));
    curl_easy_setopt(c, CURLOPT_FTP_RESPONSE_TIMEOUT, long(server_.stallTimeoutSec));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(server_.stallTimeoutSec));
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    // libcurl refuses before the transfer when the server announces more than the limit.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(limit));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &DownloadTransfer::onWrite);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &DownloadTransfer::onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

    inFetch_ = true;
    CURLcode code = curl_easy_perform(c);
    inFetch_ = false;
    if (code == CURLE_OK && !error_) {
        try {
            if (!deliver())
                code = CURLE_WRITE_ERROR;
        } catch (...) {
            error_ = std::current_exception();
        }
    }
    pending_.resize(0);
    if (code != CURLE_OK && serverSize_ < 0) {
        curl_off_t length = -1;
        curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        serverSize_ = length;
    } else if (code == CURLE_OK && serverSize_ < 0) {
        curl_off_t length = -1;
        curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length >= 0)
            serverSize_ = length;
    }
    const char* entryPath = nullptr;
    curl_easy_getinfo(c, CURLINFO_FTP_ENTRY_PATH, &entryPath);
    // The error buffer lives on this stack frame only.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    if (closed_)
        releaseHandle();
    if (error_)
        std::rethrow_exception(error_);

    out.received = received_;
    out.errCode = int(code);
    if (code == CURLE_OK) {
        if (serverSize_ >= 0 && received_ != serverSize_) {
            out.result = Result::Failed;
            out.text = QStringLiteral("received %1 of %2 bytes").arg(received_).arg(serverSize_);
        }
        return out;
    }
    out.text = QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(code));
    if (closed_) {
        out.result = Result::Closed;
        out.text = QStringLiteral("the connection was closed");
    } else if (tooLarge_ || code == CURLE_FILESIZE_EXCEEDED) {
        out.result = Result::TooLarge;
        out.text = QStringLiteral("more than the allowed %1 bytes").arg(limit);
    } else if (code == CURLE_REMOTE_FILE_NOT_FOUND || code == CURLE_REMOTE_ACCESS_DENIED ||
               code == CURLE_FTP_COULDNT_RETR_FILE) {
        out.result = Result::CannotOpen;
    } else if (!entryPath || code == CURLE_LOGIN_DENIED || code == CURLE_COULDNT_CONNECT ||
               code == CURLE_COULDNT_RESOLVE_HOST) {
        out.result = Result::ConnectFailed;
    } else {
        out.result = Result::Failed;
        if (sinkFailed_)
            out.text = QStringLiteral("cannot write the received data");
    }
    return out;
}
