#include "platform/webupdate/DownloadTransfer.h"

#include <QStringList>
#include <QUrl>

namespace {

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
    connection_.cancelled = [this] { return closed_; };
}

DownloadTransfer::~DownloadTransfer() = default;

QString DownloadTransfer::urlFor(const QString& remote) const {
    if (remote.contains(QLatin1String("://")))
        return remote;
    QByteArray url = FtpConnection::baseUrl(server_) + '/';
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
        connection_.close();
}

size_t DownloadTransfer::onWrite(char* data, size_t size, size_t count, void* self) {
    return static_cast<DownloadTransfer*>(self)->write(data, size * count);
}

size_t DownloadTransfer::write(const char* data, size_t bytes) {
    if (error_)
        return 0;
    try {
        if (serverSize_ < 0) {
            curl_off_t length = -1;
            curl_easy_getinfo(connection_.handle(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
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
    if (!connection_.isOpen()) {
        const QString invalid = connection_.open(server_);
        if (!invalid.isEmpty()) {
            connection_.close();
            out.result = Result::ConnectFailed;
            out.text = invalid;
            return out;
        }
    }
    CURL* c = connection_.handle();
    const QByteArray urlBytes = url.toUtf8();
    curl_easy_setopt(c, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    // libcurl refuses before the transfer when the server announces more than the limit.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(limit));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &DownloadTransfer::onWrite);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);

    inFetch_ = true;
    CURLcode code = connection_.perform();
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
    const bool loggedIn = entryPath != nullptr;
    const QString why = code == CURLE_OK ? QString() : connection_.errorText(code);
    if (closed_)
        connection_.close();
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
    out.text = why;
    if (closed_) {
        out.result = Result::Closed;
        out.text = QStringLiteral("the connection was closed");
    } else if (tooLarge_ || code == CURLE_FILESIZE_EXCEEDED) {
        out.result = Result::TooLarge;
        out.text = QStringLiteral("more than the allowed %1 bytes").arg(limit);
    } else if (code == CURLE_REMOTE_FILE_NOT_FOUND || code == CURLE_REMOTE_ACCESS_DENIED ||
               code == CURLE_FTP_COULDNT_RETR_FILE) {
        out.result = Result::CannotOpen;
    } else if (!loggedIn || code == CURLE_LOGIN_DENIED || code == CURLE_COULDNT_CONNECT ||
               code == CURLE_COULDNT_RESOLVE_HOST) {
        out.result = Result::ConnectFailed;
    } else {
        out.result = Result::Failed;
        if (sinkFailed_)
            out.text = QStringLiteral("cannot write the received data");
    }
    return out;
}
